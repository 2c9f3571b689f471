#pragma once

#include <zqf/xml/ZqXmlElement.h>

#include <string>
#include <vector>

class ZqKeyValueList;
class ZqKeyValuePair;
class ZqValue;

namespace Xml {

// Converts between element trees and key-value lists. An element becomes a pair named after it:
// a list when it has attributes or children ("@name" pairs first, then the children, repeated
// names gathered into a value list, then "#text"), else its text, else Null. The reverse takes
// the same shape; scalars become text, a value list becomes repeated elements.
struct Convert {
  // std::invalid_argument when two elements share a name.
  static ZqKeyValueList KvlFromXml(const std::vector<ZqXmlElement>& elements);
  static ZqKeyValuePair ZqValueFromXml(const ZqXmlElement& element);
  // std::runtime_error for data objects and for lists directly inside lists.
  static std::vector<ZqXmlElement> XmlFromKvl(const ZqKeyValueList& list);
  static std::vector<ZqXmlElement> XmlFromZqValue(const std::string& name, const ZqValue& value);
};

}  // namespace Xml
