/*
 * Checks a matcher that scans a stream for byte patterns registered under integer ids and reports
 * a match through a callback. StreamOf wraps literal bytes in a stream, StartCodeMatcher registers
 * two start codes, and Search runs one search and returns the outcome as a value. The matcher
 * works on the stream's own read position: a search begins there and leaves it at the start of the
 * match, so a test must move it on to find the next one. Running out of data shows as an
 * end-of-stream exception, not as an empty result.
 */
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqStreamPatternMatcher.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zq_stream_pattern_matcher_test {

namespace {

struct Found {
  int id = -1;
  int64_t start = -1;
  int64_t end = -1;
};

std::shared_ptr<ZqBufferIoStream> StreamOf(const std::vector<uint8_t>& bytes) {
  return ZqBufferIoStream::Open(
      std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size())));
}

// The three bytes of id 1 are the tail of id 0, so in 9, 0, 0, 0, 1 id 0 matches at position 1 and
// id 1 at position 2. The earlier position is reported.
ZqStreamPatternMatcher<int> StartCodeMatcher(std::shared_ptr<ZqBufferIoStream> stream) {
  ZqStreamPatternMatcher<int> matcher(stream);
  matcher.AddPattern(0, pattern::Bytes({0, 0, 0, 1}));
  matcher.AddPattern(1, pattern::Bytes({0, 0, 1}));
  return matcher;
}

// Found stays at -1 throughout if the match callback does not run. With a null reads the read
// positions are dropped; the last argument of the search is the cancel flag, which is not used
// here.
Found Search(ZqStreamPatternMatcher<int>& matcher, std::vector<int64_t>* reads = nullptr) {
  Found found;
  matcher.AdvanceStreamUntilMatch(
      [&](const int& id, int64_t start, int64_t end) {
        found = {id, start, end};
      },
      [&](int64_t position) {
        if (reads) reads->push_back(position);
      },
      nullptr);
  return found;
}

TEST(ZqStreamPatternMatcherTest, ReportsTheLowestIdMatchingAtAPosition) {
  struct Case {
    std::vector<uint8_t> bytes;
    int id;
    int64_t start, end;
  };
  const Case cases[] = {{{0, 0, 0, 1, 0x65}, 0, 0, 4},
                        {{0, 0, 1, 0x41}, 1, 0, 3},
                        {{7, 7, 0, 0, 1, 0x41}, 1, 2, 5},
                        {{9, 0, 0, 0, 1}, 0, 1, 5}};
  for (const auto& c : cases) {
    auto stream = StreamOf(c.bytes);
    auto matcher = StartCodeMatcher(stream);
    const Found found = Search(matcher);
    EXPECT_EQ(found.id, c.id);
    EXPECT_EQ(found.start, c.start);
    EXPECT_EQ(found.end, c.end);
    EXPECT_EQ(stream->GetReadPosition(), c.start);
  }
}

TEST(ZqStreamPatternMatcherTest, FindsAMatchAcrossTheBufferEnd) {
  std::vector<uint8_t> bytes(40000, 0x55);
  // The zeros take the last two places below 32768 and the 1 is the byte after, so a buffer of
  // 32768 bytes splits the pattern.
  bytes[32766] = 0, bytes[32767] = 0, bytes[32768] = 1;
  auto stream = StreamOf(bytes);
  auto matcher = StartCodeMatcher(stream);
  const Found found = Search(matcher);
  EXPECT_EQ(found.id, 1);
  EXPECT_EQ(found.start, 32766);
  EXPECT_EQ(found.end, 32769);
}

TEST(ZqStreamPatternMatcherTest, RefillsOverlapAndEndWithEndOfStream) {
  auto stream = StreamOf(std::vector<uint8_t>(70000, 0x11));
  ZqStreamPatternMatcher<int> matcher(stream);
  matcher.AddPattern(3, pattern::Bytes({1, 2, 3, 4}));
  std::vector<int64_t> reads;
  try {
    Search(matcher, &reads);
    FAIL() << "no end of stream";
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 0);
  }
  // Each read starts 32765 bytes after the one before: 32768 less the 3 bytes in which a four-byte
  // pattern may have begun without ending.
  EXPECT_EQ(reads, (std::vector<int64_t>{0, 32765, 65530}));
}

