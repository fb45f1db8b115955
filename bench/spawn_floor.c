/* The floor of the tool's design: runs each line of a file with
 * /bin/bash -c, one after another, capturing nothing, and waits for each. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *lines = fopen(argv[1], "re");
  if (lines == NULL) return 2;
  char *line = NULL;
  size_t cap = 0;
  ssize_t len;
  while ((len = getline(&line, &cap, lines)) > 0) {
    if (line[len - 1] == '\n') line[len - 1] = '\0';
    char *args[] = {"/bin/bash", "-c", line, NULL};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/bash", NULL, NULL, args, environ) != 0) return 1;
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  free(line);
  fclose(lines);
  return 0;
}
