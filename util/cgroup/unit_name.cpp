// The rules here and the unit stem of the drop-ins' patterns are one rule: a
// test holds them together.
#include "util/cgroup/unit_name.h"

#include <algorithm>
#include <cctype>

#include "util/caps/lines.h"
#include "util/cgroup/texts.h"

namespace cgroup {
namespace {

bool UnitByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '@' ||
         c == ':' || c == '-';
}

bool Joiner(char c) { return c == '-' || c == '@'; }

}  // namespace

std::string UnitOfCgroup(std::string_view path) {
  if (!path.starts_with('/')) return "";
  path.remove_prefix(1);
  int slices = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    const std::string_view folder = path.substr(0, slash);
    if (folder.size() <= caps::kSliceSuffix.size() || !folder.ends_with(caps::kSliceSuffix))
      return "";
    ++slices;
    path.remove_prefix(slash + 1);
  }
  if (slices == 0) return "";
  // systemd puts "_" before a folder name that could be taken for one of
  // the kernel's own files, such as "cpu.service".
  if (path.starts_with('_')) path.remove_prefix(1);
  return std::string(path);
}

bool SafeUnitName(std::string_view name) {
  return std::ranges::all_of(name, UnitByte) && !name.empty() && !name.starts_with('.') &&
         !name.ends_with('.') && name.find("..") == std::string_view::npos;
}

std::string SharedFolderReason(std::string_view name) {
  if (!name.ends_with(caps::kServiceSuffix)) return "";
  const std::string_view stem = name.substr(0, name.size() - caps::kServiceSuffix.size());
  if (stem.empty() || Joiner(stem.front()) || Joiner(stem.back())) {
    return texts::SharedUnitFolder(std::string(name));
  }
  return "";
}

}  // namespace cgroup
