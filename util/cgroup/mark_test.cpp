/*
 * Exercises WriteMark, ReadMark and RemoveMark on real files in a scratch folder built with the
 * owner and mode that the mark code demands. Because the folder must be root's, the fixture skips
 * the tests when run as another account. The write and remove tests look at the result with plain
 * file calls rather than with ReadMark, so a fault in reading cannot hide one in writing. The last
 * two tests plant bad folders and bad files and compare the whole error line, so a change to a
 * message's wording has to be made here too.
 */
#include "util/cgroup/mark.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "testing/subprocess.h"
#include "util/cgroup/tool_folder.h"

namespace cgroup {
namespace {

using testing_support::MakeFile;

// A file that cannot be opened reads as empty, so comparing with a non-empty text also proves that
// the file is there. Links are followed here, unlike in the code under test.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A mark folder as the package makes it, inside a scratch folder; its rules
// need root's ownership.
class MarkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the mark folder must be root's: run as root";
    folder_ = dir_.path() + "/marks";
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    // The mode is set by chmod because mkdir's own mode is cut by the umask. The leading 2 is the
    // setgid bit: files made in the folder take the folder's group, not the group of the account
    // that writes them.
    ASSERT_EQ(chmod(folder_.c_str(), 02775), 0);
  }
  testing_support::TempDir dir_;
  std::string folder_;
};

TEST_F(MarkFolder, AMarkIsReplacedWholeAndReadableByAll) {
  const std::string path = folder_ + "/app.service";
  // Under this umask a file created with 0644 comes out as 0600, so the mode check below holds
  // only if WriteMark sets the mode itself after the open.
  const mode_t saved = umask(077);
  ASSERT_TRUE(WriteMark(path, "port=8080\n50-CPUQuota.conf\n50-CPUWeight.conf\n").ok());
  // The second text is shorter and lacks the CPUQuota line, so anything left over from the first
  // would show in the comparison.
  ASSERT_TRUE(WriteMark(path, "port=8080\n50-CPUWeight.conf\n").ok());
  umask(saved);
  EXPECT_EQ(Contents(path), "port=8080\n50-CPUWeight.conf\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
  // Nothing staged is left beside it.
  EXPECT_NE(access((folder_ + "/.app.service.new").c_str(), F_OK), 0);
}

// The leftover is made with WriteMark itself: for the mark ".app.service.new" it stages at
// "..app.service.new.new", then renames, which leaves a file at just the name the second call
// stages at. The second call creates its staging file with O_EXCL, so it would fail with EEXIST if
// it did not unlink the leftover first.
TEST_F(MarkFolder, AStagedFileLeftByADeadRunIsReplaced) {
  ASSERT_TRUE(WriteMark(folder_ + "/.app.service.new", "half").ok());
  ASSERT_TRUE(WriteMark(folder_ + "/app.service", "port=1\n").ok());
  EXPECT_EQ(Contents(folder_ + "/app.service"), "port=1\n");
}

// A link planted at the mark's name is replaced, never followed.
TEST_F(MarkFolder, ALinkAtTheMarksNameIsNotFollowed) {
  const std::string target = dir_.path() + "/target";
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), (folder_ + "/app.service").c_str()), 0);
  // The rename swaps the folder's entry, so the link itself goes and its target is not opened; a
  // write through the link would have turned "keep" into "port=1". From here on the name is a
  // regular file, which RemoveMark then unlinks.
  ASSERT_TRUE(WriteMark(folder_ + "/app.service", "port=1\n").ok());
  EXPECT_EQ(Contents(target), "keep");
  ASSERT_TRUE(RemoveMark(folder_ + "/app.service").ok());
  EXPECT_EQ(Contents(target), "keep");
}

TEST_F(MarkFolder, RemovingAMarkThatIsGoneIsNoFailure) {
  ASSERT_TRUE(WriteMark(folder_ + "/app.service", "port=1\n").ok());
  EXPECT_TRUE(RemoveMark(folder_ + "/app.service").ok());
  EXPECT_NE(access((folder_ + "/app.service").c_str(), F_OK), 0);
  // Here unlinkat fails with ENOENT, which RemoveMark takes as success; the access check before it
  // shows that the first call did remove the file.
  EXPECT_TRUE(RemoveMark(folder_ + "/app.service").ok());
}

