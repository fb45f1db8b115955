// Each case names a way a pid file goes wrong: a path that does not open, a
// first line that does not end, or one that names no process.
#include "testing/pid_file_cases.h"

#include <unistd.h>

#include <filesystem>

namespace testing_support {

std::vector<PidFileCase> BadPidFiles(const TempDir& dir) {
  const std::string pid = std::to_string(::getpid());
  const std::string& d = dir.path();
  std::filesystem::create_directory(d + "/adir");
  const std::string too_long = "read pid file faild: first line longer than 65536 bytes";
  const std::string digits(65535, '7');
  // A pid file replaced by a link to a file the account cannot write.
  const std::string escapes_link = d + "/escapes-link";
  std::filesystem::create_symlink(d + "/escapes", escapes_link);
  return {
      {"", "open pid file faild: open : no such file or directory"},
      {d + "/missing", "open pid file faild: open " + d + "/missing: no such file or directory"},
      {std::string("/etc\0/passwd", 12),
       "open pid file faild: open " + std::string("/etc\0/passwd", 12) + ": invalid argument"},
      {d + "/adir", "read pid file faild: read " + d + "/adir: is a directory"},
      {dir.Write("empty", ""), "read pid file faild: EOF"},
      {dir.Write("noline", pid), "read pid file faild: EOF"},
      {"/dev/zero", too_long},
      {dir.Write("mebibyte", std::string(size_t{1} << 20, '5')), too_long},
      {dir.Write("over", std::string(65536, '5') + "\n"), too_long},
      // The longest first line that is read: its status query fails with
      // "file name too long", which leaves the conversion to judge it.
      {dir.Write("longest", digits + "\n"),
       "pid is not valid: ParseDecimal: parsing \"" + digits + "\": value out of range"},
      {dir.Write("blank", "\n" + pid + "\n"),
       R"(pid is not valid: ParseDecimal: parsing "": invalid syntax)"},
      {dir.Write("self", "self\n"),
       R"(pid is not valid: ParseDecimal: parsing "self": invalid syntax)"},
      {dir.Write("notdir", "self/stat/x\n"),
       R"(pid is not valid: ParseDecimal: parsing "self/stat/x": invalid syntax)"},
      {dir.Write("plus", "+" + pid + "\n"),
       "pid is not valid: stat /proc/+" + pid + ": no such file or directory"},
      {dir.Write("zero", "0" + pid + "\n"),
       "pid is not valid: stat /proc/0" + pid + ": no such file or directory"},
      {dir.Write("lead", " " + pid + "\n"),
       "pid is not valid: stat /proc/ " + pid + ": no such file or directory"},
      {dir.Write("trail", pid + " \n"),
       "pid is not valid: stat /proc/" + pid + " : no such file or directory"},
      {dir.Write("minus", "-1\n"), "pid is not valid: stat /proc/-1: no such file or directory"},
      // The line is shown escaped, ordinary text as it is.
      {dir.Write("cr", pid + "\r\n"),
       "pid is not valid: stat /proc/" + pid + "\\r: no such file or directory"},
      {dir.Write("escapes", "\x1b[2J\x1b]0;title\x07\x1b[31mred\n"),
       R"(pid is not valid: stat /proc/\x1b[2J\x1b]0;title\a\x1b[31mred: no such file or directory)"},
      {escapes_link,
       R"(pid is not valid: stat /proc/\x1b[2J\x1b]0;title\a\x1b[31mred: no such file or directory)"},
      {dir.Write("del", "4\x7f\n"),
       R"(pid is not valid: stat /proc/4\x7f: no such file or directory)"},
      {dir.Write("bytes", "4\xff\xc3\xa9\n"),
       "pid is not valid: stat /proc/4\\xff\xc3\xa9: no such file or directory"},
      {dir.Write("quoted", "\"4\\x1b\"\n"),
       R"(pid is not valid: stat /proc/\"4\\x1b\": no such file or directory)"},
      {dir.Write("nul", std::string("1\0\xff\n", 4)),
       R"(pid is not valid: ParseDecimal: parsing "1\x00\xff": invalid syntax)"},
      {dir.Write("huge", "99999999999999999999\n"),
       "pid is not valid: stat /proc/99999999999999999999: no such file or directory"},
  };
}

}  // namespace testing_support
