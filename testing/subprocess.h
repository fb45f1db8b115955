// Test support: runs a program as a separate process, optionally as another
// account, and keeps its standard output and standard error apart.
#ifndef TESTING_SUBPROCESS_H_
#define TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Account {
  uid_t uid;
  gid_t gid;
};

struct RunRequest {
  std::vector<std::string> argv;                // argv[0] is also the program path
  std::optional<std::string> program;           // path to run when it differs from argv[0]
  std::optional<std::vector<std::string>> env;  // replaces the environment when set
  std::optional<Account> account;               // run with this uid and gid
};

struct Outcome {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

Outcome Run(const RunRequest& request);

// Pointers to the texts, ending in a null pointer, for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts);

// The tool as built, with `args` after argument zero.
Outcome RunTool(const std::vector<std::string>& args);

// A fresh directory that every account may read and search; removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `name` inside the directory, readable by all.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testing_support

#endif  // TESTING_SUBPROCESS_H_
