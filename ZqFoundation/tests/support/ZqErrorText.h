#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

// What a call throws, in the form a test compares. Each helper runs the call once and catches
// only the exception type it names (std::exception where it names none): any other exception
// passes and fails the test. A call that returns gives the `nothing` marker, whose spelling
// each test keeps: kZqNoException unless the helper says otherwise.

inline constexpr const char* kZqNoException = "<no exception>";
inline constexpr const char* kZqNothingThrown = "(nothing thrown)";

// `describe` of the Exception that `call` throws, or `nothing` when it returns: the form the
// others are made of, for a test that compares more than the text (an error code, a kind).
template <typename Exception, typename Call, typename Describe>
std::invoke_result_t<Describe&, const Exception&> ZqDescribeThrown(
    Call&& call, Describe describe, std::invoke_result_t<Describe&, const Exception&> nothing) {
  try {
    std::forward<Call>(call)();
  } catch (const Exception& e) {
    return describe(e);
  }
  return nothing;
}

// what() of the Exception that `call` throws, or `nothing`.
template <typename Exception = std::exception, typename Call>
std::string ZqErrorText(Call&& call, const std::string& nothing = kZqNoException) {
  return ZqDescribeThrown<Exception>(
      std::forward<Call>(call), [](const Exception& e) { return std::string(e.what()); }, nothing);
}

// What the call threw as its type and text: "invalid_argument: ...", "out_of_range: ...",
// "runtime_error: ..." (ZqException included), "exception: ..." for any other std::exception;
// `nothing` (by default "(nothing thrown)") when it returns.
inline std::string ZqThrownText(const std::function<void()>& call, const std::string& nothing = kZqNothingThrown) {
  return ZqDescribeThrown<std::exception>(
      call,
      [](const std::exception& e) {
        const char* type = dynamic_cast<const std::invalid_argument*>(&e) ? "invalid_argument"
                           : dynamic_cast<const std::out_of_range*>(&e)   ? "out_of_range"
                           : dynamic_cast<const std::runtime_error*>(&e)  ? "runtime_error"
                                                                          : "exception";
        return std::string(type) + ": " + e.what();
      },
      nothing);
}

// The kinds of ZqException, where the foundation's headers are on the include path; a test that
// calls these links zqf/error.
#if __has_include(<zqf/error/ZqException.h>)
#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>

// The kind of the ZqException that `call` throws; none when it returns.
template <typename Call>
std::optional<ZqErrorKind> ZqErrorKindOf(Call&& call) {
  return ZqDescribeThrown<ZqException>(
      std::forward<Call>(call), [](const ZqException& e) { return std::optional<ZqErrorKind>(e.GetKind()); },
      std::nullopt);
}

// The name of that kind (ZqErrorKindName), or `nothing`.
template <typename Call>
std::string ZqErrorKindText(Call&& call, const std::string& nothing = kZqNoException) {
  return ZqDescribeThrown<ZqException>(
      std::forward<Call>(call), [](const ZqException& e) { return std::string(ZqErrorKindName(e.GetKind())); },
      nothing);
}
#endif
