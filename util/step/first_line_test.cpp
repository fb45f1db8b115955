/*
 * Runs small shell scripts through FirstLineOf and checks the kept line, the success flag and the
 * text of a failed start.
 */
#include "util/step/first_line.h"

#include <gtest/gtest.h>

#include <string>

namespace step {
namespace {

TEST(FirstLineOf, TheFirstLineAndHowItEnded) {
  struct Case {
    std::string script;
    ErrorsTo errors_to;
    std::string first_line;
    bool succeeded;
  };
  // The 100000 bytes hold no newline, so the line is cut at 4096; success still needs the rest
  // drained, since closing the pipe early would end tr by SIGPIPE.
  const Case cases[] = {
      {"printf 'one\\ntwo\\n'", ErrorsTo::kNull, "one", true},
      {"printf 'no newline'; exit 3", ErrorsTo::kNull, "no newline", false},
      {"echo said >&2; echo out", ErrorsTo::kNull, "out", true},
      {"echo said >&2; echo out", ErrorsTo::kOutput, "said", true},
      {"head -c 100000 /dev/zero | tr '\\0' x", ErrorsTo::kNull, std::string(kFirstLineLimit, 'x'),
       true},
      {"", ErrorsTo::kNull, "", true},
  };
  for (const Case& c : cases) {
    const errors::Result<Said> said =
        FirstLineOf({"/bin/sh", "-c", c.script}, Lookup::kAsNamed, c.errors_to);
    // Even the script that exits with 3 passes here: a nonzero status clears only `succeeded`.
    ASSERT_TRUE(said.ok()) << said.error().text;
    EXPECT_EQ(said.value().first_line, c.first_line) << c.script;
    EXPECT_EQ(said.value().succeeded, c.succeeded) << c.script;
  }
  const errors::Result<Said> found =
      FirstLineOf({"sh", "-c", "echo found"}, Lookup::kInPath, ErrorsTo::kNull);
  ASSERT_TRUE(found.ok()) << found.error().text;
  EXPECT_EQ(found.value().first_line, "found");
  // A failed exec comes back as the spawn's own error, not as a child's exit status.
  const errors::Result<Said> missing =
      FirstLineOf({"/nonexistent/program"}, Lookup::kAsNamed, ErrorsTo::kNull);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "cannot start /nonexistent/program: no such file or directory");
}

}  // namespace
}  // namespace step
