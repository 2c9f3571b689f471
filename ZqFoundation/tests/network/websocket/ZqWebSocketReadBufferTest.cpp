#include <zqf/memory/ZqHeapDataBlock.h>

#include "zqf/network/websocket/internal/ZqWebSocketReadBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Websocket::ZqWebSocketReadBuffer;

// Reads `text` into the buffer in the pieces the stream would ask for, writing each piece as
// the socket would; the room of the last piece is returned.
char* ReadPieces(ZqWebSocketReadBuffer& buffer, const std::string& text, const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  char* last = nullptr;
  for (const std::size_t piece : pieces) {
    const auto room = buffer.prepare(piece);
    EXPECT_EQ(room.size(), piece);
    last = static_cast<char*>(room.data());
    std::memcpy(last, text.data() + at, piece);
    buffer.commit(piece);
    at += piece;
  }
  EXPECT_EQ(at, text.size());
  return last;
}

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// Messages taken whole, as the stream reads them: the first 1536 bytes, then the rest of the
// frame at once, or many pieces (frames of a fragmented or compressed message).
TEST(ZqWebSocketReadBufferTest, TakesEachMessageWholeAndKeepsOnlySmallRoom) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> pieces;
    bool handedOver;  // the message's block is the buffer's room itself, not a copy
  };
  const std::size_t kept = ZqWebSocketReadBuffer::kDefaultKeptBytes;
  const Case cases[] = {
      {"empty", 0, {}, false},
      {"one piece", 100, {100}, false},
      {"a header's read and the rest", 5000, {1536, 3464}, false},
      {"just the kept room", kept, {1536, kept - 1536}, false},
      {"past the kept room", kept + 1, {1536, kept + 1 - 1536}, true},
      {"three megabytes", 3u << 20, {1536, (3u << 20) - 1536}, true},
      {"many frames", 1000000, std::vector<std::size_t>(1000, 1000), true},
  };
  for (const Case& c : cases) {
    ZqWebSocketReadBuffer buffer;
    const std::string text = Pattern(c.size);
    char* last = ReadPieces(buffer, text, c.pieces);
    ASSERT_EQ(buffer.size(), c.size) << c.name;
    // Where the bytes lie: the room the stream read them into.
    const char* start = c.pieces.empty() ? nullptr : last - (c.size - c.pieces.back());
    const std::size_t room = buffer.capacity();
    if (c.pieces.size() == 2) {
      EXPECT_EQ(room, c.size) << c.name << ": room for the frame at once";
    }
    const auto block = buffer.Take(c.size);
    ASSERT_EQ(block->Size(), c.size) << c.name;
    if (c.size > 0) {
      EXPECT_EQ(std::memcmp(block->Data(), text.data(), c.size), 0) << c.name;
    }
    EXPECT_EQ(buffer.size(), 0u) << c.name;
    if (c.handedOver) {
      EXPECT_EQ(buffer.capacity(), 0u) << c.name;
      // Room sized to the frame is handed over as it is; room grown by doubling is cut down in
      // place.
      if (room == c.size) {
        EXPECT_EQ(block->Data(), start) << c.name;
      }
    } else {
      EXPECT_LE(buffer.capacity(), kept) << c.name;
      if (c.size > 0) {
        EXPECT_NE(block->Data(), start) << c.name;
      }
    }
    // The next message reads as the first did.
    const std::string next = Pattern(700);
    ReadPieces(buffer, next, {700});
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.Take(700)->Data()), 700), next) << c.name;
  }
}

// A frame's rest is asked for at once and taken exactly; a message that comes piece by piece
// grows the room by doubling, not by each piece.
TEST(ZqWebSocketReadBufferTest, GrowsToTheFrameAtOnceAndByDoublingForPieces) {
  ZqWebSocketReadBuffer buffer;
  buffer.prepare(1536);
  buffer.commit(1536);
  buffer.prepare(10000000);
  EXPECT_EQ(buffer.capacity(), 10001536u);
  buffer.commit(10000000);
  buffer.consume(buffer.size());

  ZqWebSocketReadBuffer pieces;
  std::size_t growths = 0;
  std::size_t capacity = 0;
  for (int i = 0; i < 10000; ++i) {
    pieces.prepare(1000);
    pieces.commit(1000);
    if (pieces.capacity() != capacity) ++growths;
    capacity = pieces.capacity();
  }
  EXPECT_EQ(pieces.size(), 10000000u);
  EXPECT_LE(growths, 16u);
  // A commit past the prepared room counts only the room.
  pieces.consume(pieces.size());
  pieces.prepare(10);
  pieces.commit(50);
  EXPECT_EQ(pieces.size(), 10u);
}

}  // namespace
