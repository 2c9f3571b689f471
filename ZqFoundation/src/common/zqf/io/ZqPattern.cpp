/*
 * Chains patterns that must match one directly after another; Bytes builds such a chain from
 * single byte values.
 */
#include <zqf/io/ZqPattern.h>

#include <stdexcept>

namespace pattern {

CompoundPattern::CompoundPattern(std::shared_ptr<const Pattern> element) { Append(std::move(element)); }

void CompoundPattern::Append(std::shared_ptr<const Pattern> element) {
  if (!element) {
    throw std::invalid_argument("CompoundPattern: empty element");
  }
  mSize += element->Size();
  mElements.push_back(std::move(element));
}

// Returns the matched length, or 0 for no match, so an element that matches no bytes fails the
// whole chain. No length is passed in: the caller must provide enough readable data.
std::size_t CompoundPattern::MatchAt(const uint8_t* data) const {
  std::size_t matched = 0;
  for (const auto& element : mElements) {
    const std::size_t length = element->MatchAt(data + matched);
    if (length == 0) {
      return 0;
    }
    matched += length;
  }
  return matched;
}

CompoundPattern Bytes(std::initializer_list<uint8_t> bytes) {
  // Checked first because the code below dereferences begin().
  if (bytes.size() == 0) {
    throw std::invalid_argument("pattern::Bytes: no bytes");
  }
  auto it = bytes.begin();
  CompoundPattern compound{Match<uint8_t>(*it)};
  for (++it; it != bytes.end(); ++it) {
    compound = compound + Match<uint8_t>(*it);
  }
  return compound;
}

}  // namespace pattern
