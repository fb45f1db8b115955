// The systemctl runs as the account itself, never through sudo.
#include "util/host/systemd_version.h"

#include <cerrno>

#include "util/caps/lines.h"
#include "util/numtext/numtext.h"
#include "util/step/first_line.h"

namespace host {
namespace {

constexpr std::string_view kVersionWord = "systemd ";
// systemd's versions have three digits for years to come; the bound keeps
// the number far from an overflow.
constexpr size_t kMostVersionDigits = 6;

}  // namespace

std::optional<int64_t> ParseSystemdVersion(std::string_view first_line) {
  if (!first_line.starts_with(kVersionWord)) return std::nullopt;
  const std::string_view rest = first_line.substr(kVersionWord.size());
  const std::string_view digits = rest.substr(0, rest.find(' '));
  if (digits.size() > kMostVersionDigits || !numtext::AllDigits(digits)) return std::nullopt;
  return std::stoll(std::string(digits));
}

std::optional<int64_t> SystemdVersionIn(std::string_view folders) {
  for (const std::string_view folder : numtext::Split(folders, ':')) {
    std::string path(folder);
    path.append("/").append(caps::kSystemctl);
    const errors::Result<step::Said> said =
        step::FirstLineOf({path, "--version"}, step::Lookup::kAsNamed, step::ErrorsTo::kNull);
    if (!said.ok() && said.error().number == ENOENT) continue;
    if (!said.ok() || !said.value().succeeded) return std::nullopt;
    return ParseSystemdVersion(said.value().first_line);
  }
  return std::nullopt;
}

}  // namespace host
