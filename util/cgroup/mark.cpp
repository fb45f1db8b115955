// Every name is opened relative to the checked folder, without following a
// link.
#include "util/cgroup/mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/cgroup/tool_folder.h"
#include "util/syserr/syserr.h"

namespace cgroup {

using syserr::UniqueFd;

errors::Status WriteMark(const std::string& path, const std::string& text) {
  std::string name;
  errors::Result<UniqueFd> dir = OpenFolderOf(kMarkToolFolder, path, &name);
  if (!dir.ok()) return dir.error();
  // Only the unit's lock holder writes its mark, so one staging name per mark
  // is enough; one left by a run that died is replaced.
  const std::string staged = "." + name + ".new";
  if (::unlinkat(dir.value().get(), staged.c_str(), 0) != 0 && errno != ENOENT) {
    return syserr::PathError("mark", path, errno);
  }
  UniqueFd fd(
      syserr::OpenAt(dir.value().get(), staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return syserr::PathError("mark", path, errno);
  // The status program reads marks as any account, whatever this run's umask.
  int err = ::fchmod(fd.get(), 0644) == 0 ? 0 : errno;
  if (err == 0) {
    syserr::FdOutput out(fd.get());
    out.Write(text);
    err = out.FirstError();
  }
  if (err == 0 &&
      ::renameat(dir.value().get(), staged.c_str(), dir.value().get(), name.c_str()) != 0) {
    err = errno;
  }
  if (err == 0) return {};
  ::unlinkat(dir.value().get(), staged.c_str(), 0);
  return syserr::PathError("mark", path, err);
}

errors::Result<std::string> ReadMark(const std::string& path) {
  return ReadToolFile(kMarkToolFolder, path);
}

errors::Status RemoveMark(const std::string& path) {
  std::string name;
  errors::Result<UniqueFd> dir = OpenFolderOf(kMarkToolFolder, path, &name);
  if (!dir.ok()) return dir.error();
  if (::unlinkat(dir.value().get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return syserr::PathError("mark", path, errno);
  }
  return {};
}

}  // namespace cgroup
