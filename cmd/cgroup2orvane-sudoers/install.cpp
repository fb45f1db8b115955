// The drop-in goes first into a file of its own in the sudoers folder, made
// anew under a random name, which only root can reach and no other account
// can name beforehand or link elsewhere; sudo skips its dotted name. Only
// once visudo has accepted it, mode 0440 and root's, is it renamed over the
// installed name, in one step: a failed check changes nothing and leaves no
// file behind.
#include "cmd/cgroup2orvane-sudoers/install.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "util/step/first_line.h"
#include "util/syserr/syserr.h"

namespace sudoers {
namespace {

constexpr std::string_view kInstalledPrefix = "cgroup2orvane-";
constexpr std::string_view kStagedPrefix = ".cgroup2orvane-sudoers.";
constexpr std::string_view kNameBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomBytes = 10;
constexpr int kNameTries = 100;
// Where visudo is looked for after the search path: an ordinary account's
// may lack the system folders.
constexpr std::string_view kSystemFolders = ":/usr/sbin:/sbin";

// The first visudo of the search path that can be run, as the shell finds
// it; an empty folder is the working folder.
std::optional<std::string> FindVisudo() {
  const char* path = std::getenv("PATH");
  std::string folders = path == nullptr ? "" : path;
  folders += kSystemFolders;
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = end == start ? "." : folders.substr(start, end - start);
    candidate += "/visudo";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string InstalledName(std::string_view account) {
  std::string name(kInstalledPrefix);
  name += account;
  return name;
}

std::string InFolder(std::string_view name) {
  std::string path = kSudoersFolder;
  path.append("/").append(name);
  return path;
}

// A staged file in the sudoers folder, removed again unless it was renamed.
class Staged {
 public:
  Staged(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged() {
    if (!renamed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  [[nodiscard]] const std::string& name() const { return name_; }
  void Renamed() { renamed_ = true; }

 private:
  int folder_;
  std::string name_;
  bool renamed_ = false;
};

// A name nobody can have guessed: the prefix and random letters and digits.
std::optional<std::string> RandomName() {
  unsigned char random[kRandomBytes];
  size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  std::string name(kStagedPrefix);
  for (unsigned char byte : random)
    name += kNameBytes[byte % kNameBytes.size()];
  return name;
}

// Makes the staged file, root's and 0600, and opens it for writing.
errors::Result<syserr::UniqueFd> Create(int folder, std::optional<Staged>* staged) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    std::optional<std::string> name = RandomName();
    if (!name) break;
    const int fd =
        syserr::OpenAt(folder, *name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      staged->emplace(folder, std::move(*name));
      return syserr::UniqueFd(fd);
    }
    if (errno != EEXIST) break;
  }
  std::string why = "cannot make a file in ";
  return errors::Error{why.append(kSudoersFolder)};
}

// `text` into the staged file, then its owner and mode as sudo wants them.
errors::Status Fill(int fd, const Staged& staged, std::string_view text) {
  syserr::FdOutput out(fd);
  out.Write(text);
  int err = out.FirstError();
  if (err == 0 && ::fchown(fd, 0, 0) != 0) err = errno;
  if (err == 0 && ::fchmod(fd, S_IRUSR | S_IRGRP) != 0) err = errno;
  if (err == 0) return {};
  std::string why = "cannot write the drop-in to ";
  why.append(InFolder(staged.name())).append(": ").append(syserr::ErrnoText(err));
  return errors::Error{why, err};
}

errors::Status Check(const std::string& visudo, const Staged& staged, const std::string& target) {
  errors::Result<step::Said> said =
      step::FirstLineOf({visudo, "-c", "-q", "-f", InFolder(staged.name())}, step::Lookup::kAsNamed,
                        step::ErrorsTo::kOutput);
  if (said.ok() && said.value().succeeded) return {};
  std::string why = "visudo -c rejects the drop-in (";
  why.append(said.ok() ? said.value().first_line : said.error().text);
  why.append("); ").append(target).append(" was left as it was");
  return errors::Error{why};
}

}  // namespace

std::string InstalledPath(std::string_view account) { return InFolder(InstalledName(account)); }

errors::Result<std::string> Install(std::string_view account, std::string_view text) {
  const std::string target = InstalledPath(account);
  const std::optional<std::string> visudo = FindVisudo();
  if (!visudo) return errors::Error{"no visudo to check the drop-in with (Debian package sudo)"};
  const syserr::UniqueFd folder(
      syserr::OpenAt(AT_FDCWD, kSudoersFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (folder.get() < 0) {
    std::string why = kSudoersFolder;
    return errors::Error{why.append(" is not a folder")};
  }
  std::optional<Staged> staged;
  errors::Result<syserr::UniqueFd> fd = Create(folder.get(), &staged);
  if (!fd.ok()) return fd.error();
  if (errors::Status filled = Fill(fd.value().get(), *staged, text); !filled.ok()) {
    return filled.error();
  }
  fd.value().Close();
  if (errors::Status checked = Check(*visudo, *staged, target); !checked.ok()) {
    return checked.error();
  }
  if (::renameat(folder.get(), staged->name().c_str(), folder.get(),
                 InstalledName(account).c_str()) != 0) {
    std::string why = "cannot rename the checked drop-in to ";
    return errors::Error{why.append(target).append(", which was left as it was")};
  }
  staged->Renamed();
  return target;
}

}  // namespace sudoers
