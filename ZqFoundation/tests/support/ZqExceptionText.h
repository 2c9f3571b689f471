#pragma once

#include "support/ZqErrorText.h"

#include <exception>
#include <string>

namespace zqtest {

// The what() text of the std::exception that the action throws, or "<no exception>".
template <typename Action>
std::string ExceptionTextOf(Action action) {
  return ZqErrorText<std::exception>(action);
}

}  // namespace zqtest
