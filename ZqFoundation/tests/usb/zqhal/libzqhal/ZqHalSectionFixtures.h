/*
 * Supplies EEPROM section bytes and their expected checksums to tests by running a Python script
 * and loading what it writes. The first call of Get runs the script in a temporary folder, reads
 * an index of names and checksums, and loads one binary file per name. Later calls share that
 * result, held entirely in memory.
 */
#pragma once

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The EEPROM section fixtures that tests/data/usb/zqhal/make_section_fixtures.py writes from the
// section tables, with the CRC-32 of each that zlib computed. Empty when the script failed
// (require them with ZQ_REQUIRE_PROVIDED(!fixtures.sections.empty(), ZqHalSectionFixtures::kNotWritten)).
struct ZqHalSectionFixtures {
  static constexpr const char* kNotWritten = "make_section_fixtures.py did not write the section fixtures";

  // Filled in the same loop as zlibCrcs, so both maps have the same keys.
  std::map<std::string, std::vector<uint8_t>> sections;
  std::map<std::string, uint32_t> zlibCrcs;

  // An unknown name throws std::out_of_range, as does every name when the maps are empty.
  const std::vector<uint8_t>& operator[](const std::string& name) const { return sections.at(name); }

  static const ZqHalSectionFixtures& Get() {
    // A function-local static is initialised once, even with several threads, so a failed run is
    // not repeated either.
    static const ZqHalSectionFixtures fixtures = Make();
    return fixtures;
  }

 private:
  static ZqHalSectionFixtures Make() {
    ZqHalSectionFixtures fixtures;
    ZqTestTempFolder folder;
    if (!zqtest::RunSetUpCommand("tests/data/usb/zqhal/make_section_fixtures.py",
                                 std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR +
                                     "/usb/zqhal/make_section_fixtures.py " + zqtest::Quoted(folder.Path().string()),
                                 folder / "crcs.txt")) {
      return fixtures;
    }
    std::ifstream crcs(folder / "crcs.txt");
    std::string name;
    std::string crc;
    // Reads whitespace-separated pairs; a name without a checksum ends the loop and is not stored.
    while (crcs >> name >> crc) {
      // Base 16 accepts the digits with or without 0x, and text that is not hexadecimal throws.
      fixtures.zlibCrcs[name] = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
      const std::string bytes = ZqTestTempFolder::ReadFile(folder / (name + ".bin"));
      fixtures.sections[name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    return fixtures;
  }
};

// `size` bytes of `memory` from `at`.
inline std::vector<uint8_t> ZqSlice(const std::vector<uint8_t>& memory, size_t at, size_t size) {
  // The caller must keep at + size within memory. With at 4 and size 2 the result is bytes 4 and
  // 5.
  return std::vector<uint8_t>(memory.begin() + static_cast<std::ptrdiff_t>(at),
                              memory.begin() + static_cast<std::ptrdiff_t>(at + size));
}
