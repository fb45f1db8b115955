// The fakes answer at once and change nothing outside the object.
#include "testing/fake_host.h"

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
