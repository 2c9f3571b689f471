#pragma once

#include <zqf/xml/ZqXmlElement.h>

#include <iosfwd>
#include <memory>
#include <string>

namespace Xml {

struct ZqXmlWriterOptions {
  // Encloses attribute values and the declaration's values: '"' or '\''. With '\'', a value
  // holding a '\'' is enclosed in '"'.
  char quoteChar = '"';
};

// Writes an element tree as an XML document into memory with libxml2's text writer, without
// indentation. Every step throws std::runtime_error when the library refuses it. Also refused,
// so that every document written can be read back: names that are not XML names with at most
// one colon between two colon-free names, attribute names "xmlns" and "xmlns:...", text and
// values that are not strict UTF-8 of characters XML allows (no overlong forms, surrogates,
// control characters but tab, line feed and carriage return, U+FFFE or U+FFFF), names over
// 50,000 bytes and start tags that may take more than 9,000,000 bytes.
class ZqXmlWriter {
 public:
  explicit ZqXmlWriter(const ZqXmlWriterOptions& options);
  ~ZqXmlWriter();
  ZqXmlWriter(const ZqXmlWriter&) = delete;
  ZqXmlWriter& operator=(const ZqXmlWriter&) = delete;

  // The declaration: version 1.0, encoding "utf-8".
  void StartDocument();
  // Attributes in name order; the text always (an element always gets an end tag).
  void WriteElement(const ZqXmlElement& element);
  void EndDocument();
  std::string GetContentAsString() const;

  static std::string WriteDocument(const ZqXmlElement& root, const ZqXmlWriterOptions& options);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The whole document of the element, with '"' quotes.
std::ostream& operator<<(std::ostream& stream, const ZqXmlElement& element);

}  // namespace Xml
