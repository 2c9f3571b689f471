#include <zqf/regex/ZqRegex.h>

namespace ZqRegex {

Pattern Pattern::operator|(const Pattern& other) const { return Pattern("(?:" + text_ + "|" + other.text_ + ")"); }

Pattern::operator std::string() const { return "^" + text_ + "$"; }

Pattern Pattern::Empty() { return Pattern(""); }

Pattern Pattern::Number() { return Pattern(R"([-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?)"); }

Pattern Pattern::IpAddress() { return Pattern(R"(((?!0\d)(1?\d?\d|25[0-5]|2[0-4]\d)(\.|$)){4})"); }

Pattern Pattern::SubnetMask() {
  return Pattern(
      R"((((255\.){3}(255|254|252|248|240|224|192|128|0+))|((255\.){2}(255|254|252|248|240|224|192|128|0+)\.0)|)"
      R"(((255\.)(255|254|252|248|240|224|192|128|0+)(\.0+){2})|((255|254|252|248|240|224|192|128|0+)(\.0+){3})))");
}

// A first character, up to 30 middle characters and a last one, each barred from a few
// characters that network configuration files treat specially.
Pattern Pattern::Ssid() {
  return Pattern("^[^!#;+\\]\\/\"\t][^+\\]\\/\"\t]{0,30}[^ +\\]\\/\"\t]$|^[^ !#;+\\]\\/\"\t]$[ \t]+$");
}

Pattern Pattern::Password() { return Pattern("^(?=.*[0-9])(?=.*[a-zA-Z]).{8,24}$"); }

}  // namespace ZqRegex
