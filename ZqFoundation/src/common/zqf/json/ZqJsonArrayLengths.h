#pragma once

// Private: the lengths of the long arrays of a document, read ahead of its parse.
#include <cstddef>
#include <cstdint>
#include <vector>

// The element counts of the arrays of a JSON text (comments allowed) that hold at least
// `minimum` elements, by the order in which the arrays begin (the first "[" of the text is
// array 0). One fast pass over the bytes that knows strings, comments and nesting and checks
// nothing else: for valid JSON the counts are exact, for anything else they are guesses, so a
// reader takes them only as hints. The pass ends at a nesting deeper than `maxDepth`.
class ZqJsonArrayLengths {
 public:
  ZqJsonArrayLengths(const unsigned char* data, std::size_t size, std::size_t minimum, std::size_t maxDepth);

  // The count of the array, or 0 when it holds fewer elements than the minimum.
  std::size_t Of(uint64_t ordinal) const;

 private:
  struct Long {
    uint64_t ordinal;
    std::size_t count;
  };
  std::vector<Long> mLong;  // by ordinal
};
