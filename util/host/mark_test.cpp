#include "util/host/mark.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "testing/subprocess.h"
#include "util/caps/lines.h"
#include "util/host/tool_folder.h"

namespace host {
namespace {

using testing_support::MakeFile;

// `argv` run as root.
testing_support::Outcome AsRoot(std::vector<std::string> argv) {
  testing_support::RunRequest request;
  request.argv = std::move(argv);
  return testing_support::Run(request);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A mark folder as the package makes it, inside a scratch folder; its rules
// need root's ownership, and the lines are root's own.
class MarkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the mark folder must be root's: run as root";
    folder_ = dir_.path() + "/marks";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  }

  // Runs the mark line of `unit` with `lines` as root's bash would, under
  // the umask `mask`; its exit status.
  int Mark(const std::string& unit, const std::vector<std::string>& lines, mode_t mask = 022) {
    const mode_t saved = umask(mask);
    const testing_support::Outcome ran = AsRoot({"/bin/bash", "-c", Script(unit, lines)});
    umask(saved);
    return ran.exit_status;
  }

  // The script of the mark line of `unit` with `lines` (the first
  // "port=<port>"), the same but for its folder, the scratch one.
  std::string Script(const std::string& unit, const std::vector<std::string>& lines) const {
    caps::Values values = caps::PropertyValues(std::span(lines).subspan(1));
    values[caps::Hole::kUnit] = unit;
    values[caps::Hole::kPort] = lines.front().substr(caps::kMarkPort.size());
    std::string script =
        caps::Arguments(caps::kMarkWrite, values).substr(caps::kScriptOption.size());
    const std::string cd = std::string("cd ") + caps::kMarkFolder + " ";
    script.replace(script.find(cd), cd.size(), "cd " + folder_ + " ");
    return script;
  }

  // A file outside the folder holding "keep", and a link to it planted at
  // `name` in the folder; the file's path.
  std::string LinkPlantedAt(const std::string& name) {
    const std::string target = dir_.path() + "/target";
    std::ofstream(target) << "keep";
    EXPECT_EQ(symlink(target.c_str(), (folder_ + "/" + name).c_str()), 0);
    return target;
  }

