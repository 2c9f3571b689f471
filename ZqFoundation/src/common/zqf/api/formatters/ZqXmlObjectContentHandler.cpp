/*
 * Builds a tree of XML elements from parser callbacks. mOpen holds the path to the innermost open
 * element as indices: a start tag appends an element and pushes its index, and an end tag pops it.
 */
#include <zqf/api/formatters/ZqXmlObjectContentHandler.h>

namespace Xml {

// The first index selects a root and the others select children, so a path of 0, 2 means
// roots[0].children[2]. Gives nullptr when no element is open.
ZqXmlElement* ZqXmlObjectContentHandler::Innermost() {
  if (mOpen.empty()) return nullptr;
  ZqXmlElement* element = &roots[mOpen.front()];
  for (auto index = std::next(mOpen.begin()); index != mOpen.end(); ++index) element = &element->children[*index];
  return element;
}

void ZqXmlObjectContentHandler::OnStartElement(ZqXmlParser&, const std::string& name,
                                               const std::map<std::string, std::string>& attributes) {
  ZqXmlElement* parent = Innermost();
  std::vector<ZqXmlElement>& siblings = parent != nullptr ? parent->children : roots;
  siblings.emplace_back();
  siblings.back().name = name;
  siblings.back().attributes = attributes;
  mOpen.push_back(siblings.size() - 1);
}

void ZqXmlObjectContentHandler::OnEndElement(ZqXmlParser&, const std::string&) {
  if (!mOpen.empty()) mOpen.pop_back();
}

void ZqXmlObjectContentHandler::OnCharacters(ZqXmlParser&, const std::string& text) {
  if (ZqXmlElement* element = Innermost()) element->text = text;
}

void ZqXmlObjectContentHandler::OnError(ZqXmlParser&, int, const std::string&) {}

}  // namespace Xml
