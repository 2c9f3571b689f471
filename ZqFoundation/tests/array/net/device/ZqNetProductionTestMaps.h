#pragma once

// Small register and flash maps for the production view tests: a flash map of the network
// block with every factory field (PRODUCT_ID little-endian, the others big-endian) or with the
// address fields only, loaded for type "P1", firmware 11.1.0, from a temporary folder.

#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/version/ZqVersion.h>

#include "support/ZqTestTempFolder.h"

#include <filesystem>
#include <memory>
#include <string>

namespace zqproduction {

// Byte positions of the fields in the network block.
constexpr int kMac0At = 0, kMac1At = 6, kIpAt = 12, kMulticastAt = 16, kCameraAt = 20, kProductAt = 24,
              kSampleModeAt = 28, kVariantAt = 30;

// The field bytes: model standard 0x01, FPGA camera 0x10, IP camera 0x20; frequencies 0..4 in
// the low bits, regulation off 0x80; DC card variants 0 (simple) to 3 (revision C).
// The fields of the network block, one JSON entry each.
inline const char* const kFlashFields[][2] = {
    {"MAC0", R"({"blockIndex": 0, "startAddress": 0, "size": 6, "endian": "big"})"},
    {"MAC1", R"({"blockIndex": 0, "startAddress": 6, "size": 6, "endian": "big"})"},
    {"IP_UNI", R"({"blockIndex": 0, "startAddress": 12, "size": 4, "endian": "big"})"},
    {"IP_MULTI", R"({"blockIndex": 0, "startAddress": 16, "size": 4, "endian": "big"})"},
    {"CAMERAINFO", R"({"blockIndex": 0, "startAddress": 20, "size": 1, "endian": "big",
      "subfields": {"model": {"bitoffsets": [0], "size": 4, "values": {"standard": 1}},
                    "typeof": {"bitoffsets": [4], "size": 4, "values": {"FPGACAMERA": 1, "IPCAMERA": 2}}}})"},
    {"PRODUCT_ID", R"({"blockIndex": 0, "startAddress": 24, "size": 2, "endian": "little"})"},
    {"sampleMode", R"({"blockIndex": 0, "startAddress": 28, "size": 1, "endian": "big",
      "subfields": {"frequency": {"bitoffsets": [0], "size": 3,
                                  "values": {"FS_default_16537_5": 0, "FS_16537_5": 1, "FS_22050": 2,
                                             "FS_33075": 3, "FS_44100": 4}},
                    "regulation": {"bitoffsets": [7], "size": 1, "values": {"on": 0, "off": 1}}}})"},
    {"productVariant", R"({"blockIndex": 0, "startAddress": 30, "size": 1, "endian": "big",
      "subfields": {"DCCard": {"bitoffsets": [0], "size": 3,
                               "values": {"simpleDCDC": 0, "DCControlCard_revA": 1,
                                          "DCControlCard_revB": 2, "DCControlCard_revC": 3}}}})"},
};

// A flash map of the fields whose names `keep` accepts.
template <typename Keep>
std::string FlashMapWith(Keep keep) {
  std::string map = R"({"sector": 2, "map": {)";
  bool first = true;
  for (const auto& field : kFlashFields) {
    if (!keep(std::string(field[0]))) continue;
    map += (first ? "\"" : ", \"") + std::string(field[0]) + "\": " + field[1];
    first = false;
  }
  return map + "}}";
}

inline const std::string kFullFlashMap = FlashMapWith([](const std::string&) { return true; });
inline const std::string kAddressFlashMap = FlashMapWith(
    [](const std::string& name) { return name == "MAC0" || name == "MAC1" || name == "IP_UNI" || name == "IP_MULTI"; });
// Every field but the sample mode.
inline const std::string kNoSampleModeFlashMap =
    FlashMapWith([](const std::string& name) { return name != "sampleMode"; });

inline const char* kRegisterMap = R"({
  "info": {"map": 1},
  "map": {
    "pages": {"0": "main"},
    "Mainmode": {"state": "Active", "page": 1, "byteoffsets": [4], "size": 1, "accesstype": "readwrite",
                 "values": {"IDLE": 0, "UPDATE": 2}}
  }
})";

inline const ZqVersion kFirmware(11, 1, 0, "");

// A register map of type "P1" with `flashMap`, loaded from its own temporary folder.
inline ArrayNetworkRegisterMapping LoadMaps(const std::string& flashMap) {
  const ZqTestTempFolder folder;
  const auto write = [&](const std::string& name, const std::string& content) {
    const auto path = folder / (std::string(ArrayNetworkRegisterMapping::kFolder) + name);
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  };
  write("registerMap-P1-11-1-0.json", kRegisterMap);
  write("flashMap.json", flashMap);
  ArrayNetworkRegisterMapping mapping(std::make_shared<ZqPlainArrayStoredFiles>(folder.Path()));
  mapping.LoadFile("P1", kFirmware);
  return mapping;
}

// The settings with one entry set or left out.
inline ZqNetFactorySettings::Settings With(ZqNetFactorySettings::Settings settings, const std::string& name,
                                           const std::string& value) {
  settings[name] = value;
  return settings;
}

inline ZqNetFactorySettings::Settings Without(ZqNetFactorySettings::Settings settings, const std::string& name) {
  settings.erase(name);
  return settings;
}

}  // namespace zqproduction
