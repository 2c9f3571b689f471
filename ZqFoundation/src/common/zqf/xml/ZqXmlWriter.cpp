#include <zqf/xml/ZqXmlWriter.h>

#include "ZqLibXml.h"
#include "ZqXmlSyntax.h"

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <ostream>
#include <stdexcept>

namespace Xml {

namespace {

const xmlChar* Chars(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// The library writes any name and any bytes it is given; refusing what XML cannot carry keeps
// every written document readable.
bool IsElementName(const std::string& name) { return zqf::xml::IsQName(name); }

// "xmlns" and "xmlns:..." would be read as namespace declarations, not as attributes.
bool IsAttributeName(const std::string& name) {
  return zqf::xml::IsQName(name) && name != "xmlns" && name.rfind("xmlns:", 0) != 0;
}

// libxml2 refuses a start tag that it cannot see whole within 10,000,000 bytes. An upper bound
// of the written size: a markup character becomes at most 6 bytes ("&quot;"), and a byte of a
// multi-byte character at most 4 (U+07FF, two bytes, becomes the 7 of "&#x7FF;").
constexpr size_t kMaxStartTagBytes = 9000000;

size_t StartTagBound(const ZqXmlElement& element) {
  size_t bytes = element.name.size() + 3;
  for (const auto& [name, value] : element.attributes) {
    bytes += name.size() + 4;
    for (unsigned char c : value) {
      bytes += c >= 0x80 ? 4 : (c == '&' || c == '<' || c == '>' || c == '"' || c < 0x20) ? 6 : 1;
    }
  }
  return bytes;
}

void Check(bool ok, const char* message) {
  if (!ok) throw std::runtime_error(message);
}

}  // namespace

struct ZqXmlWriter::Impl {
  char quoteChar = '"';
  xmlBufferPtr buffer = nullptr;
  xmlTextWriterPtr writer = nullptr;
  ~Impl() {
    if (writer != nullptr) xmlFreeTextWriter(writer);
    if (buffer != nullptr) xmlBufferFree(buffer);
  }
};

ZqXmlWriter::ZqXmlWriter(const ZqXmlWriterOptions& options) : mImpl(std::make_unique<Impl>()) {
  zqf::xml::EnsureLibraryInitialised();
  mImpl->buffer = xmlBufferCreate();
  if (mImpl->buffer == nullptr) {
    throw std::runtime_error("Error creating xml buffer");
  }
  mImpl->writer = xmlNewTextWriterMemory(mImpl->buffer, 0);
  if (mImpl->writer == nullptr) {
    throw std::runtime_error("Error creating xml writer");
  }
  if (xmlTextWriterSetQuoteChar(mImpl->writer, static_cast<xmlChar>(options.quoteChar)) == 0) {
    mImpl->quoteChar = options.quoteChar;
  }
}

ZqXmlWriter::~ZqXmlWriter() = default;

void ZqXmlWriter::StartDocument() {
  Check(xmlTextWriterStartDocument(mImpl->writer, "1.0", "utf-8", nullptr) >= 0,
        "Error at xmlTextWriterStartDocument\n");
}

void ZqXmlWriter::WriteElement(const ZqXmlElement& element) {
  Check(IsElementName(element.name) && xmlTextWriterStartElement(mImpl->writer, Chars(element.name)) >= 0,
        "Error at xmlTextWriterStartElement");
  Check(StartTagBound(element) <= kMaxStartTagBytes, "Error at xmlTextWriterWriteAttribute");
  for (const auto& [name, value] : element.attributes) {
    // The library escapes '"' only: a value with a '\'' is enclosed in '"' whatever the option.
    const bool switchQuote = mImpl->quoteChar == '\'' && value.find('\'') != std::string::npos;
    if (switchQuote) xmlTextWriterSetQuoteChar(mImpl->writer, '"');
    const bool written = IsAttributeName(name) && zqf::xml::IsXmlText(value) &&
                         xmlTextWriterWriteAttribute(mImpl->writer, Chars(name), Chars(value)) >= 0;
    if (switchQuote) xmlTextWriterSetQuoteChar(mImpl->writer, '\'');
    Check(written, "Error at xmlTextWriterWriteAttribute");
  }
  Check(zqf::xml::IsXmlText(element.text) && xmlTextWriterWriteString(mImpl->writer, Chars(element.text)) >= 0,
        "Error at xmlTextWriterWriteString");
  for (const ZqXmlElement& child : element.children) {
    WriteElement(child);
  }
  Check(xmlTextWriterEndElement(mImpl->writer) >= 0, "Error at xmlTextWriterEndElement\n");
}

void ZqXmlWriter::EndDocument() {
  Check(xmlTextWriterEndDocument(mImpl->writer) >= 0, "Error at xmlTextWriterEndDocument");
}

std::string ZqXmlWriter::GetContentAsString() const {
  xmlTextWriterFlush(mImpl->writer);
  const xmlChar* content = xmlBufferContent(mImpl->buffer);
  return content != nullptr
             ? std::string(reinterpret_cast<const char*>(content), static_cast<size_t>(xmlBufferLength(mImpl->buffer)))
             : std::string();
}

std::string ZqXmlWriter::WriteDocument(const ZqXmlElement& root, const ZqXmlWriterOptions& options) {
  ZqXmlWriter writer(options);
  writer.StartDocument();
  writer.WriteElement(root);
  writer.EndDocument();
  return writer.GetContentAsString();
}

std::ostream& operator<<(std::ostream& stream, const ZqXmlElement& element) {
  return stream << ZqXmlWriter::WriteDocument(element, ZqXmlWriterOptions{'"'});
}

}  // namespace Xml
