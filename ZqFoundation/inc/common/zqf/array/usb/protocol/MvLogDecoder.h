#pragma once

#include <cstdint>
#include <span>
#include <string>

// The tag of a tagged debug-log entry (0 "None" to 32 "FPGA config").
using MvDebugLogInfoTag = uint32_t;

// One byte of the controller's USB boot log and the event it names.
struct MvBootLogEntry {
  uint8_t code = 0;
  std::string text;

  bool operator==(const MvBootLogEntry&) const = default;
};

// One 12-byte entry of the controller firmware's debug log, decoded. `type` 1 is an error, 4 a
// warning, any other value information.
struct MvDebugLogEntry {
  uint32_t index = 0;
  uint32_t type = 0;
  MvDebugLogInfoTag tag = 0;
  bool internalError = false;
  bool cascadeError = false;
  bool errorData = false;
  std::string filename;
  uint16_t line = 0;
  uint32_t value = 0;
  std::string description;

  bool operator==(const MvDebugLogEntry&) const = default;
};

// How the flags byte and the value word of a debug-log entry split; the driver object keeps
// one, these are the firmware's.
struct MvDebugLogMasks {
  uint8_t type = 0x07;
  uint8_t tagged = 0x10;
  uint32_t tag = 0xFF000000;
  uint32_t value = 0x00FFFFFF;
  uint8_t internalError = 0x80;
  uint8_t cascadeError = 0x40;
  uint8_t errorData = 0x20;
};

// The fixed texts of the controller's logs. Pure functions of their input; any thread.
class MvLogDecoder {
 public:
  // Size of one debug-log entry on the wire.
  static constexpr std::size_t kDebugLogEntrySize = 12;

  // The USB event of a boot-log code: its own text, "???" for unnamed codes below 128, a link
  // state change for the others.
  static std::string _DecodeFx3BootLogEntry(uint8_t code);
  // The firmware source file of a file number, "<unknown(N)>" for unnamed numbers.
  static std::string _DecodeDebugFileNumber(uint8_t number);
  // The firmware's text of an error code, "Unrecognized" for unnamed codes.
  static std::string _DecodeDebugErrorCode(int32_t code);
  // The text of a debug-log tag, "Unrecognized" from 33 on.
  static std::string _DecodeDebugTag(MvDebugLogInfoTag tag);

  static MvBootLogEntry DecodeBootLogEntry(uint8_t code);
  // Decodes one little-endian entry: index (4 bytes), flags, file number, line (2 bytes),
  // value word (4 bytes).
  static MvDebugLogEntry DecodeDebugLogEntry(std::span<const uint8_t, kDebugLogEntrySize> bytes,
                                             const MvDebugLogMasks& masks = {});
};
