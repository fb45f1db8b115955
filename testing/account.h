// Test support: the ordinary account that the tool runs as in the end-to-end
// tests (scripts/test makes it, with the project's sudoers drop-in), and the
// rule for tests that cannot run on a host: skipped, with the reason, but
// failed under CI, where the test command sets everything up.
#ifndef TESTING_ACCOUNT_H_
#define TESTING_ACCOUNT_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/subprocess.h"

namespace testing_support {

inline constexpr char kTestAccount[] = "orvanetest";

// Why the tool cannot be run as the test account through the real sudo here
// (not root, no sudo, no account), or nothing.
std::optional<std::string> TestAccountUnavailable();

// The test account's ids; valid once TestAccountUnavailable() says nothing.
Account TestAccount();

// The name of the account the tests run as, as the tool names it in its
// advice ("<account>" when it has none).
std::string RunningAccountName();

// Whether the tests run under CI (CI=true).
bool UnderCI();

}  // namespace testing_support

// Ends the test when `why` holds a reason: skipped, or failed under CI.
#define SKIP_OR_FAIL_UNDER_CI(why)                         \
  do {                                                     \
    if (const std::optional<std::string> reason = (why)) { \
      if (testing_support::UnderCI()) FAIL() << *reason;   \
      GTEST_SKIP() << *reason;                             \
    }                                                      \
  } while (0)

#endif  // TESTING_ACCOUNT_H_
