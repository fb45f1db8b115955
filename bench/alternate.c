/* Times two commands side by side: runs A, B, A, B, ... N times each, with
 * standard output and error to /dev/null, and prints the median wall time of
 * each in microseconds and the median of the per-pair ratios B/A.
 * Usage: alternate N A-program [args...] -- B-program [args...] */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static double run_us(char **argv, posix_spawn_file_actions_t *actions) {
  pid_t pid;
  double start = now_us();
  if (posix_spawn(&pid, argv[0], actions, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(2);
  }
  int status;
  waitpid(pid, &status, 0);
  return now_us() - start;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *values, int n) {
  qsort(values, n, sizeof *values, by_value);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 5) return 2;
  int n = atoi(argv[1]);
  char **a = argv + 2;
  char **b = NULL;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (b == NULL || n < 1) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double *ta = malloc(n * sizeof *ta), *tb = malloc(n * sizeof *tb), *ratio = malloc(n * sizeof *ratio);
  for (int i = 0; i < n; ++i) {
    ta[i] = run_us(a, &actions);
    tb[i] = run_us(b, &actions);
    ratio[i] = tb[i] / ta[i];
  }
  double ma = median(ta, n), mb = median(tb, n), mr = median(ratio, n);
  printf("%.1f %.1f %.4f\n", ma, mb, mr);
  return 0;
}
