/*
 * Checks the value type that carries one websocket message, from the bytes given to its
 * constructor to the getter of its kind. The value keeps its own copy of the bytes, and copies of
 * the value share that one block. The getter of the other kind throws, and the last test compares
 * the error's text.
 */
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/websocket/ZqWebSocketData.h>

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ZqWebSocketDataTest, CopiesTheBytesOfTextAndBinaryMessages) {
  char bytes[] = {'a', 'b', 'c'};
  const ZqWebSocketData binary(ZqWebSocketData::Binary, bytes, sizeof(bytes));
  // Overwriting the source after construction shows that the value doesn't point into it: the
  // block must still read "abc", not "xbc".
  bytes[0] = 'x';
  ASSERT_TRUE(binary.IsOfType(ZqWebSocketData::Binary));
  EXPECT_FALSE(binary.IsOfType(ZqWebSocketData::Text));
  const auto block = binary.GetBinary();
  ASSERT_EQ(block->Size(), 3u);
  EXPECT_EQ(std::memcmp(block->Data(), "abc", 3), 0);
  // Copies of the value share the one block.
  const ZqWebSocketData copy = binary;
  EXPECT_EQ(copy.GetBinary().get(), block.get());

  const ZqWebSocketData text = ZqWebSocketData::FromString("hello");
  EXPECT_TRUE(text.IsOfType(ZqWebSocketData::Text));
  EXPECT_EQ(text.GetString(), "hello");
  EXPECT_EQ(text.Size(), 5u);
}

TEST(ZqWebSocketDataTest, TextStopsAtItsFirstZeroByte) {
  // The explicit length keeps the zero byte inside the string: 6 letters, the zero and 5 letters
  // make 12. Size reports all 12, while GetString gives the 6 before the zero.
  const std::string withZero("before\0after", 12);
  const ZqWebSocketData text(ZqWebSocketData::Text, withZero.data(), withZero.size());
  EXPECT_EQ(text.Size(), 12u);
  EXPECT_EQ(text.GetString(), "before");
}

TEST(ZqWebSocketDataTest, RefusesWrongKindAndMissingBytes) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"null with a size", [] { ZqWebSocketData(ZqWebSocketData::Binary, nullptr, 4); },
       "Invalid websocket data. Got nullptr."},
      {"string of binary", [] { (void)ZqWebSocketData(ZqWebSocketData::Binary, "ab", 2).GetString(); },
       "Cannot extract string data from binary"},
      {"binary of text", [] { (void)ZqWebSocketData::FromString("ab").GetBinary(); },
       "Cannot extract binary data from string"},
      {"null without size", [] { EXPECT_EQ(ZqWebSocketData(ZqWebSocketData::Text, nullptr, 0).GetString(), ""); },
       kZqNoException},
  };
  // The last row expects no exception: a null pointer is refused only together with a size above
  // zero.
  for (const Case& c : cases) EXPECT_EQ(ZqErrorText(c.call), c.expected) << c.name;
}

}  // namespace
