// The host seam's fixed texts and the builders of its messages: the locks,
// the folders every account of the tool shares and their files, and the end
// of every refusal that comes before any change.
//
// EXACT BYTES: callers' scripts match these texts as they stand; a change
// here changes what the tool prints.
#ifndef UTIL_HOST_TEXTS_H_
#define UTIL_HOST_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::texts {

// What a refusal ends with when it comes before the run asked for any
// change.
inline constexpr char kNothingChanged[] = "; nothing was changed";

// The locks. A lock that another run kept past the run's wait; `held` names
// the lock and its holder.
inline std::string LockHeld(const std::string& path, int64_t holder) {
  return "lock " + path + ": held by " +
         (holder > 0 ? "pid " + std::to_string(holder) : std::string("another process"));
}
inline std::string LockWaitedOut(const std::string& held, int seconds) {
  return held + "; this run has waited " + std::to_string(seconds) +
         " s for its locks; run again once that run has ended";
}
// A shared folder (the lock folder, the mark folder) the tool will not use:
// what is wrong with it, and what root does to make it right.
inline std::string ToolFolderRefused(const char* noun, const std::string& path,
                                     const std::string& folder, const std::string& fault,
                                     const std::string& remedy) {
  return noun + (" " + path) + ": its folder " + folder + " " + fault + "; as root, " + remedy;
}
inline constexpr char kToolFolderMissing[] = "is missing";
inline constexpr char kToolFolderLink[] = "is a symbolic link";
inline constexpr char kToolFolderNotDirectory[] = "is not a directory";
inline constexpr char kToolFolderClosed[] = "is closed to this account";
inline constexpr char kLockFolderOpen[] = "is open to other accounts";
inline constexpr char kMarkFolderWritable[] = "is writable by accounts other than root";
inline std::string JoinToolGroup(int64_t uid) {
  return "add this account (uid " + std::to_string(uid) +
         ") to its group: usermod --append --groups cgroup2orvane <account>";
}
inline std::string ToolFolderOwner(int64_t uid) {
  return "belongs to uid " + std::to_string(uid) + ", not to root";
}
inline std::string MakeToolFolder(const std::string& folder, const char* group, const char* mode) {
  return "make it as the package does: install -d -o root -g " + std::string(group) + " -m " +
         mode + " " + folder;
}
inline std::string ReplaceToolFolder(const std::string& folder, const char* group,
                                     const char* mode) {
  return "remove it (rm -rf " + folder + "), then " + MakeToolFolder(folder, group, mode);
}
inline std::string CloseLockFolder(const std::string& folder) {
  return "close it to other accounts: chmod o= " + folder;
}
inline std::string CloseMarkFolder(const std::string& folder) {
  return "close it to other accounts' writes: chmod go-w " + folder;
}
// A file of a shared folder (a lock, a mark) the tool will not use: what is
// wrong with it, and what root does about it. Every account of the group may
// have made it, so only root can be asked to remove it.
inline std::string ToolFileRefused(const char* noun, const std::string& path,
                                   const std::string& fault) {
  return noun + (" " + path) + ": the file " + fault + "; as root, remove it: rm -- " + path;
}
inline constexpr char kToolFileLink[] = "is a symbolic link";
inline constexpr char kToolFileNotRegular[] = "is not a regular file";
inline std::string ToolFileGroup(int64_t gid, int64_t folder_gid) {
  return "has group gid " + std::to_string(gid) + ", not the folder's (gid " +
         std::to_string(folder_gid) + ")";
}
inline std::string ToolFileTooLarge(size_t bound) {
  return "holds more than " + std::to_string(bound) + " bytes";
}

}  // namespace host::texts

#endif  // UTIL_HOST_TEXTS_H_
