#pragma once

#include <cstddef>
#include <string_view>

// Private: what the writer may write and the reader may pass on, so that every document the
// writer produces reads back. libxml2's own checks are laxer (overlong UTF-8 in CDATA sections,
// names with several colons).
namespace zqf::xml {

// libxml2 refuses longer names unless told to read huge documents.
constexpr size_t kMaxNameBytes = 50000;

// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF) of characters that
// XML 1.0 allows: tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and
// U+10000..U+10FFFF.
bool IsXmlText(std::string_view text);

// A name without colon (NCName) of XML 1.0 (fifth edition) name characters, at most
// kMaxNameBytes long.
bool IsNcName(std::string_view name);

// An NCName, or two NCNames joined by one colon (prefix and local name).
bool IsQName(std::string_view name);

}  // namespace zqf::xml
