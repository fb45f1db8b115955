// Test support: pid files that the tool turns away, each with its whole
// message, for the in-process tests and the runs of the built tool alike.
#ifndef TESTING_PID_FILE_CASES_H_
#define TESTING_PID_FILE_CASES_H_

#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace testing_support {

struct PidFileCase {
  std::string path;
  std::string message;  // bare: no newline follows it
};

// The cases, their files made in `dir`; pids are taken from this process.
std::vector<PidFileCase> BadPidFiles(const TempDir& dir);

}  // namespace testing_support

#endif  // TESTING_PID_FILE_CASES_H_
