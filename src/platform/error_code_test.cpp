/*
 * Pins down the numbers, the texts and the errno mapping behind WinError. The tests call
 * FormatWinError, FromErrno and FromErrorCode directly, share no state and can run in any order.
 * One test fixes numeric values, one the texts, and the other two the way from an errno or a
 * std::error_code to a WinError.
 */
#include "platform/error_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <set>

namespace platform {
namespace error_code_test {

TEST(WinErrorTest, ValuesAreTheWin32Ones) {
  // Traces and protocol fields carry these numbers: they must not drift.
  EXPECT_EQ(static_cast<uint32_t>(WinError::FileNotFound), 2u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::AccessDenied), 5u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::HandleEof), 38u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::NetnameDeleted), 64u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::SemTimeout), 121u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::AlreadyExists), 183u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::OperationAborted), 995u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::ConnectionRefused), 1225u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::ConnectionAborted), 1236u);
  EXPECT_EQ(static_cast<uint32_t>(WinError::Timeout), 1460u);
}

TEST(WinErrorTest, FormatGivesDistinctTextsAndNamesUnknownValues) {
  const WinError named[] = {WinError::Success, WinError::FileNotFound, WinError::AccessDenied,
                            WinError::BrokenPipe, WinError::OperationAborted, WinError::Timeout,
                            WinError::NetnameDeleted, WinError::ConnectionRefused};
  // The set drops duplicates, so its size matches the array's length only when the eight texts all
  // differ. Two values sharing one text would give 7.
  std::set<std::string> texts;
  for (WinError e : named) texts.insert(FormatWinError(e));
  EXPECT_EQ(texts.size(), std::size(named));
  EXPECT_EQ(FormatWinError(WinError::AccessDenied), "Access is denied.");
  // No enumerator has the value 4242. The cast is still valid because the enum has the fixed
  // underlying type uint32_t.
  EXPECT_EQ(FormatWinError(static_cast<WinError>(4242)), "Unknown error 4242.");
}

// The table also holds a merge and a fall-back: EACCES and EPERM both end in AccessDenied, and
// EDOM, which has no counterpart, gives GenFailure.
TEST(WinErrorTest, FromErrnoMapsCommonErrors) {
  struct Case {
    int err;
    WinError expected;
  } const cases[] = {
      {0, WinError::Success},
      {ENOENT, WinError::FileNotFound},
      {ENOTDIR, WinError::PathNotFound},
      {EACCES, WinError::AccessDenied},
      {EPERM, WinError::AccessDenied},
      {EBADF, WinError::InvalidHandle},
      {ENOMEM, WinError::NotEnoughMemory},
      {EEXIST, WinError::FileExists},
      {EINVAL, WinError::InvalidParameter},
      {EPIPE, WinError::BrokenPipe},
      {ECANCELED, WinError::OperationAborted},
      {EINPROGRESS, WinError::IoPending},
      {ETIMEDOUT, WinError::Timeout},
      {ECONNREFUSED, WinError::ConnectionRefused},
      {ECONNABORTED, WinError::ConnectionAborted},
      {ECONNRESET, WinError::NetnameDeleted},
      {ENOSPC, WinError::DiskFull},
      {EDOM, WinError::GenFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(FromErrno(c.err), c.expected) << "errno " << c.err;
}

TEST(WinErrorTest, FromErrorCodeUsesTheErrnoCondition) {
  EXPECT_EQ(FromErrorCode({}), WinError::Success);
  EXPECT_EQ(FromErrorCode(std::error_code(ENOENT, std::system_category())),
            WinError::FileNotFound);
  EXPECT_EQ(FromErrorCode(std::make_error_code(std::errc::connection_refused)),
            WinError::ConnectionRefused);
  // A future_errc lives in its own category and its condition is not an errno, so its number must
  // not be looked up as one.
  EXPECT_EQ(FromErrorCode(std::make_error_code(std::future_errc::broken_promise)),
            WinError::GenFailure);
}

}  // namespace
}  // namespace platform
