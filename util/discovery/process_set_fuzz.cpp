// Fuzz target: parsing of stat lines and of children files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/discovery/process_set.h"
#include "util/proc/proc_files.h"

namespace {

void CheckParentField(std::string_view stat) {
  const std::string field = proc::ParentField(stat);
  // A whole stat line gives the same parent as its parent field alone.
  if (const std::optional<proc::StatFields> fields = proc::ParseStat(stat)) {
    if (fields->parent != field) std::abort();
  }
  if (field.find_first_of(" \n") != std::string::npos) std::abort();
  if (field.empty()) return;
  // The field is taken from after the last ")".
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || stat.find(field, close) == std::string_view::npos) {
    std::abort();
  }
}

void CheckChildren(std::string_view text) {
  const std::vector<discovery::PidType> children = proc::ParseChildren(text);
  const auto blanks = static_cast<size_t>(std::count(text.begin(), text.end(), ' '));
  if (children.size() > blanks) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckParentField(text);
  CheckChildren(text);
  return 0;
}
