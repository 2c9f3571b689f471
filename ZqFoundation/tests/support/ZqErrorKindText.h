#pragma once

#include <zqf/error/ZqException.h>

#include <string>

// The kind name (ZqErrorKindName) of the ZqException that `function` throws, or
// "<no exception>"; other exceptions pass.
template <typename Function>
std::string ZqErrorKindText(Function function) {
  try {
    function();
  } catch (const ZqException& e) {
    return ZqErrorKindName(e.GetKind());
  }
  return "<no exception>";
}
