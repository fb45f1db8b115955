// The fakes answer at once and change nothing outside the object.
#include "testing/fake_host.h"

#include <cerrno>

namespace testing_support {

cgroup::Host FakeHost::Host() {
  return cgroup::Host{
      .step = [this](const std::string& line) -> errors::Status {
        lines.push_back(line);
        events.push_back("step " + line);
        if (!fail_on.empty() && line.find(fail_on) != std::string::npos) {
          return errors::Error{"exit status 1"};
        }
        return {};
      },
      .stat =
          [this](const std::string& path) {
            events.push_back("stat " + path);
            auto found = stat_errors.find(path);
            return found == stat_errors.end() ? 0 : found->second;
          },
      .fs_type = [this](const std::string& /*path*/) { return fs_type; },
      .read_file = [this](const std::string& path) -> errors::Result<std::string> {
        events.push_back("read " + path);
        auto found = files.find(path);
        if (found == files.end()) {
          return errors::Error{syserr::PathErrorText("open", path, ENOENT)};
        }
        return found->second;
      },
      .list_dir = [this](const std::string& path) -> errors::Result<std::vector<std::string>> {
        events.push_back("list " + path);
        auto found = dirs.find(path);
        if (found == dirs.end()) {
          return errors::Error{syserr::PathErrorText("open", path, ENOENT)};
        }
        return found->second;
      },
      .lock =
          [this](const std::string& path) {
            events.push_back("lock " + path);
            return syserr::UniqueFd();
          },
      .logical_cpus = [this] { return logical_cpus; },
      .err = &err,
  };
}

}  // namespace testing_support
