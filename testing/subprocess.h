// Test support: runs a program as a separate process, optionally as another
// account, and keeps its standard output and standard error apart.
#ifndef TESTING_SUBPROCESS_H_
#define TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // its supplementary groups
};

// The account named `name`, with its groups, as a login would set them up;
// none when there is no such account.
std::optional<Account> AccountNamed(const std::string& name);

struct RunRequest {
  std::vector<std::string> argv;                // argv[0] is also the program path
  std::optional<std::vector<std::string>> env;  // replaces the environment when set
  std::optional<Account> account;               // run with this uid and gid
  std::vector<int> ignored_signals;             // set to "ignore" before exec, as a caller may
};

struct Outcome {
  int exit_status = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// A program that runs while the test goes on; Finish() collects it.
class Started {
 public:
  explicit Started(const RunRequest& request);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // Reads both outputs to their end and waits for the program.
  Outcome Finish();
  pid_t pid = -1;

 private:
  int out_fd_ = -1;
  int err_fd_ = -1;
};

Outcome Run(const RunRequest& request);

// Runs `work` in a child process of the test, as `account` when one is
// given, and gives what it returned as `out`, with the child's exit status:
// 0, 1 when it could not become the account, 2 when its text could not be
// passed on.
Outcome RunInChild(const std::optional<Account>& account, const std::function<std::string()>& work);

// The tool as built, with `args` after argument zero.
Outcome RunTool(const std::vector<std::string>& args);

// "[a][b]...": arguments as a test's failure message shows them.
std::string Label(const std::vector<std::string>& args);

// The descriptors of this process that an exec would keep (open without
// close-on-exec), in ascending order.
std::vector<int> InheritableDescriptors();

// Makes a file of `size` bytes at `path` (sparse past its start), of `uid`
// and `gid`, with `mode`: what another account could have planted. A test
// that cannot make it fails.
void MakeFile(const std::string& path, off_t size, mode_t mode, uid_t uid, gid_t gid);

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
  // The same, as a program that every account may run.
  std::string WriteProgram(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testing_support

#endif  // TESTING_SUBPROCESS_H_
