/*
 * Finds the folders of named units by a depth-first walk that starts at the hierarchy's mount
 * point and goes down through slice folders, and turns such a folder into a cgroup path.
 * UnitFolders starts the walk, and each call of FindUnits adds to the one map they share.
 */
#include "util/cgroup/unit_cgroup.h"

#include "util/caps/lines.h"

namespace cgroup {
namespace {

// systemd nests slices a few levels deep; a deeper tree is not its.
constexpr int kMaxSliceDepth = 16;

void FindUnits(const host::Queries& host, const proc::HierarchyMount& mount,
               const std::string& below, int depth, const std::set<std::string>& units,
               std::map<std::string, std::string>* found) {
  errors::Result<std::vector<std::string>> names = host.list_dir(mount.point + below);
  // A folder that cannot be listed ends this branch alone: its siblings are still searched, and no
  // error reaches the caller.
  if (!names.ok()) return;
  for (const std::string& name : names.value()) {
    if (name.ends_with(caps::kSliceSuffix)) {
      if (depth < kMaxSliceDepth)
        FindUnits(host, mount, std::string(below).append("/").append(name), depth + 1, units,
                  found);
      continue;
    }
    // systemd's escape of a folder name that could be the kernel's own.
    const std::string unit = name.starts_with('_') ? name.substr(1) : name;
    // The first folder found for a unit stays. The key is the unescaped name, but the path keeps
    // the "_", since that is the folder on disk: "_cpu.service" is stored under "cpu.service".
    if (units.contains(unit) && !found->contains(unit))
      (*found)[unit] = std::string(below).append("/").append(name);
  }
}

}  // namespace

std::map<std::string, std::string> UnitFolders(const host::Queries& host,
                                               const proc::HierarchyMount& mount,
                                               const std::set<std::string>& units) {
  std::map<std::string, std::string> found;
  if (!units.empty()) FindUnits(host, mount, "", 0, units, &found);
  return found;
}

std::string CgroupPathOf(const proc::HierarchyMount& mount, const std::string& below) {
  // A root of "/" is dropped, since joining it to "/system.slice/app.service" would give a double
  // slash.
  return mount.root == "/" ? below : mount.root + below;
}

}  // namespace cgroup
