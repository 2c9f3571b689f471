#pragma once

// Figures read from the output of the tools a benchmark runs beside the code it measures (wrk,
// openssl s_time), by plain search: std::regex compiled at -O3 took these benchmarks more compile
// time than the rest of their code.
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

struct ToolFigure {
  std::string number;  // digits and dots, as the tool wrote them
  std::string unit;    // the unit that followed the number, if one was asked for
};

// The run of digits and dots that starts at `at`.
inline std::string_view DecimalAt(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
    ++end;
  }
  return text.substr(at, end - at);
}

// The first number in `text` that follows `label` and at least one blank and, when `units` is
// not empty, is followed by one of them (tried in their order), as the regular expression
// "<label>\s+([0-9.]+)(<unit>|...)" would find it.
inline std::optional<ToolFigure> FigureAfter(std::string_view text, std::string_view label,
                                             std::initializer_list<std::string_view> units = {}) {
  for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    std::size_t start = at + label.size();
    std::size_t blank = start;
    while (blank < text.size() && std::isspace(static_cast<unsigned char>(text[blank])) != 0) {
      ++blank;
    }
    if (blank == start) continue;
    const std::string_view number = DecimalAt(text, blank);
    if (number.empty()) continue;
    if (units.size() == 0) return ToolFigure{std::string(number), ""};
    const std::string_view rest = text.substr(blank + number.size());
    for (const std::string_view unit : units) {
      if (rest.substr(0, unit.size()) == unit) return ToolFigure{std::string(number), std::string(unit)};
    }
  }
  return std::nullopt;
}
