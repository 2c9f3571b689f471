#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>

namespace ZqNetArrayGen2Names {

std::string BitFieldValueName(const std::string& name, const std::string& field, const std::string& value) {
  return name + "_ENUM_" + field + "_" + value;
}

std::string RegisterValueName(const std::string& name, const std::string& value) { return name + "_VALUE_" + value; }

}  // namespace ZqNetArrayGen2Names
