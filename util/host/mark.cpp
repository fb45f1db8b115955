// The folder is opened without following a link and checked on the
// descriptor, as every shared folder of the tool's is; a mark is read
// relative to it.
#include "util/host/mark.h"

#include "util/host/tool_folder.h"

namespace host {

errors::Status CheckMarkFolder(const std::string& path) {
  std::string name;
  errors::Result<syserr::UniqueFd> dir = OpenFolderOf(kMarkToolFolder, path, &name);
  if (!dir.ok()) return dir.error();
  return {};
}

errors::Result<std::string> ReadMark(const std::string& path) {
  return ReadToolFile(kMarkToolFolder, path);
}

}  // namespace host
