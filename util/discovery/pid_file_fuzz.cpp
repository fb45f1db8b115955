// Fuzz target: reading a pid file, through a real file, into a process set.
// Only /proc is read; nothing is changed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "util/discovery/process_set.h"
#include "util/numtext/numtext.h"

namespace {

// The pid file path, made once per process in $TMPDIR (else /tmp), where
// the fuzzing script clears it away.
const std::string& PidFilePath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cgroup2orvane-fuzz.XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return pattern;
  }();
  return path;
}

void CheckPidFile(std::string_view content) {
  std::ofstream(PidFilePath(), std::ios::binary | std::ios::trunc) << content;
  static const host::Queries queries = host::RealQueries(1);
  errors::Result<std::vector<discovery::Member>> set =
      discovery::parsePidFromPidFile(PidFilePath(), queries);
  if (!set.ok()) {
    // Only a refusal of a process is a line; the pid file's failures are bare.
    const std::string& text = set.error().text;
    if (text.ends_with('\n') != text.ends_with("; nothing was changed\n")) std::abort();
    return;
  }
  // On success the set begins with the pid of the first line.
  const size_t newline = content.find('\n');
  errors::Result<int64_t> pid = numtext::ParseDecimal(content.substr(0, newline));
  if (set.value().empty() || !pid.ok() || set.value().front().pid != pid.value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckPidFile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
