#pragma once

#include <zqf/xml/ZqXmlElement.h>

#include <iosfwd>
#include <memory>
#include <string>

namespace Xml {

struct ZqXmlWriterOptions {
  char quoteChar = '"';  // encloses attribute values and the declaration's values: '"' or '\''
};

// Writes an element tree as an XML document into memory with libxml2's text writer, without
// indentation. Every step throws std::runtime_error when the library refuses it; names that are
// not XML names and text that XML cannot carry (invalid UTF-8, control characters) are refused
// too, so that every document written can be read back.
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
