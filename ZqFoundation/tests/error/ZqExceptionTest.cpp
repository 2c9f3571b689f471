/*
 * Checks that an exception carries its text, an error kind and the stack of the place that made
 * it, and that all three survive copying. ThrowFromNamedFunction gives the traces a name to look
 * for. The kind comes from the constructor, with Internal as the default, or from an errno value
 * through ZqErrorKindFromErrno. ZqThrowErrno joins the two by throwing with the mapped kind.
 */
#include <zqf/error/ZqException.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

// Outside the anonymous namespace so that the name is exported and resolves in traces.
__attribute__((noinline)) void ThrowFromNamedFunction() { throw ZqException(std::string("Not opened")); }

namespace {

TEST(ZqExceptionTest, CarriesItsTextAndWhereItWasMade) {
  // Caught as std::runtime_error to show that handlers for the standard type receive it too.
  try {
    ThrowFromNamedFunction();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Not opened");
    // The pointer form of the cast gives null for another type instead of throwing, so the next
    // line can report it.
    const auto* zqError = dynamic_cast<const ZqException*>(&error);
    ASSERT_NE(zqError, nullptr);
    const std::string trace = zqError->GetStackTrace().AsString();
    EXPECT_NE(trace.find("ThrowFromNamedFunction()"), std::string::npos) << trace;
  }
  EXPECT_STREQ(ZqException("Interface not found").what(), "Interface not found");
}

TEST(ZqExceptionTest, CopiesKeepTheTraceOfWhereItWasMade) {
  std::exception_ptr thrown;
  try {
    ThrowFromNamedFunction();
  } catch (...) {
    // The exception_ptr keeps the exception alive after the handler ends, so it can be thrown
    // again away from where it was made.
    thrown = std::current_exception();
  }
  ASSERT_TRUE(thrown);
  try {
    std::rethrow_exception(thrown);
  } catch (const ZqException& caught) {
    const ZqException copy = caught;
    EXPECT_STREQ(copy.what(), "Not opened");
    EXPECT_EQ(copy.GetKind(), ZqErrorKind::Internal);
    const std::string trace = copy.GetStackTrace().AsString();
    // The trace must still name the function that first threw, not the place of the rethrow or the
    // copy.
    EXPECT_NE(trace.find("ThrowFromNamedFunction()"), std::string::npos) << trace;
    EXPECT_EQ(trace, caught.GetStackTrace().AsString());
  }
}

TEST(ZqErrorKindTest, MapsErrnoValuesToKinds) {
  struct Case {
    int errnoValue;
    const char* name;
    ZqErrorKind expected;
  };
  // On Linux EAGAIN and EWOULDBLOCK are one number, and so are ENOTSUP and EOPNOTSUPP. Both names
  // can stand in this table, but as case labels of one switch they would not compile. Io takes the
  // errors that fit no narrower kind here, such as ENOTEMPTY, and also 0, which is no error
  // number.
  const Case cases[] = {
      {ENOENT, "ENOENT", ZqErrorKind::NotFound},
      {ENOTDIR, "ENOTDIR", ZqErrorKind::NotFound},
      {ENODEV, "ENODEV", ZqErrorKind::NotFound},
      {ENXIO, "ENXIO", ZqErrorKind::NotFound},
      {ESRCH, "ESRCH", ZqErrorKind::NotFound},
      {EACCES, "EACCES", ZqErrorKind::PermissionDenied},
      {EPERM, "EPERM", ZqErrorKind::PermissionDenied},
      {EROFS, "EROFS", ZqErrorKind::PermissionDenied},
      {EEXIST, "EEXIST", ZqErrorKind::AlreadyExists},
      {EINVAL, "EINVAL", ZqErrorKind::InvalidInput},
      {EISDIR, "EISDIR", ZqErrorKind::InvalidInput},
      {ENAMETOOLONG, "ENAMETOOLONG", ZqErrorKind::InvalidInput},
      {ERANGE, "ERANGE", ZqErrorKind::InvalidInput},
      {EAGAIN, "EAGAIN", ZqErrorKind::Unavailable},
      {EWOULDBLOCK, "EWOULDBLOCK", ZqErrorKind::Unavailable},
      {EBUSY, "EBUSY", ZqErrorKind::Unavailable},
      {EINTR, "EINTR", ZqErrorKind::Unavailable},
      {ETIMEDOUT, "ETIMEDOUT", ZqErrorKind::Unavailable},
      {ECONNREFUSED, "ECONNREFUSED", ZqErrorKind::Unavailable},
      {ECONNRESET, "ECONNRESET", ZqErrorKind::Unavailable},
      {ECONNABORTED, "ECONNABORTED", ZqErrorKind::Unavailable},
      {ENETDOWN, "ENETDOWN", ZqErrorKind::Unavailable},
      {ENETUNREACH, "ENETUNREACH", ZqErrorKind::Unavailable},
      {EHOSTUNREACH, "EHOSTUNREACH", ZqErrorKind::Unavailable},
      {EMFILE, "EMFILE", ZqErrorKind::Unavailable},
      {ENFILE, "ENFILE", ZqErrorKind::Unavailable},
      {ENOTSUP, "ENOTSUP", ZqErrorKind::Unsupported},
      {EOPNOTSUPP, "EOPNOTSUPP", ZqErrorKind::Unsupported},
      {ENOSYS, "ENOSYS", ZqErrorKind::Unsupported},
      {EAFNOSUPPORT, "EAFNOSUPPORT", ZqErrorKind::Unsupported},
      {EPROTONOSUPPORT, "EPROTONOSUPPORT", ZqErrorKind::Unsupported},
      {EIO, "EIO", ZqErrorKind::Io},
      {ENOSPC, "ENOSPC", ZqErrorKind::Io},
      {EDQUOT, "EDQUOT", ZqErrorKind::Io},
      {EPIPE, "EPIPE", ZqErrorKind::Io},
      {ENOTEMPTY, "ENOTEMPTY", ZqErrorKind::Io},
      {0, "0", ZqErrorKind::Io},
  };
  for (const Case& c : cases) {
    // Compares the kinds by name so that a failure prints words. This tells kinds apart only while
    // their names differ, which the next test pins down.
    EXPECT_STREQ(ZqErrorKindName(ZqErrorKindFromErrno(c.errnoValue)), ZqErrorKindName(c.expected)) << c.name;
  }
}

TEST(ZqErrorKindTest, NamesEveryKind) {
  struct Case {
    ZqErrorKind kind;
    const char* expected;
  };
  // A value outside the enum, such as 99, gets the name Internal and not a null pointer or an
  // empty text.
  const Case cases[] = {
      {ZqErrorKind::Internal, "Internal"},
      {ZqErrorKind::InvalidInput, "InvalidInput"},
      {ZqErrorKind::NotFound, "NotFound"},
      {ZqErrorKind::AlreadyExists, "AlreadyExists"},
      {ZqErrorKind::PermissionDenied, "PermissionDenied"},
      {ZqErrorKind::Unavailable, "Unavailable"},
      {ZqErrorKind::Unsupported, "Unsupported"},
      {ZqErrorKind::Io, "Io"},
      {static_cast<ZqErrorKind>(99), "Internal"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ZqErrorKindName(c.kind), c.expected) << static_cast<int>(c.kind);
  }
}

TEST(ZqExceptionTest, IsOfKindInternalUnlessGivenOne) {
  // Both the literal and the std::string constructor leave the kind at Internal; the two-argument
  // form takes the kind first.
  EXPECT_EQ(ZqException("No home folder").GetKind(), ZqErrorKind::Internal);
  EXPECT_EQ(ZqException(std::string("No home folder")).GetKind(), ZqErrorKind::Internal);
  const ZqException error(ZqErrorKind::NotFound, "Could not locate $ref url '#/a'");
  EXPECT_EQ(error.GetKind(), ZqErrorKind::NotFound);
  EXPECT_STREQ(error.what(), "Could not locate $ref url '#/a'");
}

TEST(ZqExceptionTest, ThrowErrnoKeepsTheMessageAndTakesTheKindOfTheErrno) {
  // The system's error text is put in by the caller. ZqThrowErrno adds nothing, so what() must
  // equal this message exactly.
  const std::string message = "Got error: '" + std::string(std::strerror(EACCES)) + "', when trying to read '/x'";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqThrowErrno(EACCES, message); }), message);
  EXPECT_EQ(ZqErrorKindText([&] { ZqThrowErrno(EACCES, message); }), "PermissionDenied");
  // An empty message does not affect the kind, which depends on the number passed in.
  EXPECT_EQ(ZqErrorKindText([] { ZqThrowErrno(ENOENT, ""); }), "NotFound");
}

}  // namespace
