#pragma once

#include <string>

namespace zqtest {

// The what() text of the Exception that `function` throws, or "<no exception>".
template <typename Exception, typename Function>
std::string TextOf(Function function) {
  try {
    function();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace zqtest
