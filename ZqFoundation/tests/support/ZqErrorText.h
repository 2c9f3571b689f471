#pragma once

#include <string>

// The text of the Exception that `function` throws, or "<no exception>"; other exceptions pass.
template <typename Exception, typename Function>
std::string ZqErrorText(Function function) {
  try {
    function();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no exception>";
}
