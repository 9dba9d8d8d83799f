/*
 * Pins down how errors are built, worded and matched: the tests construct errors, then check
 * message text, collected causes and what Is finds in them. Errorf and Join nest errors inside
 * others, and Is has to reach a sentinel or an errno code through those layers. Two file-level
 * sentinels carry the same text, so matching by text instead of identity would fail here. The
 * tests change no shared state and can run in any order.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platterly::base {
namespace {

const Error ErrStalled = Error::Sentinel("the adapter stopped answering");
const Error ErrOther = Error::Sentinel("the adapter stopped answering");  // same text, other identity

TEST(ErrorTest, IdentityThroughWrapping) {
  Error wrapped = Errorf("disk {}: {}", "sdb", Errorf("reading sector {}: {}", 7, ErrStalled));
  EXPECT_EQ(wrapped.Message(), "disk sdb: reading sector 7: the adapter stopped answering");
  EXPECT_TRUE(Is(wrapped, ErrStalled));
  EXPECT_FALSE(Is(wrapped, ErrOther));
  Error copy = ErrStalled;  // copies share the identity
  EXPECT_TRUE(Is(copy, ErrStalled));
  EXPECT_TRUE(Is(ErrStalled, copy));
  // A plain error with the same text is not the sentinel.
  EXPECT_FALSE(Is(Error("the adapter stopped answering"), ErrStalled));
  // A non-sentinel error is found only as itself.
  Error plain("plain");
  EXPECT_TRUE(Is(Errorf("ctx: {}", plain), plain));
  EXPECT_FALSE(Is(Errorf("ctx: {}", Error("plain")), plain));
}

TEST(ErrorTest, ErrorfCollectsEveryErrorArgument) {
  Error a = PathError("open", "/dev/sdb", EACCES);
  // Only the two error arguments become causes; the plain 3 is just formatted, so the count below
  // is 2. Is must then search both branches: the errno sits in the first, the sentinel in the
  // second.
  Error e = Errorf("{} and {} ({} tries)", a, ErrStalled, 3);
  EXPECT_EQ(e.Causes().size(), 2u);
  EXPECT_TRUE(Is(e, ErrStalled));
  EXPECT_TRUE(Is(e, std::errc::permission_denied));
  EXPECT_EQ(Errorf("no causes {}", 1).Causes().size(), 0u);
}

TEST(ErrorTest, JoinKeepsAllCauses) {
  // The first member has neither sentinel nor code, so a search that stopped at the first cause
  // would miss both.
  Error j = Join({Error("first"), Errorf("second: {}", ErrStalled), SystemError(EIO, "read")});
  EXPECT_EQ(j.Message(), "first\nsecond: the adapter stopped answering\nread: input/output error");
  EXPECT_TRUE(Is(j, ErrStalled));
  EXPECT_TRUE(Is(j, std::errc::io_error));
  EXPECT_FALSE(Is(j, std::errc::permission_denied));
}

TEST(ErrorTest, SystemErrorsReadLikeGo) {
  struct Case {
    int errnum;
    const char* want;
  };
  const Case cases[] = {
      {EACCES, "open /dev/sdb: permission denied"},
      {ENOENT, "open /dev/sdb: no such file or directory"},
      {EBUSY, "open /dev/sdb: device or resource busy"},
      {ENODATA, "open /dev/sdb: no data available"},
  };
  for (const Case& c : cases) {
    Error e = PathError("open", "/dev/sdb", c.errnum);
    EXPECT_EQ(e.Message(), c.want);
    // Equality of error codes needs value and category to match; the same number in the system
    // category would compare unequal.
    EXPECT_EQ(e.Code(), std::error_code(c.errnum, std::generic_category()));
  }
  Error wrapped = Errorf("smart: {}", SystemError(EPERM, "ioctl SG_IO"));
  EXPECT_EQ(wrapped.Message(), "smart: ioctl SG_IO: operation not permitted");
  EXPECT_TRUE(Is(wrapped, std::errc::operation_not_permitted));
  EXPECT_EQ(wrapped.FindCode(), std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_FALSE(Error("x").FindCode());
}

TEST(ErrorTest, OptionalAndResultHelpers) {
  // An empty optional matches nothing, so a caller can hand over a run's err without testing it
  // first.
  std::optional<Error> none;
  EXPECT_FALSE(Is(none, ErrStalled));
  std::optional<Error> some = Errorf("x: {}", ErrStalled);
  EXPECT_TRUE(Is(some, ErrStalled));
  Result<int> r = Fail(ErrStalled);
  EXPECT_TRUE(Is(r.error(), ErrStalled));
  EXPECT_TRUE(Ok().has_value());
  EXPECT_EQ(fmt::format("[{}]", ErrStalled), "[the adapter stopped answering]");
}

}  // namespace
}  // namespace platterly::base
