#include "util/cgroup/control_files.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "util/caps/lines.h"
#include "util/cgroup/texts.h"
#include "util/numtext/numtext.h"

namespace cgroup {
namespace {

// The kernel release that brought the CFS burst.
constexpr int kBurstMajor = 5;
constexpr int kBurstMinor = 14;
constexpr char kBurstRelease[] = "5.14";

}  // namespace

errors::Status CheckV1Burst(const host::Queries& host) {
  const std::string file = std::string(caps::kCPURoot) + "/" + caps::kCFSBurst;
  if (host.stat(file).ok()) return {};
  return errors::Error{texts::NoBurst(texts::FileMissing(file)) + texts::kNothingChanged};
}

// The unified hierarchy shows the burst only in groups that have the CPU
// controller, which the one to be capped may not have before its first
// line: the kernel's release tells.
errors::Status CheckUnifiedBurst(const host::Queries& host) {
  errors::Result<std::string> release = host.read_file("/proc/sys/kernel/osrelease");
  if (!release.ok()) return errors::Error{texts::Refusal(texts::kV2Host, release.error().text)};
  std::string text = release.value();
  if (text.ends_with('\n')) text.pop_back();
  int major = 0;
  int minor = 0;
  const char* end = text.data() + text.size();
  const auto [dot, major_err] = std::from_chars(text.data(), end, major);
  if (major_err == std::errc() && dot != end && *dot == '.' &&
      std::from_chars(dot + 1, end, minor).ec == std::errc() &&
      std::pair(major, minor) >= std::pair(kBurstMajor, kBurstMinor)) {
    return {};
  }
  return errors::Error{
      texts::Refusal(texts::kV2Host, texts::NoBurst(texts::KernelTooOld(text, kBurstRelease)))};
}

int64_t HeldNumber(const host::Queries& host, const std::string& path, int64_t fallback) {
  errors::Result<std::string> text = host.read_file(path);
  if (!text.ok()) return fallback;
  std::string_view number = text.value();
  if (number.ends_with('\n')) number.remove_suffix(1);
  errors::Result<int64_t> value = numtext::ParseDecimal(number);
  return value.ok() ? value.value() : fallback;
}

}  // namespace cgroup
