/*
 * Converts between XML elements and key-value lists, in both directions by recursion over the
 * tree. Attributes become keys with a leading "@", text beside attributes or children goes under
 * "#text", and children with the same name are gathered into a value list. Going back, a value
 * list turns into one element per item, all with the list's name. Types do not survive the round
 * trip: numbers and booleans are written as text and read back as strings.
 */
#include <zqf/xml/ZqXmlConvert.h>

#include <zqf/error/ZqException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>

namespace Xml {

ZqKeyValueList Convert::KvlFromXml(const std::vector<ZqXmlElement>& elements) {
  ZqKeyValueList list;
  for (const ZqXmlElement& element : elements) {
    list.Add(ZqValueFromXml(element));
  }
  return list;
}

ZqKeyValuePair Convert::ZqValueFromXml(const ZqXmlElement& element) {
  // A plain element becomes its text or, when empty, a null value. An empty string therefore comes
  // back from XML as null.
  if (element.attributes.empty() && element.children.empty()) {
    return element.text.empty() ? ZqKeyValuePair(element.name, ZqValue())
                                : ZqKeyValuePair(element.name, ZqValue(element.text));
  }
  ZqKeyValueList list;
  for (const auto& [name, value] : element.attributes) {
    list.Add(ZqKeyValuePair("@" + name, ZqValue(value)));
  }
  for (const ZqXmlElement& child : element.children) {
    ZqKeyValuePair pair = ZqValueFromXml(child);
    // For a child a with text 1, then another with 2, the first is stored as "1" and the second
    // turns it into the list 1, 2. A name that occurs once never becomes a list.
    if (!list.HasKey(pair.Key())) {
      list.Add(std::move(pair));
      continue;
    }
    // A repeated name gathers its values into a list at the place of the first.
    ZqValue& stored = list.Get(pair.Key());
    // A single element converts to null, a string or a key-value list, so a value list found here
    // can only come from earlier repeats.
    if (stored.GetValueType() == ZqValue::ZqValueType::ValueList) {
      stored.GetValueList().push_back(pair.Value());
    } else {
      ZqValueList values;
      // Copies the stored value before AddOrOverwrite replaces its entry; `stored` must not be
      // used after that.
      values.push_back(stored);
      values.push_back(pair.Value());
      list.AddOrOverwrite(ZqKeyValuePair(pair.Key(), ZqValue(std::move(values))));
    }
  }
  if (!element.text.empty()) {
    list.Add(ZqKeyValuePair("#text", ZqValue(element.text)));
  }
  return ZqKeyValuePair(element.name, ZqValue(std::move(list)));
}

std::vector<ZqXmlElement> Convert::XmlFromKvl(const ZqKeyValueList& list) {
  std::vector<ZqXmlElement> elements;
  for (const ZqKeyValuePair& pair : list) {
    // One pair can give several elements, or none when its value is an empty list.
    std::vector<ZqXmlElement> converted = XmlFromZqValue(pair.Key(), pair.Value());
    elements.insert(elements.end(), std::make_move_iterator(converted.begin()),
                    std::make_move_iterator(converted.end()));
  }
  return elements;
}

std::vector<ZqXmlElement> Convert::XmlFromZqValue(const std::string& name, const ZqValue& value) {
  using Type = ZqValue::ZqValueType;
  ZqXmlElement element;
  element.name = name;
  switch (value.GetValueType()) {
    case Type::Null:
      return {element};
    case Type::Boolean:
    case Type::Number:
    case Type::TimeStamp:
    case Type::String:
      element.text = value.ConvertToString();
      return {element};
    case Type::KeyValueList:
      for (const ZqKeyValuePair& pair : value.GetKeyValueList()) {
        const std::string& key = pair.Key();
        // Undoes the prefix set on reading: "@id" becomes the attribute id.
        if (!key.empty() && key[0] == '@') {
          element.attributes[key.substr(1)] = pair.Value().ConvertToString();
        } else if (key == "#text") {
          element.text = pair.Value().ConvertToString();
        } else {
          std::vector<ZqXmlElement> children = XmlFromZqValue(key, pair.Value());
          element.children.insert(element.children.end(), std::make_move_iterator(children.begin()),
                                  std::make_move_iterator(children.end()));
        }
      }
      return {element};
    case Type::ValueList: {
      std::vector<ZqXmlElement> elements;
      for (const ZqValue& item : value.GetValueList()) {
        std::vector<ZqXmlElement> converted = XmlFromZqValue(name, item);
        // XML has no form for a list directly inside a list. An inner list of none or of several
        // items is refused, while one of a single item passes as that item.
        if (converted.size() != 1) {
          throw ZqException(ZqErrorKind::InvalidInput, "Invalid ZqKeyValueList for XML conversion. Got list of lists");
        }
        elements.push_back(std::move(converted.front()));
      }
      return elements;
    }
    case Type::DataObject:
      // Leaves the switch for the throw below, since a data object has no XML form here.
      break;
  }
  throw ZqException(ZqErrorKind::InvalidInput, "Unknown or invalid value type when generating XML from ZqKeyValueList");
}

}  // namespace Xml
