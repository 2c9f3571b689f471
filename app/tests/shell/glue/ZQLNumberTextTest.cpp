/*
 * Runs one table of texts through both ways of reading a number: Leading takes the number a text
 * starts with, Whole accepts it only if nothing but spaces is left over. An empty optional means
 * that no number was read.
 */
#include <shell/glue/ZQLNumberText.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  std::string text;
  std::optional<double> leading;
  std::optional<double> whole;
};

TEST(ZQLNumberTextTest, ReadsDecimalNumbersOnly) {
  // "0x10" shows that hexadecimal is not understood: Leading reads the 0 and stops at the x, and
  // Whole refuses the rest. "1e400" lies beyond the range of a double and is refused instead of
  // becoming infinity, just as the spelled-out infinities are.
  const Case cases[] = {
      {.text = "20.5", .leading = 20.5, .whole = 20.5},
      {.text = "  -3 ", .leading = -3.0, .whole = -3.0},
      {.text = "+4", .leading = 4.0, .whole = 4.0},
      {.text = ".5", .leading = 0.5, .whole = 0.5},
      {.text = "3e2", .leading = 300.0, .whole = 300.0},
      {.text = "12 m", .leading = 12.0, .whole = std::nullopt},
      {.text = "0x10", .leading = 0.0, .whole = std::nullopt},
      {.text = "nan", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "inf", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "-inf", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "infinity", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "1e400", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "-1e400", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "abc", .leading = std::nullopt, .whole = std::nullopt},
      {.text = "+-1", .leading = std::nullopt, .whole = std::nullopt},
  };
  for (const Case& c : cases) {
    // The text is printed in quotes so that the empty case and surrounding spaces can be told
    // apart in a failure.
    EXPECT_EQ(ZQLNumberText::Leading(c.text), c.leading) << "\"" << c.text << "\"";
    EXPECT_EQ(ZQLNumberText::Whole(c.text), c.whole) << "\"" << c.text << "\"";
  }
}

}  // namespace
