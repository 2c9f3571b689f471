#pragma once

#include <zqf/api/formatters/MessageFormatter.h>
#include <zqf/xml/ZqXmlElement.h>

#include <string>

namespace Api {

// Messages as XML documents whose document element is the message's first top-level entry
// (keys "@name" are attributes, "#text" the element's text, other keys child elements). The
// context is not used.
class XmlMessageFormatter : public MessageFormatter {
 public:
  // The declaration and the first entry's element, attribute values in apostrophes; further
  // top-level entries are dropped. Throws std::invalid_argument "Cannot write an empty message
  // as XML" for a message without entries, and the conversion's and the writer's errors.
  std::string KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList& context) override;
  // One entry per top-level element; text that is not well-formed gives the elements read before
  // the fault, without an error.
  ZqKeyValueList StringToKeyValueList(const std::string& text, const ZqKeyValueList& context) override;

  // The element of the list's first entry; throws as KeyValueListToString for an empty list.
  static Xml::ZqXmlElement CreateXmlFromKvl(const ZqKeyValueList& message);
};

}  // namespace Api
