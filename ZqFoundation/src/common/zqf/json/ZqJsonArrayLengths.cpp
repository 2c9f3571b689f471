#include "zqf/json/ZqJsonArrayLengths.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// What a byte is to the pass: every byte not named here belongs to a bare token (a number or a
// literal).
enum Kind : unsigned char { kBare, kSpace, kOpen, kClose, kComma, kColon, kQuote, kSlash };

struct Kinds {
  Kind of[256];
  constexpr Kinds() : of() {
    for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] = kSpace;
    of[static_cast<unsigned char>('[')] = kOpen;
    of[static_cast<unsigned char>('{')] = kOpen;
    of[static_cast<unsigned char>(']')] = kClose;
    of[static_cast<unsigned char>('}')] = kClose;
    of[static_cast<unsigned char>(',')] = kComma;
    of[static_cast<unsigned char>(':')] = kColon;
    of[static_cast<unsigned char>('"')] = kQuote;
    of[static_cast<unsigned char>('/')] = kSlash;
  }
};
constexpr Kinds kKinds;

const unsigned char* Find(const unsigned char* from, const unsigned char* end, unsigned char c) {
  const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return found != nullptr ? static_cast<const unsigned char*>(found) : end;
}

// Past the string whose opening quotation mark is at `at`. The next quotation mark is looked for
// once for a run of escapes before it.
const unsigned char* SkipString(const unsigned char* at, const unsigned char* end) {
  const unsigned char* p = at + 1;
  // Most strings (keys, words) end within a few bytes: those are looked at one by one.
  for (const unsigned char* stop = p + std::min<std::ptrdiff_t>(16, end - p); p < stop && *p != '\\'; ++p) {
    if (*p == '"') return p + 1;
  }
  const unsigned char* quote = Find(p, end, '"');
  for (;;) {
    const unsigned char* backslash = Find(p, quote, '\\');
    if (backslash == quote) return quote == end ? end : quote + 1;
    if (end - backslash <= 2) return end;
    p = backslash + 2;
    if (p > quote) quote = Find(p, end, '"');
  }
}

// Past the comment at `at` (a slash), or nullptr when no comment begins there.
const unsigned char* SkipComment(const unsigned char* at, const unsigned char* end) {
  if (end - at < 2) return nullptr;
  if (at[1] == '/') return Find(at + 2, end, '\n');
  if (at[1] != '*') return nullptr;
  for (const unsigned char* p = at + 2;; ++p) {
    p = Find(p, end, '*');
    if (end - p < 2) return end;
    if (p[1] == '/') return p + 2;
  }
}

}  // namespace

ZqJsonArrayLengths::ZqJsonArrayLengths(const unsigned char* data, std::size_t size, std::size_t minimum,
                                       std::size_t maxDepth) {
  struct Open {
    bool array;
    uint64_t ordinal;
    std::size_t count;
  };
  std::vector<Open> open;
  uint64_t arrays = 0;
  // In an array, after its "[" or a ",": the next token begins an element.
  bool elementNext = false;
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  while (p < end) {
    const unsigned char c = *p;
    const Kind kind = kKinds.of[c];
    switch (kind) {
      case kSpace:
        ++p;
        continue;
      case kClose:
        if (!open.empty()) {
          if (open.back().array && open.back().count >= minimum) {
            mLong.push_back({open.back().ordinal, open.back().count});
          }
          open.pop_back();
        }
        elementNext = false;
        ++p;
        continue;
      case kComma:
        elementNext = !open.empty() && open.back().array;
        ++p;
        continue;
      case kColon:
        elementNext = false;
        ++p;
        continue;
      case kSlash:
        if (const unsigned char* after = SkipComment(p, end)) {
          p = after;
          continue;
        }
        break;
      default:
        break;
    }
    // A token begins.
    if (elementNext) {
      ++open.back().count;
      elementNext = false;
    }
    if (kind == kOpen) {
      if (open.size() >= maxDepth) break;
      const bool array = c == '[';
      open.push_back({array, array ? arrays++ : 0, 0});
      elementNext = array;
      ++p;
    } else if (kind == kQuote) {
      p = SkipString(p, end);
    } else {
      do {
        ++p;
      } while (p < end && kKinds.of[*p] == kBare);
    }
  }
  std::sort(mLong.begin(), mLong.end(), [](const Long& a, const Long& b) { return a.ordinal < b.ordinal; });
}

std::size_t ZqJsonArrayLengths::Of(uint64_t ordinal) const {
  const auto found = std::lower_bound(mLong.begin(), mLong.end(), ordinal,
                                      [](const Long& entry, uint64_t wanted) { return entry.ordinal < wanted; });
  return found != mLong.end() && found->ordinal == ordinal ? found->count : 0;
}
