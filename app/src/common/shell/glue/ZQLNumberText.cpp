/*
 * Reads decimal numbers from text without regard to the locale. Leading and Whole share one parser
 * and differ in what they allow after the number; failure gives an empty optional.
 */
#include <shell/glue/ZQLNumberText.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The number at the start of [begin, end) and where it ends.
std::optional<double> Parse(const char* begin, const char* end, const char** stop) {
  while (begin < end && IsBlank(*begin)) ++begin;
  // from_chars takes no plus sign.
  if (begin + 1 < end && *begin == '+' && *(begin + 1) != '-' && *(begin + 1) != '+') ++begin;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which are refused here.
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  *stop = result.ptr;
  return value;
}

}  // namespace

std::optional<double> ZQLNumberText::Leading(std::string_view text) {
  const char* stop = nullptr;
  // What follows is ignored: "12.5 dB" gives 12.5.
  return Parse(text.data(), text.data() + text.size(), &stop);
}

std::optional<double> ZQLNumberText::Whole(std::string_view text) {
  const char* end = text.data() + text.size();
  const char* stop = nullptr;
  const std::optional<double> value = Parse(text.data(), end, &stop);
  if (!value) return std::nullopt;
  while (stop < end && IsBlank(*stop)) ++stop;
  // Only blanks may follow: "12.5 " passes, "12.5 dB" does not.
  return stop == end ? value : std::nullopt;
}
