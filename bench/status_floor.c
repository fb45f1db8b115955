/* The floor of cgroup2orvane-status over v1 groups: opens and reads once the
 * files it reads for each group orvane_<port> of the CPU hierarchy (and the
 * host's layout, mount table and drop-in folder), with the stat file of each
 * process a group lists, where the CPU time its processes used is summed
 * when no cpuacct hierarchy shares the CPU one, and prints a line per group.
 * What the design itself requires, without its parsing or output.
 * Usage: status_floor */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

static char buffer[65536];

// The bytes of the last read of the last file read.
static long last_size;

static long read_file(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  last_size = 0;
  if (fd < 0) return -1;
  long total = 0;
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    total += n;
    last_size = n;
  }
  close(fd);
  return total;
}

int main(void) {
  static const char *files[] = {"cpu.cfs_quota_us", "cpu.cfs_period_us", "cpu.shares", "cpu.stat",
                                "cpu.cfs_burst_us", "cgroup.procs"};
  struct statfs fs;
  statfs("/sys/fs/cgroup", &fs);
  read_file("/proc/self/mountinfo");
  DIR *units = opendir("/run/systemd/system");
  if (units != NULL) {
    while (readdir(units) != NULL) {
    }
    closedir(units);
  }
  DIR *root = opendir("/sys/fs/cgroup/cpu");
  if (root == NULL) return 1;
  struct dirent *entry;
  char path[4096];
  while ((entry = readdir(root)) != NULL) {
    if (strncmp(entry->d_name, "orvane_", 7) != 0) continue;
    long total = 0;
    for (size_t i = 0; i < sizeof files / sizeof *files; ++i) {
      snprintf(path, sizeof path, "/sys/fs/cgroup/cpu/%s/%s", entry->d_name, files[i]);
      total += read_file(path);
    }
    // cgroup.procs, read last, is still in the buffer: each pid's stat.
    static char procs[sizeof buffer + 1];
    const long size = last_size > 0 ? last_size : 0;
    memcpy(procs, buffer, (size_t)size);
    procs[size] = '\0';
    for (char *line = strtok(procs, "\n"); line != NULL; line = strtok(NULL, "\n")) {
      snprintf(path, sizeof path, "/proc/%s/stat", line);
      total += read_file(path);
    }
    printf("%s %ld\n", entry->d_name + 7, total);
  }
  closedir(root);
  return 0;
}
