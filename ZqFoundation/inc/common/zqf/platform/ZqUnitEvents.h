#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

// What the hardware layer of a handheld unit reports about itself. The values are the unit's
// own: the platform layer passes them on unchanged.
namespace zqf {

// How severe a system event or an error of the unit is: 1 information, 2 warning, 3 error.
enum class EventSeverity : int32_t {};

// The short title of an error of the unit: a zero-terminated text in a 30-byte field, passed by
// value. A longer text is cut to 29 characters.
struct SystemErrorTitle {
  std::array<char, 30> text{};

  SystemErrorTitle() = default;
  SystemErrorTitle(std::string_view title) {  // NOLINT: titles are written as texts
    std::copy_n(title.begin(), std::min(title.size(), text.size() - 1), text.begin());
  }
  std::string_view View() const { return {text.data(), std::string_view(text.data()).size()}; }
  bool operator==(const SystemErrorTitle& other) const { return View() == other.View(); }
};

}  // namespace zqf
