#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ZqKeyValueList;

// The process-wide tables that name the array's FPGA registers: each pair has a register name
// as key and its numeric id as an integer value. The first table holds the 66 registers with
// ids 1 to 66 in list order ("morvane_firmwareVersion_major" is 1, "morvane_camera_state" 12);
// the second is empty and is consulted after the first. Both are filled at library load and
// never change, so any thread may read them.
class MvFpgaRegisterNames {
 public:
  // The highest id of the first table.
  static constexpr unsigned kHighestId = 66;

  static const ZqKeyValueList& GetTable();
  static const ZqKeyValueList& GetSecondTable();

  // The name of the first pair of the first table whose value is `id`, else of the second
  // table; none when no pair holds it.
  static std::optional<std::string> FindName(uint32_t id);
};
