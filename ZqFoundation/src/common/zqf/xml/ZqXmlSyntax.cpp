/*
 * Decides which text and names the XML reader and writer accept. The public checks walk a string
 * with NextCodePoint, which decodes one character and moves the position, and test each result
 * against the character ranges of XML.
 */
#include "ZqXmlSyntax.h"

namespace zqf::xml {

namespace {

// Lies outside every range below, so the character tests refuse malformed bytes without a check of
// their own.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point that starts at `at`, moving `at` past it; kInvalid for bytes that are not the
// shortest UTF-8 form of a Unicode scalar value.
char32_t NextCodePoint(std::string_view text, size_t& at) {
  // The caller makes sure that at is inside the text.
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  // The number of continuation bytes; smallest is the first code point that needs that many.
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 1, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 2, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 3, value = lead & 0x07, smallest = 0x10000;
  } else {
    return kInvalid;  // a continuation byte, C0 and C1 (always overlong) or beyond U+10FFFF
  }
  for (size_t i = 0; i < length; ++i, ++at) {
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return kInvalid;
    // C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  return value;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (!IsXmlChar(NextCodePoint(text, at))) return false;
  }
  return true;
}

bool IsNcName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (size_t at = 0; at < name.size();) {
    // Has to be taken before NextCodePoint moves at.
    const bool first = at == 0;
    const char32_t c = NextCodePoint(name, at);
    if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
  }
  return true;
}

bool IsQName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return IsNcName(name);
  // Only the first colon splits: "a:b:c" leaves "b:c", which is no NCName. ":a" and "a:" fail on
  // their empty half.
  return IsNcName(name.substr(0, colon)) && IsNcName(name.substr(colon + 1));
}

}  // namespace zqf::xml
