#pragma once

#include <map>
#include <string>
#include <vector>

namespace Xml {

// One element of an XML tree; a plain value (copying copies the subtree).
struct ZqXmlElement {
  std::string name;                               // local name
  std::string text;                               // character content
  std::map<std::string, std::string> attributes;  // sorted by name
  std::vector<ZqXmlElement> children;             // in document order
};

}  // namespace Xml
