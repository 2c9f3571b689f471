#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Cuts the bytes gpsd sends into its messages: each is the text before a "\r\n". A line may hold
// at most kMaxLineBytes bytes before its "\r\n" (gpsd's own reports stay far below); a longer one,
// ended or not, makes the framer overflowed, and it then gives no further line. Bytes after the
// last "\r\n" wait for the next Append. One thread at a time.
class ZqGpsdLineFramer {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // Adds received bytes. Nothing is kept once the framer has overflowed.
  void Append(const char* data, std::size_t size);
  // The next whole line without its "\r\n", or none while no whole line is held (or after an
  // overflow). The view stays valid until the next Append or Clear.
  std::optional<std::string_view> NextLine();
  // True once a line longer than kMaxLineBytes has been seen: the stream cannot go on.
  bool Overflowed() const { return mOverflowed; }
  // Bytes held that no line has given out yet.
  std::size_t Held() const { return mBytes.size() - mBegin; }
  // Forgets every byte held and an overflow.
  void Clear();

 private:
  // The first "\r\n" from where the search stands, or npos (the search then moves on).
  std::size_t FindDelimiter();
  // Whether the line beginning at the next line's start (ending at `end`, npos while open) is
  // within the limit; overflows when not.
  bool CheckNextLine(std::size_t end);
  void Overflow();

  std::string mBytes;
  // Where the next line begins, and how far from there no "\r\n" has been found yet.
  std::size_t mBegin = 0;
  std::size_t mSearched = 0;
  bool mOverflowed = false;
};
