/*
 * Feeds byte chunks to a line framer and compares the lines it returns, the bytes it still holds
 * and its overflow flag with tables of expected values. The tables run through one helper that
 * drains the framer after each chunk, as a reader of a stream would. The last test appends without
 * ever taking a line, so there the limit has to act within Append alone.
 */
#include <zqf/gpsd/ZqGpsdLineFramer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kMax = ZqGpsdLineFramer::kMaxLineBytes;

// Appends the chunks one by one, taking every whole line after each.
std::vector<std::string> Lines(ZqGpsdLineFramer& framer, const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    // An empty chunk is appended too, with size 0, and must yield no line.
    framer.Append(chunk.data(), chunk.size());
    while (const auto line = framer.NextLine()) lines.emplace_back(*line);
  }
  return lines;
}

TEST(ZqGpsdLineFramerTest, GivesEachLineOnceWhateverTheChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    // Bytes still waiting after the last whole line: "x\r\nyz" gives "x" and leaves the 2 bytes of
    // "yz".
    std::size_t held;
  };
  const std::vector<Case> cases = {
      {"two in one", {"{\"a\":1}\r\n{\"b\":2}\r\n"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
      {"one in three", {"{\"a\"", ":1}\r", "\n"}, {"{\"a\":1}"}, 0},
      {"delimiter split", {"x\r", "\ny\r", "\n"}, {"x", "y"}, 0},
      {"unfinished tail", {"x\r\nyz"}, {"x"}, 2},
      {"empty lines", {"\r\n\r\n"}, {"", ""}, 0},
      {"lone line feed and return", {"a\nb\rc\r\n"}, {"a\nb\rc"}, 0},
      {"nothing", {""}, {}, 0},
  };
  for (const Case& c : cases) {
    ZqGpsdLineFramer framer;
    EXPECT_EQ(Lines(framer, c.chunks), c.lines) << c.name;
    EXPECT_EQ(framer.Held(), c.held) << c.name;
    EXPECT_FALSE(framer.Overflowed()) << c.name;
  }
}

TEST(ZqGpsdLineFramerTest, ALineOfMoreThan64KiBOverflowsAndNothingMoreIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    bool overflowed;
  };
  // The limit counts the line without its "\r\n": kMax bytes and their delimiter still pass, and
  // one byte more overflows whether or not a line end follows.
  const std::string longest(kMax, 'x');
  const std::vector<Case> cases = {
      {"longest line", {longest + "\r\n"}, {longest}, false},
      {"longest line in pieces", {longest.substr(0, 1000), longest.substr(1000) + "\r", "\n"}, {longest}, false},
      {"one byte more, ended", {"a\r\n" + longest + "y\r\n" + "b\r\n"}, {"a"}, true},
      {"one byte more, unended", {"a\r\n", longest, "y"}, {"a"}, true},
      {"longest line waiting for its line feed", {longest + "\r"}, {}, false},
  };
  for (const Case& c : cases) {
    ZqGpsdLineFramer framer;
    EXPECT_EQ(Lines(framer, c.chunks), c.lines) << c.name;
    EXPECT_EQ(framer.Overflowed(), c.overflowed) << c.name;
    // An overflow lasts: nothing is held any more, yet a well-formed line is refused until Clear.
    if (c.overflowed) {
      EXPECT_EQ(framer.Held(), 0u) << c.name;
      EXPECT_TRUE(Lines(framer, {"next\r\n"}).empty()) << c.name << ": no line after an overflow";
      framer.Clear();
      EXPECT_EQ(Lines(framer, {"next\r\n"}), std::vector<std::string>{"next"}) << c.name << ": Clear starts anew";
    }
  }
}

TEST(ZqGpsdLineFramerTest, AStreamWithoutLineEndsHoldsNoMoreThanTheLimit) {
  ZqGpsdLineFramer framer;
  const std::string chunk(4096, 'z');
  std::size_t appended = 0;
  // The second bound ends the loop even if no overflow comes. With a limit of 64 KiB, 16 chunks
  // fill it exactly and the 17th overflows, at 69632 bytes.
  while (!framer.Overflowed() && appended < 4 * kMax) {
    framer.Append(chunk.data(), chunk.size());
    appended += chunk.size();
    EXPECT_LE(framer.Held(), kMax + chunk.size());
  }
  EXPECT_TRUE(framer.Overflowed());
  EXPECT_LE(appended, kMax + 2 * chunk.size());
}

}  // namespace