TEST(ZqStreamPatternMatcherTest, SearchesOnFromWhereverTheStreamStands) {
  auto stream = StreamOf({0, 0, 1, 9, 0, 0, 0, 1, 9});
  auto matcher = StartCodeMatcher(stream);
  EXPECT_EQ(Search(matcher).start, 0);
  EXPECT_EQ(Search(matcher).start, 0);  // the stream was left at the match
  // Position 3 is just behind the first match. The next one is the four-byte code from 4 to 8, and
  // behind 8 a single byte is left, too short for either pattern.
  stream->SetReadPosition(3);
  const Found second = Search(matcher);
  EXPECT_EQ(second.id, 0);
  EXPECT_EQ(second.start, 4);
  stream->SetReadPosition(second.end);
  EXPECT_THROW(Search(matcher), ZqEndOfStreamException);
}

TEST(ZqStreamPatternMatcherTest, NearTheEndLowerIdsAreStillTried) {
  // At position 1 only three bytes remain: id 0 (four bytes) ends the search before id 1 is
  // tried, even though id 1 would match there.
  auto stream = StreamOf({5, 0, 0, 1});
  auto matcher = StartCodeMatcher(stream);
  EXPECT_THROW(Search(matcher), ZqEndOfStreamException);
  // With the short pattern under the lower id it is tried first, and its three bytes just fit at
  // position 1.
  auto reversed = StreamOf({5, 0, 0, 1});
  ZqStreamPatternMatcher<int> shortFirst(reversed);
  shortFirst.AddPattern(0, pattern::Bytes({0, 0, 1}));
  shortFirst.AddPattern(1, pattern::Bytes({0, 0, 0, 1}));
  EXPECT_EQ(Search(shortFirst).start, 1);
}

TEST(ZqStreamPatternMatcherTest, CancelledSearchReturnsWithoutMatch) {
  auto stream = StreamOf({0, 0, 1});
  auto matcher = StartCodeMatcher(stream);
  // The flag is set before the search begins. The stream holds a match at 0, which would be
  // reported if the flag were ignored.
  std::atomic<bool> cancel{true};
  bool matched = false;
  matcher.AdvanceStreamUntilMatch([&](const int&, int64_t, int64_t) { matched = true; }, {}, &cancel);
  EXPECT_FALSE(matched);
}

TEST(ZqStreamPatternMatcherTest, RefusesToSearchWithoutPatterns) {
  ZqStreamPatternMatcher<int> matcher(StreamOf({0, 0, 1}));
  try {
    Search(matcher);
    FAIL();
  } catch (const std::runtime_error& e) {
    // The message holds the function's signature in the form Clang gives it, so a changed
    // parameter type changes this text too.
    EXPECT_STREQ(e.what(),
                 "void ZqStreamPatternMatcher<int>::AdvanceStreamUntilMatch(std::function<void (const T &, int64_t, "
                 "int64_t)>, std::function<void (int64_t)>, std::atomic<bool> *) [T = int] No patterns added.");
  }
}

TEST(ZqStreamPatternMatcherTest, AddingUnderAnIdReplacesItsPattern) {
  auto stream = StreamOf({1, 2, 3, 4});
  ZqStreamPatternMatcher<int> matcher(stream);
  matcher.AddPattern(0, pattern::Bytes({9}));
  matcher.AddPattern(0, pattern::Bytes({3, 4}));
  const Found found = Search(matcher);
  EXPECT_EQ(found.start, 2);
  EXPECT_EQ(found.end, 4);
}

TEST(PatternTest, CompoundsSumTheirElements) {
  const pattern::Match<uint8_t> a(0xAA), b(0xBB);
  const pattern::CompoundPattern ab = a + b;
  EXPECT_EQ(ab.Size(), 2u);
  const pattern::CompoundPattern abb = ab + b;
  EXPECT_EQ(abb.Size(), 3u);
  EXPECT_EQ(ab.Size(), 2u);  // the copy is extended, not the original
  const uint8_t data[] = {0xAA, 0xBB, 0xBB, 0xAA};
  EXPECT_EQ(abb.MatchAt(data), 3u);
  // Zero stands for no match: the first element 0xAA meets 0xBB here.
  EXPECT_EQ(abb.MatchAt(data + 1), 0u);
  // On a little-endian machine 0xBBAA lies in memory as 0xAA, 0xBB, which are the first two bytes
  // of data.
  EXPECT_EQ(pattern::Match<uint16_t>(0xBBAA).MatchAt(data), 2u);
}

}  // namespace

}  // namespace zq_stream_pattern_matcher_test
