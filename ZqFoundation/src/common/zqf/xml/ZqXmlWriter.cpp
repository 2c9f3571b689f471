#include <zqf/xml/ZqXmlWriter.h>

#include "ZqLibXml.h"

#include <libxml/tree.h>
#include <libxml/xmlstring.h>
#include <libxml/xmlwriter.h>

#include <ostream>
#include <stdexcept>

namespace Xml {

namespace {

const xmlChar* Chars(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// The library writes any name and any bytes it is given; refusing what XML cannot carry keeps
// every written document readable.
bool IsName(const std::string& name) { return !name.empty() && xmlValidateName(Chars(name), 0) == 0; }

bool IsText(const std::string& text) {
  if (!text.empty() && xmlCheckUTF8(Chars(text)) == 0) {
    return false;
  }
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return text.find('\0') == std::string::npos;
}

void Check(bool ok, const char* message) {
  if (!ok) throw std::runtime_error(message);
}

}  // namespace

struct ZqXmlWriter::Impl {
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
  xmlTextWriterSetQuoteChar(mImpl->writer, static_cast<xmlChar>(options.quoteChar));
}

ZqXmlWriter::~ZqXmlWriter() = default;

void ZqXmlWriter::StartDocument() {
  Check(xmlTextWriterStartDocument(mImpl->writer, "1.0", "utf-8", nullptr) >= 0,
        "Error at xmlTextWriterStartDocument\n");
}

void ZqXmlWriter::WriteElement(const ZqXmlElement& element) {
  Check(IsName(element.name) && xmlTextWriterStartElement(mImpl->writer, Chars(element.name)) >= 0,
        "Error at xmlTextWriterStartElement");
  for (const auto& [name, value] : element.attributes) {
    Check(IsName(name) && IsText(value) &&
              xmlTextWriterWriteAttribute(mImpl->writer, Chars(name), Chars(value)) >= 0,
          "Error at xmlTextWriterWriteAttribute");
  }
  Check(IsText(element.text) && xmlTextWriterWriteString(mImpl->writer, Chars(element.text)) >= 0,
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
  return content != nullptr ? std::string(reinterpret_cast<const char*>(content),
                                          static_cast<size_t>(xmlBufferLength(mImpl->buffer)))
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
