#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// Outside the anonymous namespace so that the name is exported and resolves in traces.
__attribute__((noinline)) void ThrowFromNamedFunction() { throw ZqException(std::string("Not opened")); }

namespace {

TEST(ZqExceptionTest, CarriesItsTextAndWhereItWasMade) {
  try {
    ThrowFromNamedFunction();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Not opened");
    const auto* zqError = dynamic_cast<const ZqException*>(&error);
    ASSERT_NE(zqError, nullptr);
    const std::string trace = zqError->GetStackTrace().AsString();
    EXPECT_NE(trace.find("ThrowFromNamedFunction()"), std::string::npos) << trace;
  }
  EXPECT_STREQ(ZqException("Interface not found").what(), "Interface not found");
}

}  // namespace
