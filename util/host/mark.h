// The marks of the tool's service caps: one small file per capped unit, in
// one folder for the whole host, written and removed by root through lines
// of the accounts' drop-ins (caps::kMarkWrite), and read by any account. A
// mark names the port whose cap the unit carries and the runtime properties
// that cap is made of; only a mark of root's is believed.
#ifndef UTIL_HOST_MARK_H_
#define UTIL_HOST_MARK_H_

#include <string>

#include "util/errors/errors.h"

namespace host {

// Checks the folder of the mark at `path` before root writes in it: it must
// be a directory, not a symbolic link, root's and closed to the writes of
// other accounts, or a planted link could take root's write elsewhere.
// Otherwise the error names what is wrong and how to make it right. Fails
// with "mark <path>: <description>" when the folder cannot be looked at.
errors::Status CheckMarkFolder(const std::string& path);

// The text of the mark at `path`, read as ReadToolFile reads a file of a
// shared folder: a mark that is not a small regular file of root's is
// refused with the line to report, so that no account's mark is believed;
// a missing one fails with ENOENT.
errors::Result<std::string> ReadMark(const std::string& path);

}  // namespace host

#endif  // UTIL_HOST_MARK_H_
