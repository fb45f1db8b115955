#include "util/errors/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace errors {
namespace {

TEST(Status, OkMeansSuccessAsResultDoes) {
  const Status success;
  const Status failure = Error{"exit status 3"};
  EXPECT_TRUE(success.ok());
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().text, "exit status 3");

  const Result<int> value = 7;
  const Result<int> missing = Error{"EOF"};
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "EOF");
}

TEST(Status, TheErrorOfASuccessIsACheckedMistake) {
  const Status success;
  EXPECT_THROW((void)success.error(), std::bad_optional_access);
  const Result<int> value = 7;
  EXPECT_THROW((void)value.error(), std::bad_variant_access);
}

}  // namespace
}  // namespace errors
