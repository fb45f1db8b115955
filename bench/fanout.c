// A small server-like load: requests arrive at random times (exponential
// gaps, a fixed seed) at LOAD of one CPU, and each fans out over 4 threads of
// 12 ms of CPU time. Writes its pid to PIDFILE, waits for a line on standard
// input (so that it can be capped first), runs for SECONDS, then prints the
// p50 and p99 of the requests' latencies in ms and the CPUs it used on
// average.
//
//   fanout PIDFILE LOAD SECONDS
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

enum { kFanout = 4, kMaxRequests = 100000 };
static const double kWorkSeconds = 0.012;

static double latencies[kMaxRequests];

static double Now(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Spends kWorkSeconds of this thread's own CPU time.
static void* Work(void* unused) {
  (void)unused;
  const double until = Now(CLOCK_THREAD_CPUTIME_ID) + kWorkSeconds;
  while (Now(CLOCK_THREAD_CPUTIME_ID) < until) {
  }
  return NULL;
}

struct Request {
  double arrival;
  double* latency;
};

static void* Serve(void* arg) {
  struct Request* request = arg;
  pthread_t workers[kFanout];
  for (int i = 0; i < kFanout; ++i) pthread_create(&workers[i], NULL, Work, NULL);
  for (int i = 0; i < kFanout; ++i) pthread_join(workers[i], NULL);
  *request->latency = (Now(CLOCK_MONOTONIC) - request->arrival) * 1000;
  free(request);
  return NULL;
}

static int Before(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fanout PIDFILE LOAD SECONDS\n");
    return 2;
  }
  FILE* pid_file = fopen(argv[1], "w");
  if (pid_file == NULL) return 1;
  fprintf(pid_file, "%d\n", (int)getpid());
  fclose(pid_file);
  const double load = atof(argv[2]);
  const double seconds = atof(argv[3]);
  char line[16];
  if (fgets(line, sizeof line, stdin) == NULL) return 1;

  // Requests per second that keep LOAD of one CPU busy on average.
  const double rate = load / (kFanout * kWorkSeconds);
  unsigned short seed[3] = {1, 2, 3};
  pthread_t servers[kMaxRequests];
  int n = 0;
  const double start = Now(CLOCK_MONOTONIC);
  double next = start;
  while (n < kMaxRequests) {
    next += -log(1 - erand48(seed)) / rate;
    if (next - start > seconds) break;
    double wait = next - Now(CLOCK_MONOTONIC);
    if (wait > 0) {
      struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
      nanosleep(&t, NULL);
    }
    struct Request* request = malloc(sizeof *request);
    request->arrival = next;
    request->latency = &latencies[n];
    pthread_create(&servers[n], NULL, Serve, request);
    ++n;
  }
  for (int i = 0; i < n; ++i) pthread_join(servers[i], NULL);
  const double wall = Now(CLOCK_MONOTONIC) - start;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                     (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  qsort(latencies, (size_t)n, sizeof latencies[0], Before);
  printf("%.0f %.0f %.2f %d\n", latencies[n / 2], latencies[(n * 99) / 100], cpu / wall, n);
  return 0;
}
