#pragma once

#include <zqf/xml/ZqXmlContentHandler.h>
#include <zqf/xml/ZqXmlElement.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace Xml {

// Builds the element trees of one parse from the reader's events: `roots` holds the top-level
// elements afterwards. An element keeps the last piece of character data it was given (the
// reader reports the white space between child elements too). Errors are ignored: the trees
// hold what came before the fault. One parse at a time.
class ZqXmlObjectContentHandler : public ZqXmlContentHandler {
 public:
  void OnStartElement(ZqXmlParser& parser, const std::string& name,
                      const std::map<std::string, std::string>& attributes) override;
  void OnEndElement(ZqXmlParser& parser, const std::string& name) override;
  void OnCharacters(ZqXmlParser& parser, const std::string& text) override;
  void OnError(ZqXmlParser& parser, int line, const std::string& message) override;

  std::vector<ZqXmlElement> roots;

 private:
  // Paths to the open elements, innermost last: indices into roots, then into children.
  std::deque<size_t> mOpen;
  ZqXmlElement* Innermost();
};

}  // namespace Xml
