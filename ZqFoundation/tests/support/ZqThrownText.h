#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// What the call threw, as its kind and text ("invalid_argument: ..."), or "(nothing thrown)".
inline std::string ZqThrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
  return "(nothing thrown)";
}
