// The marks of the tool's service caps: one small file per capped unit, in
// one folder for the whole host, written by the accounts that run the tool
// without sudo and read by any account. A mark names the port whose cap the
// unit carries and the runtime property files that cap is made of.
#ifndef UTIL_CGROUP_MARK_H_
#define UTIL_CGROUP_MARK_H_

#include <string>

#include "util/errors/errors.h"

namespace cgroup {

// The host's mark folder: root's, group-writable for the group of the
// accounts that run the tool, readable by all. The package makes it at boot.
inline constexpr char kMarkFolder[] = "/run/cgroup2orvane";

// Puts `text` at `path` whole, readable by all, in place of what was there:
// a reader sees the old mark or the new one, never a part. The folder must
// be a directory, not a symbolic link, root's and not writable by other
// accounts; otherwise the error names what is wrong and how to make it
// right, and nothing is changed. Fails with "mark <path>: <description>".
errors::Status WriteMark(const std::string& path, const std::string& text);

// The text of the mark at `path`, read as ReadToolFile reads a file of a
// shared folder: a mark that is not a small regular file of an account that
// may write marks is refused with the line to report; a missing one fails
// with ENOENT.
errors::Result<std::string> ReadMark(const std::string& path);

// Removes the mark at `path`, in a folder checked as WriteMark checks it; a
// mark already gone is no failure.
errors::Status RemoveMark(const std::string& path);

}  // namespace cgroup

#endif  // UTIL_CGROUP_MARK_H_
