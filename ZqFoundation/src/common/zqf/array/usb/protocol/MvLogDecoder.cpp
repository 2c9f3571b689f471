#include <zqf/array/usb/protocol/MvLogDecoder.h>

#include "ZqMorvaneLittleEndian.h"

#include <iterator>

using ZqMorvaneLittleEndian::ReadUint32;

namespace {

const char* BootLogText(uint8_t code) {
  switch (code) {
    case 1:
      return "VBus turned off.";
    case 2:
      return "VBus turned on.";
    case 3:
      return "2.0 PHY has been turned off.";
    case 4:
      return "3.0 PHY has been turned off.";
    case 5:
      return "2.0 PHY has been turned on.";
    case 6:
      return "3.0 PHY has been turned on.";
    case 16:
      return "USB 3.0 link has been disabled.";
    case 17:
      return "USB 3.0 reset (warm/hot) has happened.";
    case 18:
      return "USB 3.0 Rx Termination has been detected.";
    case 20:
      return "USB 3.0 control request has been received.";
    case 21:
      return "Completion of status stage for a 3.0 control request.";
    case 22:
      return "CyU3PUsbAckSetup API has been called.";
    case 33:
      return "LGO_U1 command has been received.";
    case 34:
      return "LGO_U2 command has been received.";
    case 35:
      return "LGO_U3 command has been received.";
    case 36:
      return "PORT_CAP or PORT_CFG timeout occured.";
    case 37:
      return "PORT_CAP handshake is completed.";
    case 38:
      return "PORT_CFG handshake is completed.";
    case 64:
      return "USB 2.0 suspend condition has been detected.";
    case 65:
      return "USB 2.0 bus reset has been detected.";
    case 66:
      return "USB High-Speed handshake has been completed.";
    case 68:
      return "FS/HS control request has been received.";
    case 69:
      return "Completion of status stage for a FS/HS control transfer.";
    case 80:
      return "USB connection is dropping from 3.0 to 2.0.";
    case 81:
      return "USB 3.0 connection is being attempted again.";
    case 82:
      return "Number of link errors has crossed the threshold.";
    case 171:
      return "Endpoint Memory Block Reset.";
    case 172:
      return "USB 3.0 link header acknowledgement timeout.";
    case 173:
      return "USB 3.0 link failure.";
    case 174:
      return "USB 3.0 link inactive state.";
    case 175:
      return "USB Endpoint Underrun.";
    default:
      return nullptr;
  }
}

// Indexed by the low seven bits of the code, 0 to 31.
constexpr const char* kLinkStates[32] = {
    "[USB 3.0 LTSSM state change from]: SS disabled",
    "[USB 3.0 LTSSM state change]: Rx detect reset",
    "[USB 3.0 LTSSM state change]: Rx detect active",
    "[USB 3.0 LTSSM state change]: Rx detect quiet",
    "[USB 3.0 LTSSM state change]: SS inactive quiet",
    "[USB 3.0 LTSSM state change]: SS inactive disconnect detect",
    "[USB 3.0 LTSSM state change]: Hot reset active",
    "[USB 3.0 LTSSM state change]: Hot reset exit",
    "[USB 3.0 LTSSM state change]: Polling LFPS",
    "[USB 3.0 LTSSM state change]: Polling RxEQ",
    "[USB 3.0 LTSSM state change]: Polling active",
    "[USB 3.0 LTSSM state change]: Polling configuration",
    "[USB 3.0 LTSSM state change]: Polling idle",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: U0",
    "[USB 3.0 LTSSM state change]: U1",
    "[USB 3.0 LTSSM state change]: U2",
    "[USB 3.0 LTSSM state change]: U3",
    "[USB 3.0 LTSSM state change]: Loopback active",
    "[USB 3.0 LTSSM state change]: Loopback exit",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: Compliance",
    "[USB 3.0 LTSSM state change]: Recovery active",
    "[USB 3.0 LTSSM state change]: Recovery configuration",
    "[USB 3.0 LTSSM state change]: Recovery Idle",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: (none)",
    "[USB 3.0 LTSSM state change]: (none)",
};

// Indexed by file number, 1 to 27 (0 unused).
constexpr const char* kFileNames[] = {
    nullptr,         "main.c",     "fpga_config.c", "usb_descriptors.c", "flash.c", "spi_fpga.c",
    "slave_fifo.c",  "i2c.c",      "debug.c",       "vendor.c",          "task.c",  "usb.c",
    "task_fpga.c",   "task_i2c.c", "task_camera.c", "data_comm.c",       "crc.c",   "task_sensor.c",
    "endpoints.c",   "hardware.c", "fpga.c",        "fpga_setup.c",      "event.c", "spi.c",
    "i2c_ltc2990.c", "status.c",   "config.c",      "camera.c",
};

// Indexed by tag, 0 to 32.
constexpr const char* kTags[] = {
    "None",
    "FPGA config finished",
    "Boot complete",
    "Endpoint status",
    "Controller state",
    "FPGA configured state",
    "FPGA loaded state",
    "Boot sequence complete",
    "Audio endpoint configured",
    "Video endpoint configured",
    "Sensor endpoint configured",
    "Other endpoint configured",
    "Data endpoint OUT configured",
    "Data endpoint IN configured",
    "Runloop entry count",
    "Runloop has delay",
    "Boot task",
    "Host task trigger",
    "Task ignored",
    "Task instance ignored",
    "Task operation",
    "Task source",
    "Task part ID",
    "Task data location",
    "Task instance ID",
    "Task data medium",
    "USB event",
    "Change USB speed",
    "Endpoint status change",
    "Memory allocation",
    "Memory free",
    "FPGA address table",
    "FPGA config",
};

}  // namespace

