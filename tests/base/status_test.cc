/*
 * Checks that a Status holds either success or a message with an optional system error code, that
 * FromErrno reads errno when called, and that Result holds either a value or a failing Status.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

namespace vorn {
namespace {

// A default Status is OK, with no code and an empty message.
TEST(StatusTest, OkAndErrorsCarryTheirReason) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok.code());
  EXPECT_EQ(ok.message(), "");

  // The system's own text of the code (glibc: "Address already in use").
  const std::string in_use = std::make_error_code(std::errc::address_in_use).message();
  // With a code, ToString appends the code's system text in parentheses after the message.
  const struct {
    Status status;
    std::error_code code;
    std::string text;
  } cases[] = {
      {Status::Error("bad input"), {}, "bad input"},
      {Status::Error("Cannot bind x", std::make_error_code(std::errc::address_in_use)),
       std::make_error_code(std::errc::address_in_use), "Cannot bind x (" + in_use + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.code(), c.code);
    EXPECT_EQ(c.status.ToString(), c.text);
  }
}

TEST(StatusTest, FromErrnoTakesTheCurrentError) {
  // errno is set just before the call because FromErrno reads it at call time.
  errno = ENOENT;
  const Status status = Status::FromErrno("Cannot open f");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(status.message(), "Cannot open f");
}

TEST(ResultTest, HoldsAValueOrTheError) {
  // A move-only type shows that value() can be moved out of an rvalue Result.
  Result<std::unique_ptr<int>> value = std::make_unique<int>(7);
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value.status().ok());
  EXPECT_EQ(*value.value(), 7);
  std::unique_ptr<int> taken = std::move(value).value();
  EXPECT_EQ(*taken, 7);

  Result<std::unique_ptr<int>> error =
      Status::Error("no", std::make_error_code(std::errc::io_error));
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.status().code(), std::errc::io_error);
  // On an error, value() throws std::bad_variant_access.
  EXPECT_THROW(error.value(), std::bad_variant_access);
}

TEST(ResultTest, AnOkStatusCannotStandForAMissingValue) {
  // Even built from an OK Status, the Result reports not ok, so it is never ok without a value.
  Result<std::string> result = Status();
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.status().ok());
}

}  // namespace
}  // namespace vorn
