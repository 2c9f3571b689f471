// Feeds arbitrary bytes to the reader of an array type's group layouts: the first byte gives the
// number of connected arrays (modulo 8, so the digits 0 to 7 stand for themselves), the rest is
// the plain text of the layouts file. The reader never throws for the text, every layout it
// returns is a group, and each group written in its key-value form reads back to the same arrays.
#include <core/array/ArrayGroup.h>
#include <core/array/ArrayGroupConfigParser.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t arrayCount = data[0] % 8;
  static const char* const kSerialNumbers[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7"};
  const std::vector<std::string> serialNumbers(kSerialNumbers, kSerialNumbers + arrayCount);
  LegacyArrayGroupMap layouts;
  try {
    layouts = ArrayGroupConfigParser::ParseArrayGroupText(
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1), arrayCount, serialNumbers);
  } catch (...) {
    __builtin_trap();
  }
  for (const auto& [name, group] : layouts) {
    if (!group) __builtin_trap();
    const ArrayGroup back(group->AsList(), {});
    if (back.GetDescription() != group->GetDescription() ||
        back.GetNumberOfArrayGroupElements() != group->GetNumberOfArrayGroupElements()) {
      __builtin_trap();
    }
    for (size_t i = 0; i < back.GetNumberOfArrayGroupElements(); ++i) {
      if (back.GetArrayGroupElementWithIndex(i).GetSerialNumber() !=
          group->GetArrayGroupElementWithIndex(i).GetSerialNumber()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