// Each folder breaks one rule: the link leads to a folder that would pass, "others" is root's but
// open to all, and "owned" has an acceptable mode but another owner.
TEST_F(MarkFolder, FoldersThatAreRefused) {
  const std::string link = dir_.path() + "/link";
  ASSERT_EQ(symlink(folder_.c_str(), link.c_str()), 0);
  const std::string file = dir_.path() + "/file";
  std::ofstream(file) << "";
  const std::string others = dir_.path() + "/others";
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  ASSERT_EQ(chmod(others.c_str(), 02777), 0);
  const std::string owned = dir_.path() + "/owned";
  ASSERT_EQ(mkdir(owned.c_str(), 0775), 0);
  ASSERT_EQ(chown(owned.c_str(), 65534, 0), 0);
  const std::string missing = dir_.path() + "/missing";
  const struct {
    std::string folder;
    std::string message;
  } cases[] = {
      {missing,
       "is missing; as root, make it as the package does: install -d -o root -g "
       "cgroup2orvane -m 2775 " +
           missing},
      {link, "is a symbolic link; as root, remove it (rm -rf " + link +
                 "), then make it as the "
                 "package does: install -d -o root -g cgroup2orvane -m 2775 " +
                 link},
      {file, "is not a directory; as root, remove it (rm -rf " + file +
                 "), then make it as the "
                 "package does: install -d -o root -g cgroup2orvane -m 2775 " +
                 file},
      {others,
       "is writable by other accounts; as root, close it to other accounts' writes: "
       "chmod o-w " +
           others},
      {owned, "belongs to uid 65534, not to root; as root, remove it (rm -rf " + owned +
                  "), then make it as the package does: install -d -o root -g cgroup2orvane -m "
                  "2775 " +
                  owned},
  };
  // All three calls must give the same line, since they check the folder before they touch the
  // mark. A call that wrongly succeeds compares as an empty text and fails the test.
  for (const auto& c : cases) {
    const std::string path = c.folder + "/app.service";
    const std::string want = "mark " + path + ": its folder " + c.folder + " " + c.message;
    const errors::Status written = WriteMark(path, "port=1\n");
    EXPECT_EQ(written.ok() ? "" : written.error().text, want);
    const errors::Status removed = RemoveMark(path);
    EXPECT_EQ(removed.ok() ? "" : removed.error().text, want);
    const errors::Result<std::string> read = ReadMark(path);
    EXPECT_EQ(read.ok() ? "" : read.error().text, want);
  }
  // Root could have written into these two folders, so the refusal must have come before any file
  // was made.
  EXPECT_NE(access((others + "/app.service").c_str(), F_OK), 0);
  EXPECT_NE(access((owned + "/app.service").c_str(), F_OK), 0);
}

// What any account of the group can plant at a mark's name is refused at
// once, with the line that says why: never followed, waited on or read
// whole. A mark of the group's, of any size up to the bound, is read.
TEST_F(MarkFolder, OnlyASmallRegularFileOfTheFoldersGroupIsRead) {
  struct stat folder {};
  ASSERT_EQ(stat(folder_.c_str(), &folder), 0);
  const gid_t group = folder.st_gid;
  // Any gid but the folder's will do: with a folder of gid 0 this is 65534, and with one of gid
  // 65534 it is 65533.
  const gid_t another = group == 65534 ? 65533 : 65534;
  const std::string other = folder_ + "/other.service";
  // This mark would be read if opened by its own name, so the case that links to it is refused for
  // the link alone.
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
      {"another group", [&](const std::string& path) { MakeFile(path, 7, 0644, 65534, another); },
       "has group gid " + std::to_string(another) + ", not the folder's (gid " +
           std::to_string(group) + ")"},
      {"writable by others", [&](const std::string& path) { MakeFile(path, 7, 0646, 0, group); },
       "is writable by other accounts"},
      {"the bound",
       [&](const std::string& path) { MakeFile(path, kToolFileBound, 0644, 0, group); }, ""},
      {"a member's", [&](const std::string& path) { MakeFile(path, 7, 0644, 65534, group); }, ""},
  };
  // The cases share one path, so each must clear it before the next plants there. remove() takes
  // an empty folder as well as a file, and removes a link rather than its target.
  for (const auto& c : cases) {
    const std::string path = folder_ + "/app.service";
    c.plant(path);
    const errors::Result<std::string> read = ReadMark(path);
    if (c.fault.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error().text;
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      // Comparing with the size on disk shows that a file of exactly kToolFileBound bytes is not
      // cut short.
      EXPECT_EQ(read.ok() ? read.value().size() : 0, static_cast<size_t>(st.st_size)) << c.name;
    } else {
      EXPECT_EQ(read.ok() ? "read" : read.error().text,
                "mark " + path + ": the file " + c.fault + "; as root, remove it: rm -- " + path)
          << c.name;
    }
    ASSERT_EQ(remove(path.c_str()), 0) << c.name;
  }
  // The last case has been removed, so nothing is at the path; the error number lets a caller tell
  // a missing mark from a refused one.
  const errors::Result<std::string> missing = ReadMark(folder_ + "/app.service");
  EXPECT_EQ(missing.ok() ? 0 : missing.error().number, ENOENT);
}

}  // namespace
}  // namespace cgroup
