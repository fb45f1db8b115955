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

// A run that goes on after a failed step reports that step's error, with the
// bytes of every failed step in the order they ran.
TEST(WithLaterRelay, KeepsTheFirstErrorAndEveryRelayInOrder) {
  const Status first = Error{.text = "exit status 1", .relayed = "rm: busy\n"};
  const Status later = Error{.text = "exit status 2", .relayed = "reload: failed\n"};
  const Status both = WithLaterRelay(first, later);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().text, "exit status 1");
  EXPECT_EQ(both.error().relayed, "rm: busy\nreload: failed\n");
  EXPECT_EQ(WithLaterRelay(first, Status()).error().relayed, "rm: busy\n");
  EXPECT_TRUE(WithLaterRelay(Status(), later).ok());
}

}  // namespace
}  // namespace errors
