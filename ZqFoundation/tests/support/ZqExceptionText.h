#pragma once

#include <exception>
#include <functional>
#include <string>

namespace zqtest {

// The what() text of the std::exception that the action throws, or "no exception".
inline std::string ExceptionTextOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace zqtest
