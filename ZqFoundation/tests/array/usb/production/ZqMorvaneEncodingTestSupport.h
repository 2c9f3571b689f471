#pragma once

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Helpers of the tests of the flash blob encoders.
namespace zqmvencoding {

// The level of ZqPrintWarning lines in a ZqLogCapture.
inline constexpr int kWarningLevel = 2;

// The bytes written as hexadecimal digit pairs; blanks between them are ignored.
inline std::vector<uint8_t> BytesFromHex(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits: " + hex);
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The JSON object as the key-value list the encoders read.
inline ZqKeyValueList KvlFromJson(const std::string& json) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(json), -1)->GetKeyValueList();
}

// What read_flash_blob.py prints for the blob read as `kind` ("task", "registers" or "nodes"),
// with its exit status when that is not 0.
inline std::string ReadFlashBlob(const std::string& kind, const ZqDataBlock& blob) {
  ZqTestTempFolder folder;
  const auto path = folder / "blob.bin";
  ZqTestTempFolder::WriteFile(path, std::string(static_cast<const char*>(blob.Data()), blob.Size()));
  const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/array/usb/production/read_flash_blob.py";
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(script) + " " + kind + " " + zqtest::Quoted(path.string()));
  if (result.exitCode != 0) return "exit " + std::to_string(result.exitCode) + ": " + result.output;
  return result.output;
}

}  // namespace zqmvencoding