std::string MvLogDecoder::_DecodeFx3BootLogEntry(uint8_t code) {
  if (const char* text = BootLogText(code)) return text;
  if ((code & 0x80) == 0) return "???";
  const unsigned state = code & 0x7F;
  if (state >= std::size(kLinkStates)) return "[USB 3.0 LTSSM state change]: ???";
  return kLinkStates[state];
}

std::string MvLogDecoder::_DecodeDebugFileNumber(uint8_t number) {
  if (number >= 1 && number < std::size(kFileNames)) return kFileNames[number];
  return "<unknown(" + std::to_string(number) + ")>";
}

std::string MvLogDecoder::_DecodeDebugErrorCode(int32_t code) {
  switch (code) {
    case 0:
      return "Success";
    case -1:
      return "Firmware upgrade currently in progress";
    case -2:
      return "Wrong version";
    case -3:
      return "Wrong size";
    case -11:
      return "Buffer is too small";
    case -19:
      return "Out of bounds";
    case -38:
      return "Invalid data";
    case -40:
      return "Timeout";
    case -41:
      return "Invalid time";
    case -43:
      return "Invalid parameter";
    case -46:
      return "Failed USB control transfer";
    case -47:
      return "Some (or all) of the affected flash sectors are write-locked";
    case -51:
      return "Checksum mismatch";
    case -52:
      return "Invalid DMA configuration";
    case -55:
      return "Controller is busy handling a vendor operation";
    case -58:
      return "Run-time lock failed";
    case -59:
      return "Invalid address map";
    case -60:
      return "Invalid register map";
    case -61:
      return "Flash retry count high";
    case -62:
      return "Invalid entry";
    case -63:
      return "Interface not claimed";
    case -64:
      return "Invalid interface";
    default:
      return "Unrecognized";
  }
}

std::string MvLogDecoder::_DecodeDebugTag(MvDebugLogInfoTag tag) {
  if (tag < std::size(kTags)) return kTags[tag];
  return "Unrecognized";
}

MvBootLogEntry MvLogDecoder::DecodeBootLogEntry(uint8_t code) { return {code, _DecodeFx3BootLogEntry(code)}; }

MvDebugLogEntry MvLogDecoder::DecodeDebugLogEntry(std::span<const uint8_t, kDebugLogEntrySize> bytes,
                                                  const MvDebugLogMasks& masks) {
  const uint8_t flags = bytes[4];
  const uint32_t valueWord = ReadUint32(&bytes[8]);
  MvDebugLogEntry entry;
  entry.index = ReadUint32(&bytes[0]);
  entry.line = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
  entry.type = flags & masks.type;
  if (flags & masks.tagged) {
    entry.tag = (valueWord & masks.tag) >> 24;
    entry.value = valueWord & masks.value;
  } else {
    entry.tag = 0;
    entry.value = valueWord;
  }
  entry.internalError = (flags & masks.internalError) != 0;
  entry.cascadeError = (flags & masks.cascadeError) != 0;
  entry.errorData = (flags & masks.errorData) != 0;
  entry.filename = _DecodeDebugFileNumber(bytes[5]);
  // An error or warning carries the firmware's code in the whole word, tag bits included.
  if (entry.type == 1 || entry.type == 4)
    entry.description = _DecodeDebugErrorCode(static_cast<int32_t>(valueWord));
  else if (entry.tag != 0)
    entry.description = _DecodeDebugTag(entry.tag);
  return entry;
}
