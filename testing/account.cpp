// The test account is looked up by name each time: tests run after the
// set-up that makes it.
#include "testing/account.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

std::optional<std::string> TestAccountUnavailable() {
  if (::geteuid() != 0) return std::string("the tests must run as root to act as the test account");
  if (::access("/usr/bin/sudo", X_OK) != 0) return std::string("sudo is not installed");
  if (::getpwnam(kTestAccount) == nullptr) {
    return std::string("the account ") + kTestAccount + " does not exist (scripts/test makes it)";
  }
  return std::nullopt;
}

Account TestAccount() { return *AccountNamed(kTestAccount); }

std::string RunningAccountName() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_name : "<account>";
}

bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace testing_support