  testing_support::TempDir dir_;
  std::string folder_;
};

TEST_F(MarkFolder, AMarkIsReplacedWholeAndReadableByAll) {
  const std::string path = folder_ + "/app.service";
  ASSERT_EQ(Mark("app.service", {"port=8080", "CPUQuota=100%", "CPUWeight=46"}, 077), 0);
  EXPECT_EQ(Contents(path), "port=8080\nCPUQuota=100%\nCPUWeight=46\n");
  ASSERT_EQ(Mark("app.service", {"port=8080", "CPUWeight=92"}, 077), 0);
  EXPECT_EQ(Contents(path), "port=8080\nCPUWeight=92\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The status program reads marks as any account, whatever the caller's umask.
  EXPECT_EQ(st.st_mode & 07777, 0644U);
  EXPECT_EQ(st.st_uid, 0U);
  // Nothing staged is left beside it.
  EXPECT_FALSE(Exists(folder_ + "/.app.service.new"));
}

// A file or a link left at the staging name (by a run that died, or planted
// while the folder was the group's) is removed, never written through.
TEST_F(MarkFolder, WhatIsLeftAtTheStagingNameIsNotWrittenThrough) {
  const std::string target = LinkPlantedAt(".app.service.new");
  ASSERT_EQ(Mark("app.service", {"port=1", "CPUWeight=46"}), 0);
  EXPECT_EQ(Contents(target), "keep");
  EXPECT_EQ(Contents(folder_ + "/app.service"), "port=1\nCPUWeight=46\n");
  std::ofstream(folder_ + "/.b.service.new") << "half";
  ASSERT_EQ(Mark("b.service", {"port=2", "CPUWeight=46"}), 0);
  EXPECT_EQ(Contents(folder_ + "/b.service"), "port=2\nCPUWeight=46\n");
}

// A link planted at the mark's name is replaced, never followed; a folder
// there stops the line.
TEST_F(MarkFolder, WhatIsAtTheMarksNameIsReplacedNotFollowed) {
  const std::string target = LinkPlantedAt("app.service");
  ASSERT_EQ(Mark("app.service", {"port=1", "CPUWeight=46"}), 0);
  EXPECT_EQ(Contents(target), "keep");
  EXPECT_EQ(Contents(folder_ + "/app.service"), "port=1\nCPUWeight=46\n");
  ASSERT_EQ(mkdir((folder_ + "/b.service").c_str(), 0755), 0);
  EXPECT_NE(Mark("b.service", {"port=1", "CPUWeight=46"}), 0);
  EXPECT_TRUE(Exists(folder_ + "/b.service/."));
}

// sudo joins its arguments with blanks, so an account may hand bash any
// first part of the line as its script: none of them runs a command.
TEST_F(MarkFolder, NoFirstPartOfTheLineRuns) {
  const std::string line = Script("app.service", {"port=1", "CPUQuota=100%", "CPUWeight=46"});
  int parts = 0;
  for (size_t blank = line.find(' '); blank != std::string::npos;
       blank = line.find(' ', blank + 1)) {
    const testing_support::Outcome ran =
        AsRoot({"/bin/bash", "-c", line.substr(0, blank), "x", "y"});
    EXPECT_EQ(ran.exit_status, 2) << line.substr(0, blank);
    EXPECT_NE(ran.err.find("syntax error"), std::string::npos) << line.substr(0, blank);
    ++parts;
  }
  EXPECT_GT(parts, 20);
  EXPECT_FALSE(Exists(folder_ + "/app.service"));
  EXPECT_FALSE(Exists(folder_ + "/.app.service.new"));
}

// The mark line's mark is read as root's; the same mark of another account
// is not believed, nor is a link for the owner of its target.
TEST_F(MarkFolder, OnlyAMarkOfRootsOwnIsBelieved) {
  const std::string path = folder_ + "/app.service";
  ASSERT_EQ(Mark("app.service", {"port=1", "CPUWeight=46"}), 0);
  EXPECT_EQ(ReadMark(path).value(), "port=1\nCPUWeight=46\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 0), 0);
  const errors::Result<std::string> others = ReadMark(path);
  EXPECT_EQ(others.ok() ? "read" : others.error().text,
            "mark " + path +
                ": the file belongs to uid 65534, not to root; as root, remove it: rm -- " + path);
  const std::string link = folder_ + "/b.service";
  ASSERT_EQ(symlink("/etc/passwd", link.c_str()), 0);
  const errors::Result<std::string> linked = ReadMark(link);
  EXPECT_EQ(linked.ok() ? "read" : linked.error().text,
            "mark " + link + ": the file is a symbolic link; as root, remove it: rm -- " + link);
  const errors::Result<std::string> missing = ReadMark(folder_ + "/c.service");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().number, ENOENT);
}

TEST_F(MarkFolder, FoldersThatAreRefused) {
  const std::string link = dir_.path() + "/link";
  ASSERT_EQ(symlink(folder_.c_str(), link.c_str()), 0);
  const std::string file = dir_.path() + "/file";
  std::ofstream(file) << "";
  const std::string others = dir_.path() + "/others";
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(chmod(others.c_str(), 0757), 0);
  // The earlier releases' folder: the group's accounts wrote their marks.
  const std::string group = dir_.path() + "/group";
  ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
  ASSERT_EQ(chmod(group.c_str(), 02775), 0);
  const std::string owned = dir_.path() + "/owned";
  ASSERT_EQ(mkdir(owned.c_str(), 0755), 0);
  ASSERT_EQ(chown(owned.c_str(), 65534, 0), 0);
  const std::string missing = dir_.path() + "/missing";
  const std::string make = "make it as the package does: install -d -o root -g root -m 0755 ";
  const struct {
    std::string folder;
    std::string message;
  } cases[] = {
      {missing, "is missing; as root, " + make + missing},
      {link, "is a symbolic link; as root, remove it (rm -rf " + link + "), then " + make + link},
      {file, "is not a directory; as root, remove it (rm -rf " + file + "), then " + make + file},
      {others,
       "is writable by accounts other than root; as root, close it to other accounts' writes: "
       "chmod go-w " +
           others},
      {group,
       "is writable by accounts other than root; as root, close it to other accounts' writes: "
       "chmod go-w " +
           group},
      {owned, "belongs to uid 65534, not to root; as root, remove it (rm -rf " + owned +
                  "), then " + make + owned},
  };
  for (const auto& c : cases) {
    const std::string path = c.folder + "/app.service";
    const std::string want = "mark " + path + ": its folder " + c.folder + " " + c.message;
    const errors::Status checked = CheckMarkFolder(path);
    EXPECT_EQ(checked.ok() ? "" : checked.error().text, want);
    const errors::Result<std::string> read = ReadMark(path);
    EXPECT_EQ(read.ok() ? "" : read.error().text, want);
  }
  EXPECT_TRUE(CheckMarkFolder(folder_ + "/app.service").ok());
}

// What any account of the group could plant at a mark's name while the
// folder was the group's is refused at once, with the line that says why:
// never followed, waited on, read whole or believed. A mark of root's, of
// any size up to the bound, is read.
TEST_F(MarkFolder, OnlyASmallRegularFileOfRootsIsRead) {
  struct stat folder {};
  ASSERT_EQ(stat(folder_.c_str(), &folder), 0);
  const gid_t group = folder.st_gid;
  const gid_t another = group == 65534 ? 65533 : 65534;
  const std::string other = folder_ + "/other.service";
  MakeFile(other, 7, 0644, 0, group);
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string fault;  // empty: read whole
  } cases[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       "is not a regular file"},
      {"sparse 64 GiB",
       [&](const std::string& path) { MakeFile(path, 64LL << 30, 0644, 0, group); },
       "holds more than 4096 bytes"},
      {"link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
       "is a symbolic link"},
      {"link to another mark",
       [&](const std::string& path) { ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0); },
       "is a symbolic link"},
      {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
       "is not a regular file"},
      {"one byte too many",
       [&](const std::string& path) { MakeFile(path, kToolFileBound + 1, 0644, 0, group); },
       "holds more than 4096 bytes"},
      {"another group", [&](const std::string& path) { MakeFile(path, 7, 0644, 0, another); },
       "has group gid " + std::to_string(another) + ", not the folder's (gid " +
           std::to_string(group) + ")"},
      {"writable by others", [&](const std::string& path) { MakeFile(path, 7, 0646, 0, group); },
       "is writable by accounts other than root"},
      {"writable by the group", [&](const std::string& path) { MakeFile(path, 7, 0664, 0, group); },
       "is writable by accounts other than root"},
      {"the bound",
       [&](const std::string& path) { MakeFile(path, kToolFileBound, 0644, 0, group); }, ""},
      {"a member's", [&](const std::string& path) { MakeFile(path, 7, 0644, 65534, group); },
       "belongs to uid 65534, not to root"},
  };
  for (const auto& c : cases) {
    const std::string path = folder_ + "/app.service";
    c.plant(path);
    const errors::Result<std::string> read = ReadMark(path);
    if (c.fault.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error().text;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(read.ok() ? read.value().size() : 0, static_cast<size_t>(st.st_size)) << c.name;
    } else {
      EXPECT_EQ(read.ok() ? "read" : read.error().text,
                "mark " + path + ": the file " + c.fault + "; as root, remove it: rm -- " + path)
          << c.name;
    }
    ASSERT_EQ(remove(path.c_str()), 0) << c.name;
  }
  const errors::Result<std::string> missing = ReadMark(folder_ + "/app.service");
  EXPECT_EQ(missing.ok() ? 0 : missing.error().number, ENOENT);
}

}  // namespace
}  // namespace host
