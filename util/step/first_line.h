// Running another program, not through sudo, for the first line of what it
// says: "sudo -V" for the host's sudo, "visudo -c" for its verdict on a
// drop-in, "systemctl --version" for the host's systemd.
#ifndef UTIL_STEP_FIRST_LINE_H_
#define UTIL_STEP_FIRST_LINE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "util/errors/errors.h"

namespace step {

// No more of a first line is kept than this.
inline constexpr size_t kFirstLineLimit = 4096;

// Where the program is found, and where its standard error goes.
enum class Lookup { kAsNamed, kInPath };
enum class ErrorsTo { kNull, kOutput };

struct Said {
  std::string first_line;  // without its newline
  bool succeeded = false;  // it exited with status 0
};

// Runs `argv`, with this process's standard input and environment, its
// standard output (and standard error, with kOutput) read to the end;
// fails when it cannot be started or waited for.
errors::Result<Said> FirstLineOf(std::vector<std::string> argv, Lookup lookup, ErrorsTo errors_to);

}  // namespace step

#endif  // UTIL_STEP_FIRST_LINE_H_
