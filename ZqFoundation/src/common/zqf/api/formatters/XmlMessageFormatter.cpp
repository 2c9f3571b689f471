/*
 * Converts key-value lists to XML text and back, with a tree of XML elements as the middle form.
 * Both directions ignore the context argument.
 */
#include <zqf/api/formatters/XmlMessageFormatter.h>

#include <zqf/api/formatters/ZqXmlObjectContentHandler.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/xml/ZqXmlConvert.h>
#include <zqf/xml/ZqXmlParser.h>
#include <zqf/xml/ZqXmlWriter.h>

#include <stdexcept>

namespace Api {

Xml::ZqXmlElement XmlMessageFormatter::CreateXmlFromKvl(const ZqKeyValueList& message) {
  if (message.IsEmpty()) throw std::invalid_argument("Cannot write an empty message as XML");
  const std::vector<Xml::ZqXmlElement> elements = Xml::Convert::XmlFromKvl(message);
  if (elements.empty()) throw std::invalid_argument("Cannot write an empty message as XML");
  // A document has one root element, so only the first converted element is used.
  return elements.front();
}

std::string XmlMessageFormatter::KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList&) {
  Xml::ZqXmlWriterOptions options;
  options.quoteChar = '\'';
  return Xml::ZqXmlWriter::WriteDocument(CreateXmlFromKvl(message), options);
}

ZqKeyValueList XmlMessageFormatter::StringToKeyValueList(const std::string& text, const ZqKeyValueList&) {
  // The parser fills handler.roots through callbacks, so the tree is complete only once Parse has
  // returned.
  Xml::ZqXmlObjectContentHandler handler;
  ZqXmlParser parser(handler);
  parser.Parse(ZqBufferIoStream::Open(text));
  return Xml::Convert::KvlFromXml(handler.roots);
}

}  // namespace Api
