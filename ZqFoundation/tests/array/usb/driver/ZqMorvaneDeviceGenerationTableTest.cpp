/*
 * Runs a table of driver calls against a simulated USB array, for each API minor in turn, and
 * compares what the driver sent, returned and threw with the outcome the table states. Rows builds
 * the table, and RunRow takes a row and a minor, furnishes a fresh array, has the factory create
 * the driver and makes the call. The array's recorded control requests and runtime-data messages
 * are merged in sending order and turned into text lines, so an expected outcome is built from the
 * same text helpers. Two tests walk the whole table, one in normal state and one with a firmware
 * upgrade in progress.
 */
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_device_generation_table_test {

// One table over the API minor versions 2 to 14: every operation that driver generations 1.1.2
// to 1.1.14 add or replace, run on the driver the factory creates for each minor. A row names the
// first minor whose generation serves the operation and, for every minor from there on, what the
// call sends, returns and throws; before that minor the operation is not supported and sends
// nothing, unless the row says otherwise. A row that stays the same from its first minor on shows
// inheritance, the minor where it changes an override.
//
// What a call sends reads as one line per request, in the order sent:
//   C0 AD 0000 0000 256          a control request: type, request, wValue, wIndex, wLength, the
//                                time-out when it is not 1000 ms, and an OUT request's bytes
//                                after " : "
//   B 0210 0011 1024 @00000000   runtime data: header marker, id, length, offset (none in the
//                                6-byte header "B 0106"), and a write's payload after " : "

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Array = ZqSimulatedArrayController;

// Both bounds are inclusive: the tests loop from the first to the last, and the gates are stated
// against them. A higher last minor makes every row run on it too, and open-ended gates stretch
// along.
constexpr int kFirstMinor = 2;
constexpr int kLastMinor = 14;

// The part numbers come back inside the expected messages: 2 and 5 in the fifth byte of the task
// messages, 3 in the third byte of the I2C records. A changed number has to change there as well.
constexpr uint16_t kSensorPart = 2;
constexpr uint16_t kI2cPart = 3;
constexpr uint16_t kCameraPart = 5;
// Must agree with the sector that Furnish writes into the dynamic data map: sector 0x600 times
// 4096 bytes is 0x600000. As a control request the address is split into wIndex 0x0060 and wValue
// 0x0000.
constexpr uint32_t kPartConfigAddress = 0x600000;
// Lies clear of the EEPROM debug log, whose 512 bytes from 1536 on end at 2048 (0x800), so the
// pattern stored here does not overwrite the log.
constexpr uint16_t kEepromBlockAddress = 0x2000;
// Longer than the largest transfer of any generation, 4096 bytes, so a read or write of this
// length has to be split: into 4096 and 904, for example, or into 2048, 2048 and 904.
constexpr uint32_t kLongLength = 5000;
// Payloads up to this size are shown byte by byte, longer ones by their size and first bytes.
constexpr std::size_t kShownBytes = 48;
// The time-out of most control requests; a line names any other.
constexpr uint32_t kTimeoutMs = 1000;

// Texts.

std::string Hex(const Bytes& bytes) {
  // A payload of 48 bytes is written out in full, one of 49 is cut to its first 4 bytes. Two long
  // payloads of one size that differ only after the fourth byte therefore give the same text; a
  // row that cares about the rest compares the array's memory instead.
  const std::size_t shown = bytes.size() > kShownBytes ? 4 : bytes.size();
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    // Room for two hex digits and the terminator that snprintf adds.
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  // An uncut payload reads "05 06", a cut one "(2033 bytes: .. .. .. .. ...)". An empty one gives
  // an empty text.
  return shown == bytes.size() ? text : "(" + std::to_string(bytes.size()) + " bytes: " + text + " ...)";
}

// Blocks go through the byte form, so a block and a vector with the same content read the same,
// including the cut of long ones.
std::string Hex(const ZqDataBlock& block) { return Hex(zqtest::ByteVectorOf(block)); }

// Pads with zeros to at least the given number of digits but never cuts: 0x12 with 4 digits gives
// "0012". Twelve characters hold the 8 digits that a 32-bit value can need and the terminator.
std::string Hex(uint32_t value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Writes the one text form that recorded and expected control requests share, so both sides change
// together when the format does. Sending kAudioOn with request 0x95 gives "40 95 0000 0000 6 (5000
// ms) : 31 00 00 00 01 00".
std::string Ctl(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length, uint32_t timeoutMs,
                const Bytes& data) {
  // The length is a field of its own and not taken from the data, because an IN request asks for
  // bytes without carrying them.
  std::string line =
      Hex(type, 2) + " " + Hex(request, 2) + " " + Hex(value, 4) + " " + Hex(index, 4) + " " + std::to_string(length);
  // Left out at the usual 1000 ms, so a wrong time-out shows as a different line without making
  // the common lines longer.
  if (timeoutMs != kTimeoutMs) line += " (" + std::to_string(timeoutMs) + " ms)";
  return data.empty() ? line : line + " : " + Hex(data);
}

// 0xC0 is the USB request type for a vendor request to the device that moves data to the host. The
// line names the length asked for; what the device answered is checked through the call's result.
std::string In(uint8_t request, uint16_t value, uint16_t index, uint16_t length, uint32_t timeoutMs = kTimeoutMs) {
  return Ctl(0xC0, request, value, index, length, timeoutMs, {});
}

// 0x40 is the USB request type for a vendor request to the device with data from the host, if any.
// wLength follows from the data, so it must stay below 65536; the longest payload in the table is
// 4096 bytes.
std::string Out(uint8_t request, uint16_t value, uint16_t index, const Bytes& data = {},
                uint32_t timeoutMs = kTimeoutMs) {
  return Ctl(0x40, request, value, index, static_cast<uint16_t>(data.size()), timeoutMs, data);
}

// A runtime-data request with the 16-byte header of generation 1.1.4 on.
std::string Rt(uint16_t id, uint16_t length, uint32_t offset, const Bytes& payload = {}) {
  // A read gives the length it asks for and no payload, a write the length of its payload. The
  // offset also carries what a control request splits up: wIndex in the upper half and wValue in
  // the lower, so index 0x00A1 with value 0x0002 reads "@00A10002".
  std::string line = "B 0210 " + Hex(id, 4) + " " + std::to_string(length) + " @" + Hex(offset, 8);
  return payload.empty() ? line : line + " : " + Hex(payload);
}

// A runtime-data request with the 6-byte header of generations 1.1.0 to 1.1.3.
std::string Rt6(uint16_t id, uint16_t length, const Bytes& payload = {}) {
  // The short header has no offset field, so the line has none either and can't match a line of
  // the 16-byte form.
  std::string line = "B 0106 " + Hex(id, 4) + " " + std::to_string(length);
  return payload.empty() ? line : line + " : " + Hex(payload);
}

// Turns a recorded control request into the same text as In and Out, including its time-out.
std::string Describe(const Array::RecordedRequest& recorded) {
  const auto& r = recorded.request;
  return Ctl(r.requestType, r.request, r.value, r.index, r.length, r.timeoutMs, recorded.data);
}

// Turns a received runtime-data message into the text of Rt or Rt6, chosen by the header size the
// simulated array found.
std::string Describe(const SimulatedArrayRuntimeState::Message& message) {
  // No expected line starts with "B malformed", so a message the array could not parse makes the
  // comparison fail and shows its bytes.
  if (!message.wellFormed) return "B malformed " + Hex(message.bytes);
  if (message.headerSize == 6) return Rt6(message.id, message.length, message.Payload());
  std::string line = Rt(message.id, message.length, message.offset, message.Payload());
  // Bytes 6 to 11 of the 16-byte header lie between the length and the offset and are expected to
  // be zero. Anything else there adds a text that no expected line has, so stray bytes are noticed
  // although Rt has no argument for them.
  const Bytes padding(message.bytes.begin() + 6, message.bytes.begin() + 12);
  if (std::any_of(padding.begin(), padding.end(), [](uint8_t byte) { return byte != 0; })) {
    line += " padding " + Hex(padding);
  }
  return line;
}

// Hand this overload a real bool. A string literal would convert to bool and print "true", and an
// int is ambiguous between bool and float, which is why the rows use std::to_string for integers.
std::string Text(bool value) { return value ? "true" : "false"; }

// A stream writes 25.0f as "25", where std::to_string would give "25.000000".
std::string Text(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// "5000 bytes as stored" when the block holds the bytes of `memory` from `at` on.
std::string AsStored(const ZqDataBlock& block, std::span<const uint8_t> memory, std::size_t at) {
  // The size stays in the text, so a read that is correct but too short still differs from the
  // expected "5000 bytes as stored".
  const Bytes read = zqtest::ByteVectorOf(block);
  // The range check comes first and stops the comparison from running past the end of the memory
  // when the block is longer than what is left after the start.
  const bool same = at + read.size() <= memory.size() && std::equal(read.begin(), read.end(), memory.begin() + at);
  return std::to_string(read.size()) + (same ? " bytes as stored" : " bytes that differ from the store");
}

std::string Text(const std::vector<MvDebugLogEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    const char* type = entry.type == 1 ? "error" : entry.type == 2 ? "info" : entry.type == 4 ? "warning" : "other";
    if (!text.empty()) text += ", ";
    text += std::to_string(entry.index) + " " + type + " " + entry.filename + ":" + std::to_string(entry.line);
  }
  return text;
}

// Sums up the status as error count, speed and the form of its FPGA data. The encoded form is
// looked at first, and when neither form is set the size is not shown.
std::string Text(const MvExtendedDeviceStatus& status) {
  std::string text =
      "errors " + std::to_string(status.runtimeErrorCountTotal) + ", speed " + std::to_string(status.usbSpeed) + ", ";
  // The FPGA data may be absent, which counts as size 0 here.
  const std::string size = status.fpgaStatusData ? std::to_string(status.fpgaStatusData->Size()) : "0";
  if (status.isDataEncoded) return text + "encoded " + size;
  if (status.isDataRegisterDump) return text + "register dump " + size;
  return text + "no FPGA data";
}

// Gives each buffer as packet size times count. Every buffer brings its own leading space, so the
// lists can follow "usb2" and "usb3" directly: "usb2 1x2 3x4 5x6 7x8".
std::string Text(const MvDmaBufferConfig& config) {
  auto buffers = [](const std::vector<MvDmaBufferConfig::MvEndpointDmaBuffer>& list) {
    std::string text;
    for (const auto& buffer : list) {
      text += " " + std::to_string(buffer.GetSizeAsPacketSize()) + "x" + std::to_string(buffer.GetCount());
    }
    return text;
  };
  return "usb2" + buffers(config.GetUsb2Buffers()) + ", usb3" + buffers(config.GetUsb3Buffers()) + ", burst " +
         std::to_string(config.GetUsb3BurstLength());
}

// Outcomes.

struct Outcome {
  // Control requests and runtime data in one list, in the order sent. Requests made before an
  // exception stay in it.
  Lines sent;
  std::string result;  // what the call returned, as text; empty when it threw
  ZqMorvaneThrown thrown;
};

// A call that sends these lines and returns. Calls without a return value leave the result empty,
// and the default exception record stands for nothing thrown.
Outcome Sends(Lines sent, std::string result = "") { return {std::move(sent), std::move(result), {}}; }
// A call that returns an answer without sending anything, which also proves that the driver did
// not ask the device.
Outcome Answers(std::string result) { return {{}, std::move(result), {}}; }
// The lines are those sent before the exception. They are empty when the driver refuses its
// arguments or its state up front.
Outcome Fails(Lines sent, ZqMorvaneThrown thrown) { return {std::move(sent), "", std::move(thrown)}; }
// The name is the one the exception text carries, which is not always the operation called: some
// rows expect the name of an inner method, such as "_WriteToFpgaI2cDeviceUsingControlEndpoint".
Outcome NotSupported(const std::string& name) { return Fails({}, {"NotSupported", name + " is not supported", 0}); }
// The code is a negative error code in some cases and the offending number itself in others, such
// as 100 for a reply of 100 bytes.
ZqMorvaneThrown Mv(const std::string& text, int32_t code) { return {"MvException", text, code}; }

// What a gated operation throws during an upgrade, whatever the operation is and before it sends
// anything.
const ZqMorvaneThrown kUpgradeRefusal = Mv("Firmware upgrade in progress.", -1);

// Takes the first list by value and appends to that copy, so the operands stay as they are. A bare
// brace list can't be an operand of +, so the rows spell out Lines{...}.
Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The vendor status that generation 1.1.3 on asks for the end of an internal operation; 1.1.2
// waits a fixed time instead and sends nothing.
Lines Wait(int minor) { return minor >= 3 ? Lines{In(0xE4, 0, 0, 4)} : Lines{}; }

// A task-data write over endpoint 0: the message, the wait and the task status.
Lines TaskWrite(int minor, uint16_t instance, const Bytes& message) {
  // The instance travels in wValue, not in the message. The status read at the end comes after the
  // wait, and for minor 2 the wait adds no line, which leaves two requests instead of three.
  return Lines{Out(0x95, instance, 0, message, 5000)} + Wait(minor) + Lines{In(0x9B, 0, 0, 8)};
}

// A task-data read over endpoint 0: the set-up, the wait, the task status and the fetch.
Lines TaskRead(int minor, uint16_t sequence, uint16_t instance, const Bytes& setUp, uint16_t length) {
  // The set-up names the read by its sequence number in wIndex, and the fetch repeats that number
  // next to the instance in wValue. The rows pass sequence 0, as they make the first task read of
  // a new driver.
  return Lines{Out(0x97, 0, sequence, setUp)} + Wait(minor) +
         Lines{In(0x9B, 0, 0, 8), In(0x96, instance, sequence, length)};
}

// The three reads of the dynamic data map at 0x6FF000 over endpoint 0.
Lines DynamicMapReads() {
  // Address 0x6FF000 is split into wIndex 0x006F and wValue 0xF000. The last read takes 64 bytes,
  // the size that Furnish gives the map.
  return {In(0xC2, 0xF000, 0x006F, 4), In(0xC2, 0xF000, 0x006F, 4), In(0xC2, 0xF000, 0x006F, 64)};
}

// The reads of the EEPROM data map and of the debug-log area at 1536 over endpoint 0.
Lines EepromDebugLogReads() {
  // 0x0600 is 1536, the place of the debug log. These EEPROM reads run with a time-out of 2000 ms,
  // so their lines name it.
  return {In(0xD1, 0, 0, 4, 2000), In(0xD1, 0, 0, 98, 2000), In(0xD1, 0x0600, 0, 512, 2000)};
}

// The entries of the full debug log as Text gives them.
const char* const kFullLogText = "1 error main.c:10, 2 info main.c:20";

// Task messages: operation (with the read flag 8), flags, part, and for a read the length asked;
// for a write with data its descriptor and the data.
const Bytes kRunloopRead = {0xA8, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The operation is stored low byte first: 0x28 0x01 is 0x128, operation 0x120 with the read flag.
// It asks for one byte of part 2, while the instance is sent outside the message.
const Bytes kRpmStateRead = {0x28, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Operation 0x50 with the read flag gives 0x58. It asks part 5 for one byte.
const Bytes kCameraStateRead = {0x58, 0x00, 0x00, 0x80, 0x05, 0x00, 0x00, 0x01,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Without data a task message ends after the part, at 6 bytes. Part 1 is the first argument of the
// EnableAudioStreaming calls.
const Bytes kAudioOn = {0x31, 0x00, 0x00, 0x00, 0x01, 0x00};
// On and off differ in the lowest bit of the operation, 0x21 against 0x20, and both address part
// 0.
const Bytes kGlobalOn = {0x21, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kGlobalOff = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
// Operation 0x121 for part 2 with one byte of data at the end: 0x0B, the input 11 that the row
// passes.
const Bytes kRpmOnWithInput11 = {0x21, 0x01, 0x00, 0x80, 0x02, 0x00, 0x03, 0x01,
                                 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x0B};
// Operation 0x120 without the read flag switches off and needs no data, unlike its counterpart
// with the input number.
const Bytes kRpmOff = {0x20, 0x01, 0x00, 0x00, 0x02, 0x00};
const Bytes kCameraOn = {0x51, 0x00, 0x00, 0x00, 0x05, 0x00};
// Operation 0 for the camera part. The simulated part takes it because Furnish adds task 0 there.
const Bytes kCameraNoOperation = {0x00, 0x00, 0x00, 0x00, 0x05, 0x00};

// The I2C request records: sequence number, part, instance, register, address size, bytes per
// address, then a write's data.
Bytes I2cReadRecord(uint8_t sequence) { return {sequence, 0, 0x03, 0, 0x01, 0, 0x10, 0, 0, 0, 0x01, 0x01}; }
// The first 12 bytes are the record and the last two the data. Numbers are stored low byte first,
// so register 0x20 reads 20 00 00 00. The row with 4070 bytes reuses these 12 bytes with other
// data.
const Bytes kI2cWriteRecord = {0, 0, 0x03, 0, 0x01, 0, 0x20, 0, 0, 0, 0x02, 0x01, 0xAA, 0xBB};

// The 42-byte LED record: 0x0100002A, 16 zero bytes, on (1) or off (2), the LED (1 RGB, 2
// single), three intensities, the blink rate, 16 zero bytes.
Bytes LedRecord(uint8_t state, uint8_t led, uint8_t red, uint8_t green, uint8_t blue, uint8_t blinkRate) {
  // Starting from zeros fills both reserved runs, bytes 4 to 19 and 26 to 41, so only the fields
  // in use are set below.
  Bytes record(42, 0);
  // Together with byte 3 this is 0x0100002A, low byte first. Its lowest byte, 0x2A, equals the
  // record's 42 bytes.
  record[0] = 0x2A;
  record[3] = 0x01;
  record[20] = state;
  record[21] = led;
  // A single LED has one intensity, which goes into this first place; its rows pass 0 for the
  // other two.
  record[22] = red;
  record[23] = green;
  record[24] = blue;
  record[25] = blinkRate;
  return record;
}

// Seventeen different values, so a field read from the wrong place shows in the text. Bytes 0 to 7
// are the USB 2 pairs, 8 to 15 the USB 3 pairs and 16 is the burst length.
const Bytes kStoredDmaConfig = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
// Shares no value with the stored configuration, so a write that did not reach the array can't
// look like one that did.
const Bytes kNewDmaConfig = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                             0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31};

// Builds the driver's configuration from its 17 wire bytes, which must all be there. Writing the
// result back has to give the same bytes, and the SetDmaBufferConfig rows check just that.
MvDmaBufferConfig DmaConfigOf(const Bytes& wire) {
  _MV_DMA_CONFIG record{};
  for (int i = 0; i < 4; ++i) {
    // Size and count alternate on the wire: for i = 1 the USB 2 pair comes from bytes 2 and 3, and
    // the USB 3 pair from bytes 10 and 11.
    record.usb2Buffers[i] = {wire[2 * i], wire[2 * i + 1]};
    record.usb3Buffers[i] = {wire[8 + 2 * i], wire[8 + 2 * i + 1]};
  }
  record.usb3BurstLength = wire[16];
  return MvDmaBufferConfig(record);
}

// One debug-log entry as the firmware writes it (file 1 is main.c).
Bytes Entry(uint32_t index, uint8_t flags, uint16_t line) {
  // An entry has 12 bytes: the index in 0 to 3, flags in 4, the file in 5, the line in 6 and 7 and
  // an error code in 8 to 11. Numbers are stored low byte first.
  Bytes bytes(12, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(index >> (8 * i));
  bytes[4] = flags;
  bytes[5] = 1;
  bytes[6] = static_cast<uint8_t>(line);
  bytes[7] = static_cast<uint8_t>(line >> 8);
  // The low three bits of the flags are the entry's type. Error entries carry a code, here -43,
  // stored as D5 FF FF FF; other types keep zeros there.
  if ((flags & 0x07) == 1) {
    const uint32_t error = static_cast<uint32_t>(-43);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(error >> (8 * i));
  }
  return bytes;
}

// An error entry and an info entry.
Bytes FullDebugLog() {
  // Gives 24 bytes. Index, type and line of both entries must match kFullLogText, which the
  // debug-log rows expect.
  Bytes log = Entry(1, 0x01, 10);
  const Bytes info = Entry(2, 0x02, 20);
  log.insert(log.end(), info.begin(), info.end());
  return log;
}

// The extended status record of 1536 bytes: 7 runtime errors, super speed, both parts valid, and
// FPGA status data in the given form.
Bytes ExtendedStatus(uint16_t form) {
  // Starts at the full size of the later generations. Drivers for minors 5 to 8 ask for 1024 bytes
  // and so see the front part only.
  Bytes record(1536, 0);
  // The form is stored low byte first. 0x0100 is read as encoded data of 512 bytes, which fits
  // both record sizes; 0x0200 is read as a register dump of 1024 bytes, which fits only the record
  // of 1536.
  record[2] = static_cast<uint8_t>(form);
  record[3] = static_cast<uint8_t>(form >> 8);
  record[4] = 7;
  // The low two bits mark the two parts as valid, and the next byte holds the speed that the text
  // reports as 3.
  record[0x8C] = 0x03;
  record[0x8D] = 3;
  return record;
}

// The array every row starts from, as the factory finds it.
void Furnish(Array& array) {
  array.version.serialNumber = "QRD-910IP-00003";  // a unit with the LED and button workaround
  // The generations judge readiness by different bytes of this reply. Up to minor 3 the FPGA byte
  // decides and state 5 is ready too; from minor 4 on state 4 decides, even without the FPGA. With
  // both as set here every minor is ready.
  array.statusReply[8] = 4;                        // controller state: streaming stopped

  // The order of these calls matters: the tasks get consecutive ids, and the SetSensorRunloop rows
  // expect id 22 on the wire. A task added before the run loop would shift it.
  auto& tasks = array.tasks;
  tasks.AddTask(0xA0, kSensorPart);  // id 21
  tasks.AddTask(161, kSensorPart);   // id 22: the default sensor run loop
  tasks.AddTask(0x120, kSensorPart);
  tasks.AddTask(0x121, kSensorPart);
  tasks.AddTask(0, kCameraPart);  // this controller accepts the no-op
  // The current run loop of instance 0 as a two-byte number, low byte first: 161, which
  // GetSensorRunloop returns.
  tasks.Put(kSensorPart, 0, 0xA0, {161, 0});
  // Instance 1 reads RPM from input 11. IsRpmInputEnabled gets both of its answers, enabled and
  // input 11, from this one byte.
  tasks.Put(kSensorPart, 1, 0x120, {11});
  // The camera starts switched on, so a row that wants to see it being switched on has to clear
  // this first.
  tasks.Put(kCameraPart, 0, 0x50, {1});

  // The dynamic data map names a part configuration of 100 bytes in sector 0x600.
  Bytes map(64, 0);
  map[0] = 64;
  map[2] = 0x01;
  map[3] = 0x01;
  // The upper byte of the sector number; the lower one stays 0, which makes 0x0600. In units of
  // 4096 bytes that is address 0x600000.
  map[53] = 0x06;
  map[56] = 100;
  // This is the address DynamicMapReads expects the driver to read the map from.
  std::copy(map.begin(), map.end(), array.requests.flash.begin() + 0x6FF000);
  // Covers the 5000 bytes of the long flash reads. The part configuration is the first 100 of
  // them.
  const Bytes flash = zqtest::PatternBytes(kLongLength, 3);
  std::copy(flash.begin(), flash.end(), array.requests.flash.begin() + kPartConfigAddress);

  // The EEPROM data map places the debug log at 1536.
  PutEepromDebugLog(array, 1, 2, FullDebugLog());
  const Bytes eeprom = zqtest::PatternBytes(kLongLength, 9);
  std::copy(eeprom.begin(), eeprom.end(), array.requests.eeprom.begin() + kEepromBlockAddress);

  // Two codes, so the boot-log rows expect a second read of 2 bytes and the answer "1 2".
  array.requests.bootLog = {0x01, 0x02};
  // The log goes into the state behind the control requests and into the one behind the runtime
  // data. Both roads then give the same text, and a row's outcomes differ only in what is sent.
  array.requests.fullDebugLog = array.gen1_9To1_14.fullDebugLog = FullDebugLog();
  // A single entry with an index and a line of its own, so a mix-up of the recent and the full log
  // shows in the text.
  array.requests.recentDebugLog = array.gen1_9To1_14.recentDebugLog = Entry(7, 0x01, 30);

  // Audio present, video absent, the sensor stream as the caller accepts it.
  array.gen1_2To1_5.SetCapabilities(2, 1, 1);
  // The same record for drivers that fetch it as runtime data, with the 256 bytes they ask for.
  // Value 2 means present: audio is true with it, video with 1 is false, and the sensor stream
  // with 1 depends on the caller's argument.
  Bytes capabilities(256, 0);
  capabilities[4] = 2;
  capabilities[5] = 1;
  capabilities[6] = 1;
  array.runtime.SetValue(SimulatedArrayGen1_6To1_8State::kCapabilitiesId, capabilities);

  // The encoded form is the default, as every generation that reads the record can take it. The
  // register-dump row replaces it.
  array.gen1_2To1_5.SetExtendedStatus(ExtendedStatus(0x0100));
  std::array<uint8_t, SimulatedArrayGen1_2To1_5State::kButtonRecordSize> button{};
  // These bytes come back as "11 1234": one value of a single byte and one of two bytes, low byte
  // first.
  button[4] = 0x11;
  button[5] = 0x34;
  button[6] = 0x12;
  array.gen1_2To1_5.SetButtonRecord(button);
  // Has exactly the 17 bytes of the stored configuration, so the copy fills it to the end.
  std::array<uint8_t, 17> dma{};
  std::copy(kStoredDmaConfig.begin(), kStoredDmaConfig.end(), dma.begin());
  array.runtime.SetDmaConfig(dma);
  // The number 5 in two bytes, low byte first. The GetTime row expects "5" from it.
  array.runtime.SetValue(static_cast<uint16_t>(MvTime::PeriodWeight1), {5, 0});
  array.gen1_6To1_8.testPoints = {1, 2, 3};
  // The four bytes at register 0x10 of instance 1, which the I2C read rows expect back on either
  // road.
  array.gen1_9To1_14.PutI2cBytes(kI2cPart, 1, 0x10, {0xA1, 0xA2, 0xA3, 0xA4});
}

// Rows.

// The data interface as the row's call finds it.
enum class Road { Control, Data };

// The minors whose generation passes the firmware-upgrade gate before the row's operation.
struct Gate {
  // Both ends count as gated.
  int from;
  int to;
};
// The range runs from 15 to 14 and is empty, so no minor falls into it and the operation is served
// during an upgrade as usual.
constexpr Gate kUngated{kLastMinor + 1, kLastMinor};
// For operations whose gate, once there, stays in every later generation.
constexpr Gate GatedFrom(int minor) { return {minor, kLastMinor}; }

// The rows use designated initializers, which C++ accepts only in the order the fields are
// declared. A new field needs a default value and a place that fits the existing rows.
struct Row {
  const char* op = "";  // the operation, as the not-supported text names it
  const char* variant = "";
  // A row for an operation that minor 2 already serves leaves this out, and its unserved outcome
  // is then not used.
  int from = kFirstMinor;  // the first minor whose generation serves it
  // Independent of the first minor. Some operations pass the gate before they find out that they
  // are not supported, so their gate starts at 2 while their service starts at 5, 8 or 10.
  Gate gate = kUngated;
  // With Data, interface 0 is claimed once the driver exists and before prepare runs.
  Road road = Road::Control;
  // Runs after Furnish, so it can replace anything the common set-up stored.
  std::function<void(Array&)> arrange = nullptr;                    // before the driver is created
  std::function<void(ZqMorvaneDevice&, Array&)> prepare = nullptr;  // after; its requests are not compared
  // Returns as text whatever the row wants compared, often including what the array has stored
  // afterwards. This function and the expected one are called without a check, so a row must set
  // both.
  std::function<std::string(ZqMorvaneDevice&, Array&)> call = nullptr;
  std::function<Outcome(int minor)> expected = nullptr;  // from `from` on
  // Needed where an older generation answers a query with false, or where the exception names
  // another method than the operation.
  std::optional<Outcome> unserved = std::nullopt;        // before; by default not supported
};

// Makes a row for a query that is false before a given minor and true from there on, sends nothing
// and stays available during an upgrade. Calling a virtual method through a member pointer still
// reaches the override of the driver at hand.
Row Capability(const char* op, int from, bool (ZqMorvaneDevice::*query)()) {
  return {.op = op,
          .from = from,
          .call = [query](ZqMorvaneDevice& d, Array&) { return Text((d.*query)()); },
          .expected = [](int) { return Answers("true"); },
          .unserved = Answers("false")};
}

std::vector<Row> Rows() {
  using D = ZqMorvaneDevice;
  // The progress reports of the flash read row: each step text with its fraction.
  auto progress = std::make_shared<std::string>();
  // The lambdas keep the shared progress text alive, as they hold copies of the pointer and
  // outlive this function.
  std::vector<Row> rows = {
      // 1.1.2: stream availability from the capabilities record, the sensor run loop.
      {.op = "HasAudioStream",
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return Text(d.HasAudioStream()); },
       .expected = [](int) { return Sends({In(0xAD, 0, 0, 256)}, "true"); }},
      {.op = "HasAudioStream",
       .variant = "a short capabilities reply",
       .gate = GatedFrom(2),
       .arrange =
           [](Array& a) { a.OnVendorRequest(0xAD, [](const Array::VendorRequest&, unsigned char*) { return 100; }); },
       .call = [](D& d, Array&) { return Text(d.HasAudioStream()); },
       .expected =
           [](int) {
             // The code is the number of bytes the device returned, 100 instead of the 256 asked
             // for.
             return Fails({In(0xAD, 0, 0, 256)},
                          Mv("Capabilities control request returned an unexpected number of bytes.", 100));
           }},
      {.op = "HasVideoStream",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.HasVideoStream()); },
       .expected = [](int m) { return Sends({m < 8 ? In(0xAD, 0, 0, 256) : Rt(0x2B, 256, 0)}, "false"); }},
      {.op = "HasSensorStream",
       .variant = "accepting an optional stream",
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return Text(d.HasSensorStream(true)); },
       .expected = [](int) { return Sends({In(0xAD, 0, 0, 256)}, "true"); }},
      {.op = "HasSensorStream",
       .variant = "refusing an optional stream",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.HasSensorStream(false)); },
       .expected = [](int m) { return Sends({m < 8 ? In(0xAD, 0, 0, 256) : Rt(0x2B, 256, 0)}, "false"); }},
      {.op = "GetSensorRunloop",
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return std::to_string(static_cast<int>(d.GetSensorRunloop(kSensorPart, 0))); },
       .expected = [](int m) { return Sends(TaskRead(m, 0, 0, kRunloopRead, 2), "161"); }},
      {.op = "GetSensorRunloop",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return std::to_string(static_cast<int>(d.GetSensorRunloop(kSensorPart, 0))); },
       .expected =
           [](int m) {
             // Before minor 8 tasks go over endpoint 0 even when the data interface is claimed.
             if (m < 8) return Sends(TaskRead(m, 0, 0, kRunloopRead, 2), "161");
             // As runtime data the read needs two messages, the set-up and the fetch, with no wait
             // and no task status between them. The fetch's offset holds the sequence number in
             // its upper half and the instance in its lower, both 0 here.
             return Sends({Rt(0x1E, 15, 0, kRunloopRead), Rt(0x21, 2, 0x00000000)}, "161");
           }},
      {.op = "GetSensorRunloop",
       .variant = "an unknown run loop",
       .gate = GatedFrom(2),
       .arrange =
           [](Array& a) {
             // 160 is a run loop the driver does not know; it takes the place of 161.
             a.tasks.Put(kSensorPart, 0, 0xA0, {160, 0});
           },
       .call = [](D& d, Array&) { return std::to_string(static_cast<int>(d.GetSensorRunloop(kSensorPart, 0))); },
       .expected =
           [](int m) {
             // The transfer itself succeeds, so all its requests are listed. The value is refused
             // only when it is converted, and the text names it.
             return Fails(TaskRead(m, 0, 0, kRunloopRead, 2), Mv("Received unexpected sensor runloop (160).", -38));
           }},
      {.op = "SetSensorRunloop",
       .gate = GatedFrom(2),
       .call =
           [](D& d, Array&) {
             d.SetSensorRunloop(kSensorPart, 0, MvDeviceSensorRunloop::MotionSensorDefault);
             return std::string();
           },
       .expected =
           [](int) {
             // First the task id is looked up from part 2 and run loop 0xA1 (161), then that task,
             // 22, is started by its id.
             return Sends({In(0x9C, 0x0002, 0x00A1, 2), Out(0x93, 0, 22, {}, 5000)});
           }},
      {.op = "SetSensorRunloop",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             d.SetSensorRunloop(kSensorPart, 0, MvDeviceSensorRunloop::MotionSensorDefault);
             return std::string();
           },
       .expected =
           [](int m) {
             if (m < 8) return Sends({In(0x9C, 0x0002, 0x00A1, 2), Out(0x93, 0, 22, {}, 5000)});
             // The same two numbers as on endpoint 0, packed into the offset: part 2 below and run
             // loop 0xA1 above for the lookup, then task 22, which is 0x16, above an instance of
             // 0.
             return Sends({Rt(0x39, 2, 0x00A10002), Rt(0x22, 0, 0x00160000)});
           }},

      // 1.1.3: the part configuration, the vendor status as the wait for internal operations.
      {.op = "HasPartConfig",
       .from = 3,
       .gate = GatedFrom(3),
       .call = [](D& d, Array&) { return Text(d.HasPartConfig()); },
       .expected = [](int) { return Sends(DynamicMapReads(), "true"); },
       .unserved = Answers("false")},
      {.op = "GetPartConfig",
       .from = 3,
       .gate = GatedFrom(3),
       .call = [](D& d, Array& a) { return AsStored(*d.GetPartConfig(), a.requests.flash, kPartConfigAddress); },
       .expected =
           [](int) {
             // 100 bytes over endpoint 0 are read as 96 and 4.
             return Sends(DynamicMapReads() + Lines{In(0xC2, 0x0000, 0x0060, 96), In(0xC2, 0x0060, 0x0060, 4)},
                          "100 bytes as stored");
           }},
      {.op = "GetPartConfig",
       .from = 3,
       .gate = GatedFrom(3),
       .road = Road::Data,
       .call = [](D& d, Array& a) { return AsStored(*d.GetPartConfig(), a.requests.flash, kPartConfigAddress); },
       .expected =
           [](int m) {
             // Minor 3 has the part configuration but reads flash over endpoint 0 only, so
             // claiming the interface changes nothing for it.
             if (m < 4) {
               return Sends(DynamicMapReads() + Lines{In(0xC2, 0x0000, 0x0060, 96), In(0xC2, 0x0060, 0x0060, 4)},
                            "100 bytes as stored");
             }
             // The map reads are the same three as over endpoint 0, and the 100 bytes need no
             // split into 96 and 4.
             return Sends(
                 {Rt(0x0B, 4, 0x6FF000), Rt(0x0B, 4, 0x6FF000), Rt(0x0B, 64, 0x6FF000), Rt(0x0B, 100, 0x600000)},
                 "100 bytes as stored");
           }},
      {.op = "EnableAudioStreaming",
       .variant = "a task write waits for the device",
       .gate = GatedFrom(2),
       .call =
           [](D& d, Array&) {
             d.EnableAudioStreaming(1, 0);
             return std::string();
           },
       .expected = [](int m) { return Sends(TaskWrite(m, 0, kAudioOn)); }},
      {.op = "EnableAudioStreaming",
       .variant = "the device stays busy",
       .gate = GatedFrom(2),
       .arrange = [](Array& a) { a.gen1_2To1_5.SetVendorStatus(5); },
       .call =
           [](D& d, Array&) {
             d.EnableAudioStreaming(1, 0);
             return std::string();
           },
       .expected =
           [](int m) {
             // Minor 2 does not ask for the vendor status, so it can't notice a busy device and
             // the write goes through.
             if (m < 3) return Sends(TaskWrite(m, 0, kAudioOn));
             // The status is read three times. As it stays at 5 the driver gives up, reports it as
             // the code and does not fetch the task status.
             const std::string status = In(0xE4, 0, 0, 4);
             return Fails({Out(0x95, 0, 0, kAudioOn, 5000), status, status, status},
                          Mv("Failed to wait for operation completion with retries.", 5));
           }},
      {.op = "EnableAudioStreaming",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             d.EnableAudioStreaming(1, 0);
             return std::string();
           },
       .expected = [](int m) { return m < 8 ? Sends(TaskWrite(m, 0, kAudioOn)) : Sends({Rt(0x20, 6, 0, kAudioOn)}); }},

      // 1.1.4: readiness, streaming without a state switch, flash over the data endpoint, the
      // 16-byte runtime-data header.
      {.op = "IsReadyForStreaming",
       .variant = "controller state 5",
       .gate = GatedFrom(2),
       .arrange = [](Array& a) { a.statusReply[8] = 5; },
       .call = [](D& d, Array&) { return Text(d.IsReadyForStreaming()); },
       .expected = [](int m) { return Sends({In(0xAB, 0, 0, 36)}, Text(m < 4)); }},
      {.op = "IsReadyForStreaming",
       .variant = "controller state 4 without the FPGA",
       .gate = GatedFrom(2),
       .arrange = [](Array& a) { a.statusReply[4] = 0; },
       .call = [](D& d, Array&) { return Text(d.IsReadyForStreaming()); },
       .expected = [](int m) { return Sends({In(0xAB, 0, 0, 36)}, Text(m >= 4)); }},
      {.op = "IsReadyForStreaming",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.IsReadyForStreaming()); },
       .expected = [](int m) { return Sends({m < 8 ? In(0xAB, 0, 0, 36) : Rt(0x31, 36, 0)}, "true"); }},
      {.op = "StartStreaming",
       .gate = GatedFrom(2),
       .call =
           [](D& d, Array&) {
             d.StartStreaming(0, 0);
             return std::string();
           },
       .expected =
           [](int m) {
             // Before minor 4 the controller's state is switched by a request of its own, which
             // goes out before the task write when streaming starts.
             const Lines write = TaskWrite(m, 0, kGlobalOn);
             return Sends(m < 4 ? Lines{Out(0xB0, 0, 5)} + write : write);
           }},
      {.op = "StopStreaming",
       .gate = GatedFrom(2),
       .call =
           [](D& d, Array&) {
             d.StopStreaming(0, 0);
             return std::string();
           },
       .expected =
           [](int m) {
             // The reverse of starting: the task is switched off first and the state request, now
             // with 4, follows. Swapping the two would give other lines.
             const Lines write = TaskWrite(m, 0, kGlobalOff);
             return Sends(m < 4 ? write + Lines{Out(0xB0, 0, 4)} : write);
           }},
      {.op = "_ReadFromFlash",
       .variant = "5000 bytes",
       .road = Road::Data,
       .call =
           [](D& d, Array& a) {
             return AsStored(*d._ReadFromFlash(kPartConfigAddress, kLongLength), a.requests.flash, kPartConfigAddress);
           },
       .expected =
           [](int m) {
             const std::string stored = "5000 bytes as stored";
             // Over endpoint 0 the last 904 bytes are read as 896 and 8, just as 100 is read as 96
             // and 4; both first pieces are multiples of 32. The offsets add up: 4096 + 896 is
             // 0x1380.
             if (m < 4) {
               return Sends(
                   {In(0xC2, 0x0000, 0x0060, 4096), In(0xC2, 0x1000, 0x0060, 896), In(0xC2, 0x1380, 0x0060, 8)},
                   stored);
             }
             // Reads are cut at the runtime buffer of 2048 bytes, so the chunks start at 0, 0x800
             // and 0x1000 from the address.
             if (m < 9) {
               return Sends({Rt(0x0B, 2048, 0x600000), Rt(0x0B, 2048, 0x600800), Rt(0x0B, 904, 0x601000)}, stored);
             }
             // With a buffer of 4096 bytes two reads are enough.
             return Sends({Rt(0x0B, 4096, 0x600000), Rt(0x0B, 904, 0x601000)}, stored);
           }},
      {.op = "_ReadFromFlash",
       .variant = "5000 bytes with progress reports",
       .road = Road::Data,
       .prepare =
           [progress](D& d, Array&) {
             // The text is shared by all runs of this row, so it has to be emptied before each
             // minor or the reports would pile up.
             progress->clear();
             d.SetUpgradeProgressCallback([progress](double fraction, const std::string& step) {
               char text[32];
               std::snprintf(text, sizeof text, " %.4f", fraction);
               *progress += step + text;
             });
           },
       .call =
           [progress](D& d, Array&) {
             // The step is a local variable and the handle only points to it, so the pointer is
             // set back to null before the lambda returns. No report may use it after that.
             MvUpgradeProgressStep step{0.0f, 1.0f, "read"};
             d._GetHandle()->currentStep = &step;
             // Switches the reports on; the step alone says only under which name and in which
             // range they appear.
             d._GetHandle()->enabled = true;
             d._ReadFromFlash(kPartConfigAddress, kLongLength);
             d._GetHandle()->currentStep = nullptr;
             return *progress;
           },
       .expected =
           [](int m) {
             // Each chunk is reported before it is read, as the bytes already read over 5000: 4096
             // / 5000 is 0.8192 and 4992 / 5000 is 0.9984. The first report is therefore 0, and 1
             // does not appear.
             if (m < 4) {
               return Sends(
                   {In(0xC2, 0x0000, 0x0060, 4096), In(0xC2, 0x1000, 0x0060, 896), In(0xC2, 0x1380, 0x0060, 8)},
                   "read 0.0000read 0.8192read 0.9984");
             }
             if (m < 9) {
               // 2048 / 5000 is 0.4096 and 4096 / 5000 is 0.8192.
               return Sends({Rt(0x0B, 2048, 0x600000), Rt(0x0B, 2048, 0x600800), Rt(0x0B, 904, 0x601000)},
                            "read 0.0000read 0.4096read 0.8192");
             }
             return Sends({Rt(0x0B, 4096, 0x600000), Rt(0x0B, 904, 0x601000)}, "read 0.0000read 0.8192");
           }},
      {.op = "_WriteRuntimeData",
       .variant = "2033 bytes",
       .call =
           [](D& d, Array&) {
             d._WriteRuntimeData(100, zqtest::BlockOf(zqtest::PatternBytes(2033, 5)));
             return std::string();
           },
       .expected =
           [](int m) {
             const Bytes payload = zqtest::PatternBytes(2033, 5);
             // The 6-byte header leaves room for 2042 bytes, the 16-byte one for 2032, until the
             // buffer grows to 4096 bytes.
             if (m < 4) return Sends({Rt6(100, 2033, payload)});
             // The code is the size the message would have had: 2033 bytes and a 16-byte header
             // make 2049, one more than the buffer holds. Nothing is sent.
             if (m < 9) return Fails({}, Mv("Writing too much runtime data in one go.", 2049));
             return Sends({Rt(100, 2033, 0, payload)});
           }},
      {.op = "_ReadRuntimeData",
       .variant = "4096 bytes",
       .call = [](D& d, Array&) { return std::to_string(d._ReadRuntimeData(100, 4096)->Size()) + " bytes"; },
       .expected =
           [](int m) {
             // More than the 2048 bytes of the smaller buffer is refused before a request goes
             // out.
             if (m < 9) return Fails({}, Mv("Requesting too much data.", -19));
             // A read uses the id one above the value's own: 100 is written with id 100 and read
             // with id 101.
             return Sends({Rt(101, 4096, 0)}, "4096 bytes");
           }},
      {.op = "SetTime",
       .variant = "a runtime-data write",
       .gate = GatedFrom(2),
       .call =
           [](D& d, Array& a) {
             d.SetTime(MvTime::PeriodWeight0, zqtest::BlockOf({0x34, 0x12}));
             // Reads the value back from the array's store, so the row also proves that the
             // payload arrived under the right id.
             return Hex(a.runtime.Value(static_cast<uint16_t>(MvTime::PeriodWeight0)));
           },
       .expected =
           [](int m) {
             // Runtime data goes out here although the row leaves the data interface unclaimed:
             // times have no form over endpoint 0. The header changes from 6 to 16 bytes at minor
             // 4.
             return Sends({m < 4 ? Rt6(0x06, 2, {0x34, 0x12}) : Rt(0x06, 2, 0, {0x34, 0x12})}, "34 12");
           }},
      {.op = "GetTime",
       .variant = "a runtime-data read",
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return std::to_string(d.GetTime(MvTime::PeriodWeight1)); },
       .expected = [](int m) { return Sends({m < 4 ? Rt6(0x09, 2) : Rt(0x09, 2, 0)}, "5"); }},

      // 1.1.5: the extended status, the boot log over the data endpoint, LEDs, buttons, channels.
      {.op = "GetExtendedDeviceStatus",
       .from = 5,
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return Text(d.GetExtendedDeviceStatus()); },
       .expected = [](int m) { return Sends({In(0xE6, 0, 0, m < 9 ? 1024 : 1536)}, "errors 7, speed 3, encoded 512"); },
       .unserved = NotSupported("_GetExtendedDeviceStatusUsingControlEndpoint")},
      {.op = "GetExtendedDeviceStatus",
       .from = 5,
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.GetExtendedDeviceStatus()); },
       .expected = [](int m) { return Sends({Rt(0x11, m < 9 ? 1024 : 1536, 0)}, "errors 7, speed 3, encoded 512"); },
       .unserved = NotSupported("_GetExtendedDeviceStatusUsingControlEndpoint")},
      {.op = "GetExtendedDeviceStatus",
       .variant = "with a register dump",
       .from = 5,
       .gate = GatedFrom(2),
       .arrange = [](Array& a) { a.gen1_2To1_5.SetExtendedStatus(ExtendedStatus(0x0200)); },
       .call = [](D& d, Array&) { return Text(d.GetExtendedDeviceStatus()); },
       .expected =
           [](int m) {
             // The 1024-byte record of 1.1.5 to 1.1.8 has no room for the dump.
             if (m < 9) {
               // The shorter record arrives complete, so the request is listed, and the failure
               // comes when its data is taken apart.
               return Fails({In(0xE6, 0, 0, 1024)},
                            Mv("Extended device status record is too short for its FPGA status data.", -38));
             }
             return Sends({In(0xE6, 0, 0, 1536)}, "errors 7, speed 3, register dump 1024");
           },
       .unserved = NotSupported("_GetExtendedDeviceStatusUsingControlEndpoint")},
      {.op = "GetExtendedDeviceStatus",
       .variant = "a 1000-byte record",
       .from = 5,
       .gate = GatedFrom(2),
       .arrange = [](Array& a) { a.gen1_2To1_5.SetExtendedStatus(Bytes(1000, 0)); },
       .call = [](D& d, Array&) { return Text(d.GetExtendedDeviceStatus()); },
       .expected =
           [](int m) {
             // The code is the number of bytes received. 1000 is short of both record sizes, so
             // every minor from 5 on refuses it.
             return Fails({In(0xE6, 0, 0, m < 9 ? 1024 : 1536)},
                          Mv("Extended device status control request returned an unexpected number of bytes.", 1000));
           },
       .unserved = NotSupported("_GetExtendedDeviceStatusUsingControlEndpoint")},
      {.op = "GetDeviceUsbBootLog",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             std::string codes;
             for (const auto& entry : d.GetDeviceUsbBootLog()) {
               codes += (codes.empty() ? "" : " ") + std::to_string(entry.code);
             }
             return codes;
           },
       .expected =
           [](int m) {
             // Before minor 5 the boot log comes over endpoint 0 even with the data interface
             // claimed.
             if (m < 5) return Sends({In(0xE9, 0, 0, 2), In(0xEA, 0, 0, 2)}, "1 2");
             return Sends({Rt(0x15, 2, 0), Rt(0x13, 2, 0)}, "1 2");
           }},
      {.op = "SetRgbLedStatus",
       .from = 5,
       .gate = GatedFrom(5),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             // True becomes state 1 in the record and this LED is number 1; the three intensities
             // and the blink rate follow in the order of the arguments.
             d.SetRgbLedStatus(true, 0x10, 0x20, 0x30, 5);
             return std::string();
           },
       .expected = [](int) { return Sends({Rt(0x16, 42, 0, LedRecord(1, 1, 0x10, 0x20, 0x30, 5))}); }},
      {.op = "SetSingleLedStatus",
       .from = 5,
       .gate = GatedFrom(5),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             // False becomes state 2, not 0, and the single LED is number 2. The intensity and the
             // blink rate are sent even when it is switched off.
             d.SetSingleLedStatus(false, 0x40, 9);
             return std::string();
           },
       .expected = [](int) { return Sends({Rt(0x16, 42, 0, LedRecord(2, 2, 0x40, 0, 0, 9))}); }},
      {.op = "SetSingleLedStatus",
       .from = 5,
       .gate = GatedFrom(5),
       .call =
           [](D& d, Array&) {
             d.SetSingleLedStatus(false, 0x40, 9);
             return std::string();
           },
       .expected =
           [](int) {
             // The LEDs have no form over endpoint 0, so without the data interface the call fails
             // at once and sends nothing. Buttons and the audio channel count behave the same way.
             return Fails({}, Mv("Data interface has to be claimed. Unable to set device single LED status.", -63));
           }},
      {.op = "GetButtonStatus",
       .from = 5,
       .gate = GatedFrom(5),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             const MvButtonStatus status = d.GetButtonStatus();
             // Prints the record's single byte with two digits and its two-byte value with four,
             // which gives "11 1234".
             return Hex(status.value4, 2) + " " + Hex(status.value5, 4);
           },
       .expected = [](int) { return Sends({Rt(0x19, 23, 0)}, "11 1234"); }},
      {.op = "GetButtonStatus",
       .from = 5,
       .gate = GatedFrom(5),
       .call =
           [](D& d, Array&) {
             d.GetButtonStatus();
             return std::string();
           },
       .expected =
           [](int) {
             return Fails({}, Mv("Data interface has to be claimed. Unable to get device button status.", -63));
           }},
      {.op = "HasWorkAroundLedAndButtonApi",
       .from = 5,
       .gate = GatedFrom(5),
       .call = [](D& d, Array&) { return Text(d.HasWorkAroundLedAndButtonApi()); },
       .expected = [](int) { return Sends({In(0xAA, 0, 0, 140)}, "true"); },
       .unserved = Answers("false")},
      {.op = "HasAudioChannelCount",
       .from = 5,
       .gate = GatedFrom(5),
       .call = [](D& d, Array&) { return Text(d.HasAudioChannelCount()); },
       .expected = [](int) { return Sends({In(0xAB, 0, 0, 36)}, "true"); },
       .unserved = Answers("false")},
      {.op = "GetAudioChannelCount",
       .from = 5,
       .gate = GatedFrom(5),
       .road = Road::Data,
       .call = [](D& d, Array&) { return std::to_string(d.GetAudioChannelCount()); },
       .expected = [](int) { return Sends({Rt(0x1B, 2, 0)}, "64"); }},
      {.op = "GetAudioChannelCount",
       .from = 5,
       .gate = GatedFrom(5),
       .call = [](D& d, Array&) { return std::to_string(d.GetAudioChannelCount()); },
       .expected =
           [](int) {
             return Fails({}, Mv("Data interface has to be claimed. Unable to get device audio channel count.", -63));
           }},

      // 1.1.6: RPM inputs and test points.
      {.op = "EnableRpmInput",
       .from = 6,
       .gate = GatedFrom(6),
       .call =
           [](D& d, Array& a) {
             d.EnableRpmInput(kSensorPart, 1, 11);
             // Reads the input number that the task write left in the array, so the row checks the
             // device's side as well as the message.
             return Hex(a.tasks.Get(kSensorPart, 1, 0x121));
           },
       .expected = [](int m) { return Sends(TaskWrite(m, 1, kRpmOnWithInput11), "0B"); }},
      {.op = "EnableRpmInput",
       .variant = "instance 2",
       .from = 6,
       .gate = GatedFrom(6),
       .call =
           [](D& d, Array&) {
             d.EnableRpmInput(kSensorPart, 2, 12);
             return std::string();
           },
       .expected =
           [](int) {
             // The instance is checked before anything is sent, and the exception is of another
             // type than the driver's usual MvException.
             return Fails({}, {"ZqException",
                               "This implementation only supports instance IDs 0 and 1. Static config might be wrong "
                               "or you're trying to extend this API and haven't quite gotten there yet.",
                               0});
           }},
      {.op = "DisableRpmInput",
       .variant = "instance 5",
       .from = 6,
       .gate = GatedFrom(6),
       .call =
           [](D& d, Array&) {
             // Switching off has no such limit: instance 5 is sent in wValue like any other.
             d.DisableRpmInput(kSensorPart, 5);
             return std::string();
           },
       .expected = [](int m) { return Sends(TaskWrite(m, 5, kRpmOff)); }},
      {.op = "IsRpmInputEnabled",
       .from = 6,
       .gate = GatedFrom(6),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             // Starts at 0, so the 11 in the result can come only from the call.
             uint8_t input = 0;
             const bool enabled = d.IsRpmInputEnabled(kSensorPart, 1, &input);
             return Text(enabled) + ", input " + std::to_string(input);
           },
       .expected =
           [](int m) {
             if (m < 8) return Sends(TaskRead(m, 0, 1, kRpmStateRead, 1), "true, input 11");
             // The fetch's offset is 1 because the instance sits in its lower half; the sequence
             // number above it is 0.
             return Sends({Rt(0x1E, 15, 0, kRpmStateRead), Rt(0x21, 1, 0x00000001)}, "true, input 11");
           }},
      {.op = "TestTrigger",
       .from = 6,
       .gate = GatedFrom(6),
       .call =
           [](D& d, Array&) {
             d.TestTrigger();
             return std::string();
           },
       .expected = [](int) { return Sends({Out(0xED, 0, 0)}); }},
      {.op = "TestTrigger",
       .variant = "the device moves a byte",
       .from = 6,
       .gate = GatedFrom(6),
       .arrange = [](Array& a) { a.gen1_6To1_8.forcedResults[0xED] = 1; },
       .call =
           [](D& d, Array&) {
             d.TestTrigger();
             return std::string();
           },
       .expected =
           [](int) {
             // The request carries no data, so a success moves 0 bytes. Any other count is an
             // error with that count as its code.
             return Fails({Out(0xED, 0, 0)},
                          Mv("Test trigger control request returned an unexpected number of bytes.", 1));
           }},
      {.op = "TestRead",
       .from = 6,
       .gate = GatedFrom(6),
       .call = [](D& d, Array&) { return Hex(*d.TestRead()); },
       .expected = [](int) { return Sends({In(0xEE, 0, 0, 4096)}, "01 02 03"); }},
      {.op = "TestWrite",
       .from = 6,
       .gate = GatedFrom(6),
       .call =
           [](D& d, Array& a) {
             d.TestWrite(zqtest::BlockOf({5, 6}));
             // Takes the last write the array recorded, which is the one this call made.
             return Hex(a.gen1_6To1_8.testWrites.back());
           },
       .expected =
           [](int) {
             return Sends({Out(0xEF, 0, 0, {5, 6})}, "05 06");
           }},

      // 1.1.8: device-state reset, measurements, health, the DMA configuration over the data
      // endpoint, EEPROM and tasks as runtime data.
      {.op = "ResetDeviceState",
       .from = 8,
       .gate = GatedFrom(8),
       .call =
           [](D& d, Array&) {
             // A full reset sends 0xFF in wIndex, where the partial reset sends the caller's own
             // value.
             d.ResetDeviceState();
             return std::string();
           },
       .expected = [](int) { return Sends({Out(0xDF, 0, 0x00FF)}); }},
      {.op = "ResetDeviceStatePartial",
       .from = 8,
       .gate = GatedFrom(8),
       .call =
           [](D& d, Array&) {
             d.ResetDeviceStatePartial(0x12);
             return std::string();
           },
       .expected = [](int) { return Sends({Out(0xDF, 0, 0x0012)}); }},
      {.op = "ResetDeviceState",
       .variant = "the device moves bytes",
       .from = 8,
       .gate = GatedFrom(8),
       .arrange = [](Array& a) { a.gen1_6To1_8.forcedResults[0xDF] = 3; },
       .call =
           [](D& d, Array&) {
             d.ResetDeviceState();
             return std::string();
           },
       .expected =
           [](int) {
             // The code 3 is the result the array was told to give, and the request itself has
             // gone out by then.
             return Fails({Out(0xDF, 0, 0x00FF)},
                          Mv("Device state reset control request returned an unexpected number of bytes.", 3));
           }},
      {.op = "GetEndpoints",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .arrange =
           [](Array& a) {
             a.requests.SetEndpoints({{0x81, 2}, {0x02, 3}});
           },
       .call =
           [](D& d, Array&) {
             std::string text;
             for (const auto& e : d.GetEndpoints()) {
               text += (text.empty() ? "" : ", ") + Hex(e.address, 2) + " kind " + std::to_string(e.kind) +
                       (e.direction == 1 ? " in" : " out");
             }
             return text;
           },
       .expected =
           [](int m) { return Sends({m < 8 ? In(0xAC, 0, 0, 64) : Rt(0x2D, 64, 0)}, "81 kind 2 in, 02 kind 3 out"); }},
      {.op = "ListAvailableCameraModes",
       .variant = "from the task list",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .arrange =
           [](Array& a) {
             // Replaces the whole task list, including the tasks from Furnish, so only these two
             // can turn up as modes. Each has an id, an operation and a part.
             a.tasks.tasks = {{1, 131, kCameraPart}, {2, 133, kCameraPart}};
           },
       .call =
           [](D& d, Array&) {
             std::string ids;
             for (const auto& mode : d.ListAvailableCameraModes(kCameraPart)) {
               ids += (ids.empty() ? "" : " ") + std::to_string(mode.id);
             }
             return "modes " + ids;
           },
       .expected =
           [](int m) {
             // Two reads for the list, then one of 6 bytes for each task, with the task id 1 or 2
             // in wIndex.
             if (m < 8) {
               return Sends({In(0x90, 0, 0, 2), In(0x91, 0, 0, 4), In(0x92, 0, 1, 6), In(0x92, 0, 2, 6)}, "modes 1 2");
             }
             // Here the task id stands in the lower half of the offset.
             return Sends({Rt(0x35, 2, 0), Rt(0x37, 4, 0), Rt(0x33, 6, 1), Rt(0x33, 6, 2)}, "modes 1 2");
           }},
      {.op = "GetDeviceMeasurements",
       .from = 8,
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return Text(d.GetDeviceMeasurements().temperature); },
       .expected = [](int) { return Sends({In(0xAF, 0, 0, 1024)}, "25"); },
       .unserved = NotSupported("_GetDeviceMeasurementsUsingControlEndpoint")},
      {.op = "GetDeviceMeasurements",
       .from = 8,
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.GetDeviceMeasurements().temperature); },
       .expected = [](int) { return Sends({Rt(0x3B, 1024, 0)}, "25"); },
       .unserved = NotSupported("_GetDeviceMeasurementsUsingControlEndpoint")},
      {.op = "HasDeviceStatusAndHealth",
       .from = 8,
       .gate = GatedFrom(8),
       .call = [](D& d, Array&) { return Text(d.HasDeviceStatusAndHealth()); },
       .expected = [](int) { return Answers("true"); },
       .unserved = Answers("false")},
      {.op = "CheckArrayHealth",
       .from = 8,
       .gate = GatedFrom(8),
       .call =
           [](D& d, Array&) {
             d.CheckArrayHealth();
             return std::string();
           },
       .expected = [](int) { return Answers(""); }},
      {.op = "GetDeviceStatusAsJson",
       .from = 8,
       .gate = GatedFrom(8),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             // Each debug-log entry of the document has one file name.
             const std::string json = d.GetDeviceStatusAsJson();
             const std::string key = "\"filename\"";
             std::size_t entries = 0;
             // Moving on by one character after each hit finds the next key, and the loop ends
             // when none is left.
             for (auto at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) ++entries;
             return "debug log of " + std::to_string(entries);
           },
       .expected =
           [](int m) {
             // The 140-byte request stays on endpoint 0 while everything else goes as runtime
             // data. This row therefore depends on the two kinds being merged in their true order.
             const Lines reads = {In(0xAA, 0, 0, 140), Rt(0x3B, 1024, 0), Rt(0x11, m < 9 ? 1024 : 1536, 0),
                                  Rt(0x15, 2, 0), Rt(0x13, 2, 0)};
             // Before minor 9 the status document leaves the debug log out and does not ask for
             // it.
             if (m < 9) return Sends(reads, "debug log of 0");
             return Sends(reads + Lines{Rt(0x3D, 4096, 0)}, "debug log of 2");
           }},
      {.op = "GetDmaBufferConfig",
       .gate = {2, 7},
       .call = [](D& d, Array&) { return Text(d.GetDmaBufferConfig()); },
       .expected =
           [](int m) {
             // A row knows only a first minor, so the end of an operation has to be stated here.
             // Because the gate ends at 7, minor 9 and later answer "not supported" even during an
             // upgrade.
             if (m >= 9) return NotSupported("GetDmaBufferConfig");
             return Sends({In(0xB2, 0, 0, 17)}, "usb2 1x2 3x4 5x6 7x8, usb3 9x10 11x12 13x14 15x16, burst 17");
           }},
      {.op = "GetDmaBufferConfig",
       .gate = {2, 7},
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.GetDmaBufferConfig()); },
       .expected =
           [](int m) {
             if (m >= 9) return NotSupported("GetDmaBufferConfig");
             return Sends({m < 8 ? In(0xB2, 0, 0, 17) : Rt(0x2F, 17, 0)},
                          "usb2 1x2 3x4 5x6 7x8, usb3 9x10 11x12 13x14 15x16, burst 17");
           }},
      {.op = "SetDmaBufferConfig",
       .gate = {2, 7},
       .call =
           [](D& d, Array& a) {
             d.SetDmaBufferConfig(DmaConfigOf(kNewDmaConfig));
             // Read from the array rather than from the driver, so the row shows what the device
             // really stored.
             const auto stored = a.runtime.DmaConfig();
             return Hex(Bytes(stored.begin(), stored.end()));
           },
       .expected =
           [](int m) {
             if (m >= 9) return NotSupported("SetDmaBufferConfig");
             return Sends(Lines{Out(0xB3, 0, 0, kNewDmaConfig)} + Wait(m), Hex(kNewDmaConfig));
           }},
      {.op = "SetDmaBufferConfig",
       .gate = {2, 7},
       .road = Road::Data,
       .call =
           [](D& d, Array& a) {
             d.SetDmaBufferConfig(DmaConfigOf(kNewDmaConfig));
             const auto stored = a.runtime.DmaConfig();
             return Hex(Bytes(stored.begin(), stored.end()));
           },
       .expected =
           [](int m) {
             // Minor 8 is the one generation that moves the configuration as runtime data, and it
             // does so without a wait. Earlier ones use endpoint 0 even with the interface
             // claimed.
             if (m >= 9) return NotSupported("SetDmaBufferConfig");
             if (m == 8) return Sends({Rt(0x2E, 17, 0, kNewDmaConfig)}, Hex(kNewDmaConfig));
             return Sends(Lines{Out(0xB3, 0, 0, kNewDmaConfig)} + Wait(m), Hex(kNewDmaConfig));
           }},
      {.op = "_ReadFromEeprom",
       .variant = "5000 bytes",
       .road = Road::Data,
       .call =
           [](D& d, Array& a) {
             return AsStored(*d._ReadFromEeprom(kEepromBlockAddress, kLongLength), a.requests.eeprom,
                             kEepromBlockAddress);
           },
       .expected =
           [](int m) {
             const std::string stored = "5000 bytes as stored";
             // The remaining 904 bytes go in one read, unlike in flash reads over endpoint 0,
             // where they are split.
             if (m < 8) return Sends({In(0xD1, 0x2000, 0, 4096, 2000), In(0xD1, 0x3000, 0, 904, 2000)}, stored);
             if (m < 9) return Sends({Rt(0x25, 2048, 0x2000), Rt(0x25, 2048, 0x2800), Rt(0x25, 904, 0x3000)}, stored);
             return Sends({Rt(0x25, 4096, 0x2000), Rt(0x25, 904, 0x3000)}, stored);
           }},
      {.op = "_WriteToEeprom",
       .variant = "5000 bytes",
       .road = Road::Data,
       .call =
           [](D& d, Array& a) {
             const Bytes data = zqtest::PatternBytes(kLongLength, 77);
             d._WriteToEeprom(kEepromBlockAddress, zqtest::BlockOf(data));
             // Compares the whole range in the array's EEPROM. The request lines show only the
             // first four bytes of such long chunks, so this check covers the rest.
             const bool written = std::equal(data.begin(), data.end(), a.requests.eeprom.begin() + kEepromBlockAddress);
             return written ? "5000 bytes written" : "not written";
           },
       .expected =
           [](int m) {
             const Bytes data = zqtest::PatternBytes(kLongLength, 77);
             auto chunk = [&](std::size_t at, std::size_t size) {
               return Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + size));
             };
             const std::string written = "5000 bytes written";
             if (m < 8) {
               // The wait comes after each chunk and not once at the end. For minor 2 it adds no
               // lines, which leaves the two writes.
               return Sends(Lines{Out(0xD0, 0x2000, 0, chunk(0, 4096), 2000)} + Wait(m) +
                                Lines{Out(0xD0, 0x3000, 0, chunk(4096, 904), 2000)} + Wait(m),
                            written);
             }
             if (m < 9) {
               // A write shares the buffer with its 16-byte header, so a chunk holds 2048 - 16 =
               // 2032 bytes. The second starts at 0x2000 + 2032 = 0x27F0, the third at 0x2FE0, and
               // 5000 - 4064 leaves 936.
               return Sends({Rt(0x24, 2032, 0x2000, chunk(0, 2032)), Rt(0x24, 2032, 0x27F0, chunk(2032, 2032)),
                             Rt(0x24, 936, 0x2FE0, chunk(4064, 936))},
                            written);
             }
             // With the larger buffer a chunk holds 4096 - 16 = 4080 bytes, so the second starts
             // at 0x2FF0 with the last 920.
             return Sends({Rt(0x24, 4080, 0x2000, chunk(0, 4080)), Rt(0x24, 920, 0x2FF0, chunk(4080, 920))}, written);
           }},

      // 1.1.9: the streaming interface, the debug logs over the data endpoint and from EEPROM.
      {.op = "HasDedicatedStreamingInterface",
       .variant = "and the other streaming interface queries, in configuration 2",
       .from = 9,
       .arrange = [](Array& a) { OfferStreamingConfiguration(a, 0); },
       .call =
           [](D& d, Array&) {
             // All queries go into one text, so a single row shows that they change together at
             // minor 9. Before that they answer instead of throwing.
             return Text(d.HasDedicatedStreamingInterface()) + " " + Text(d.HasDedicatedExtraInterface()) + " " +
                    Text(d.HasIsoInterface()) + ", type " +
                    std::to_string(static_cast<int>(d.GetCurrentStreamingInterfaceType())) + ", over iso " +
                    Text(d.IsStreamingOverIso());
           },
       .expected = [](int) { return Answers("true true true, type 0, over iso false"); },
       .unserved = Answers("false false false, type 0, over iso false")},
      {.op = "SwitchToIsoInterface",
       .from = 9,
       .gate = GatedFrom(9),
       .arrange = [](Array& a) { OfferStreamingConfiguration(a, 0); },
       .prepare = [](D&, Array& a) { a.ClaimInterface(a.GetInterface(1)); },
       .call =
           [](D& d, Array&) {
             // Works only because prepare has claimed interface 1. The type goes from 0 to 1, and
             // the driver reports streaming over iso from then on.
             d.SwitchToIsoInterface();
             return "type " + std::to_string(static_cast<int>(d.GetCurrentStreamingInterfaceType())) + ", over iso " +
                    Text(d.IsStreamingOverIso());
           },
       .expected = [](int) { return Answers("type 1, over iso true"); }},
      {.op = "SwitchToIsoInterface",
       .variant = "streaming interface not claimed",
       .from = 9,
       .gate = GatedFrom(9),
       .arrange = [](Array& a) { OfferStreamingConfiguration(a, 0); },
       .call =
           [](D& d, Array&) {
             d.SwitchToIsoInterface();
             return std::string();
           },
       .expected =
           [](int) {
             // Claiming comes first: without it the switch is refused and the alternate setting
             // stays as it is.
             return Fails({}, Mv("Streaming interface has to be claimed prior to switching to alternate.", -63));
           }},
      {.op = "SupportsIsoThroughput",
       .from = 9,
       .gate = GatedFrom(9),
       .prepare = [](D& d, Array&) { d.GetAudioSampleRate(1, 0); },
       .call = [](D& d, Array&) { return Text(d.SupportsIsoThroughput()); },
       .expected = [](int) { return Sends({In(0xAB, 0, 0, 36)}, "true"); },
       .unserved = Answers("false")},
      {.op = "GetDebugLog",
       .variant = "the full log",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.GetDebugLog(true)); },
       .expected = [](int m) { return Sends({m < 9 ? In(0xEC, 0, 0, 4096) : Rt(0x3D, 4096, 0)}, kFullLogText); }},
      {.op = "GetDebugLog",
       .variant = "the recent log",
       .gate = GatedFrom(2),
       .call = [](D& d, Array&) { return Text(d.GetDebugLog(false)); },
       .expected = [](int) { return Sends({In(0xEB, 0, 0, 4096)}, "7 error main.c:30"); }},
      {.op = "GetDebugLog",
       .variant = "the recent log",
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.GetDebugLog(false)); },
       .expected =
           [](int m) { return Sends({m < 9 ? In(0xEB, 0, 0, 4096) : Rt(0x3F, 4096, 0)}, "7 error main.c:30"); }},
      {.op = "GetEepromDebugLog",
       .from = 9,
       .gate = GatedFrom(9),
       .call = [](D& d, Array&) { return Text(d.GetEepromDebugLog()); },
       .expected = [](int) { return Sends(EepromDebugLogReads(), kFullLogText); }},
      {.op = "GetEepromDebugLog",
       .from = 9,
       .gate = GatedFrom(9),
       .road = Road::Data,
       .call = [](D& d, Array&) { return Text(d.GetEepromDebugLog()); },
       .expected =
           [](int) {
             // The same three ranges as over endpoint 0, with the EEPROM address in the offset.
             return Sends({Rt(0x25, 4, 0), Rt(0x25, 98, 0), Rt(0x25, 512, 0x600)}, kFullLogText);
           }},
      {.op = "GetEepromDebugLog",
       .variant = "a stored count of 50",
       .from = 9,
       .gate = GatedFrom(9),
       .arrange = [](Array& a) { PutEepromDebugLog(a, 1, 50, FullDebugLog()); },
       .call =
           [](D& d, Array&) {
             // Has to exist before the call, or the warning would be gone by the time it is
             // counted.
             ZqLogCapture log;
             const auto entries = d.GetEepromDebugLog();
             // The stored count of 50 is cut to what the area holds: 41 entries of 12 bytes take
             // 492 of its 512 bytes. The warning has to come exactly once.
             return std::to_string(entries.size()) + " entries, " +
                    std::to_string(log.Count("EEPROM debug log reports 50 entries")) + " warning";
           },
       .expected = [](int) { return Sends(EepromDebugLogReads(), "41 entries, 1 warning"); }},
      {.op = "_GetRuntimeMaxBufferSize",
       .call = [](D& d, Array&) { return std::to_string(d._GetRuntimeMaxBufferSize()); },
       .expected = [](int m) { return Answers(m < 9 ? "2048" : "4096"); }},

      // 1.1.10 and 1.1.11: the camera toggle, I2C devices behind the FPGA over both endpoints.
      {.op = "ToggleCameraState",
       .from = 10,
       .gate = GatedFrom(10),
       .call =
           [](D& d, Array& a) {
             // Switches the camera off in the array first. Furnish left it on, and without this
             // step the "01" would prove nothing.
             a.tasks.Put(kCameraPart, 0, 0x50, {0});
             d.ToggleCameraState(kCameraPart, 0, MvToggleState::On);
             return Hex(a.tasks.Get(kCameraPart, 0, 0x50));
           },
       .expected = [](int m) { return Sends(TaskWrite(m, 0, kCameraOn), "01"); }},
      {.op = "ToggleCameraState",
       .variant = "an unknown state",
       .from = 10,
       .gate = GatedFrom(10),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             // 3 is no known state. The driver does not throw but sends the message with operation
             // 0.
             d.ToggleCameraState(kCameraPart, 0, static_cast<MvToggleState>(3));
             return std::string();
           },
       .expected = [](int) { return Sends({Rt(0x20, 6, 0, kCameraNoOperation)}); }},
      {.op = "GetCameraToggleState",
       .from = 10,
       .gate = GatedFrom(10),
       .road = Road::Data,
       .call = [](D& d, Array&) { return d.GetCameraToggleState(kCameraPart, 0) == MvToggleState::On ? "on" : "off"; },
       .expected =
           [](int) {
             return Sends({Rt(0x1E, 15, 0, kCameraStateRead), Rt(0x21, 1, 0x00000000)}, "on");
           }},
      {.op = "ReadFromFpgaI2cDevice",
       .variant = "two reads",
       .from = 10,
       .gate = GatedFrom(10),
       .call =
           [](D& d, Array&) {
             // Two equal reads in a row show that the sequence number moves on from 1 to 2; a
             // single one could not tell a counter from a constant.
             const auto first = d.ReadFromFpgaI2cDevice(kI2cPart, 1, 0x10, MvDeviceAddressSize::OneByte, 4);
             const auto second = d.ReadFromFpgaI2cDevice(kI2cPart, 1, 0x10, MvDeviceAddressSize::OneByte, 4);
             return Hex(*first) + " / " + Hex(*second);
           },
       .expected =
           [](int) {
             // Each read is a set-up, a wait and a fetch. The fetch names the sequence number of
             // its set-up in wValue, so the numbers in both must agree.
             return Sends({Out(0xDB, 0, 0, I2cReadRecord(1)), In(0xE4, 0, 0, 4), In(0xDC, 1, 0, 4, 2000),
                           Out(0xDB, 0, 0, I2cReadRecord(2)), In(0xE4, 0, 0, 4), In(0xDC, 2, 0, 4, 2000)},
                          "A1 A2 A3 A4 / A1 A2 A3 A4");
           }},
      {.op = "ReadFromFpgaI2cDevice",
       .variant = "two reads",
       .from = 10,
       .gate = GatedFrom(10),
       .road = Road::Data,
       .call =
           [](D& d, Array&) {
             const auto first = d.ReadFromFpgaI2cDevice(kI2cPart, 1, 0x10, MvDeviceAddressSize::OneByte, 4);
             const auto second = d.ReadFromFpgaI2cDevice(kI2cPart, 1, 0x10, MvDeviceAddressSize::OneByte, 4);
             return Hex(*first) + " / " + Hex(*second);
           },
       .expected =
           [](int m) {
             const std::string read = "A1 A2 A3 A4 / A1 A2 A3 A4";
             // Minor 10 knows these devices only over endpoint 0, so a claimed interface makes no
             // difference yet.
             if (m < 11) {
               return Sends({Out(0xDB, 0, 0, I2cReadRecord(1)), In(0xE4, 0, 0, 4), In(0xDC, 1, 0, 4, 2000),
                             Out(0xDB, 0, 0, I2cReadRecord(2)), In(0xE4, 0, 0, 4), In(0xDC, 2, 0, 4, 2000)},
                            read);
             }
             return Sends(
                 {Rt(0x40, 12, 0, I2cReadRecord(1)), Rt(0x43, 4, 1), Rt(0x40, 12, 0, I2cReadRecord(2)), Rt(0x43, 4, 2)},
                 read);
           }},
      {.op = "ReadFromFpgaI2cDevice",
       .variant = "zero bytes",
       .from = 10,
       .gate = GatedFrom(10),
       .call =
           [](D& d, Array&) {
             d.ReadFromFpgaI2cDevice(kI2cPart, 1, 0x10, MvDeviceAddressSize::OneByte, 0);
             return std::string();
           },
       .expected = [](int) { return Fails({}, Mv("Reading zero bytes.", -43)); }},
      {.op = "WriteToFpgaI2cDevice",
       .from = 10,
       .gate = GatedFrom(2),
       .call =
           [](D& d, Array& a) {
             // The two-byte address size puts 2 into the record, where the reads have 1. Register
             // 0x20 is apart from the bytes that the read rows expect.
             d.WriteToFpgaI2cDevice(kI2cPart, 1, 0x20, MvDeviceAddressSize::TwoBytes, zqtest::BlockOf({0xAA, 0xBB}));
             return Hex(a.gen1_9To1_14.I2cBytes(kI2cPart, 1, 0x20, 2));
           },
       .expected =
           [](int) {
             return Sends({Out(0xDD, 0, 0, kI2cWriteRecord), In(0xE4, 0, 0, 4)}, "AA BB");
           },
       .unserved = NotSupported("_WriteToFpgaI2cDeviceUsingControlEndpoint")},
      {.op = "WriteToFpgaI2cDevice",
       .variant = "4070 bytes",
       .from = 10,
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call =
           [](D& d, Array& a) {
             d.WriteToFpgaI2cDevice(kI2cPart, 1, 0x20, MvDeviceAddressSize::TwoBytes,
                                    zqtest::BlockOf(zqtest::PatternBytes(4070, 1)));
             return Hex(a.gen1_9To1_14.I2cBytes(kI2cPart, 1, 0x20, 2));
           },
       .expected =
           [](int m) {
             // Takes the 12 record bytes of the short write; only the data behind them differs.
             Bytes request(kI2cWriteRecord.begin(), kI2cWriteRecord.begin() + 12);
             const Bytes data = zqtest::PatternBytes(4070, 1);
             request.insert(request.end(), data.begin(), data.end());
             // Endpoint 0 carries 4096 bytes of record and data; the runtime buffer also holds
             // the 16-byte header.
             if (m < 11) return Sends({Out(0xDD, 0, 0, request), In(0xE4, 0, 0, 4)}, Hex({data[0], data[1]}));
             // 12 bytes of record, 4070 of data and 16 of header make 4098, which is the code.
             // Over endpoint 0 the header is missing and the 4082 bytes fit.
             return Fails({}, Mv("Writing too much runtime data in one go.", 4098));
           },
       .unserved = NotSupported("_WriteToFpgaI2cDeviceUsingControlEndpoint")},
      {.op = "WriteToFpgaI2cDevice",
       .from = 10,
       .gate = GatedFrom(2),
       .road = Road::Data,
       .call =
           [](D& d, Array& a) {
             d.WriteToFpgaI2cDevice(kI2cPart, 1, 0x20, MvDeviceAddressSize::TwoBytes, zqtest::BlockOf({0xAA, 0xBB}));
             return Hex(a.gen1_9To1_14.I2cBytes(kI2cPart, 1, 0x20, 2));
           },
       .expected =
           [](int m) {
             if (m < 11) return Sends({Out(0xDD, 0, 0, kI2cWriteRecord), In(0xE4, 0, 0, 4)}, "AA BB");
             // The length of 14 is the 12-byte record and the 2 bytes of data. No wait follows on
             // this road.
             return Sends({Rt(0x42, 14, 0, kI2cWriteRecord)}, "AA BB");
           },
       .unserved = NotSupported("_WriteToFpgaI2cDeviceUsingControlEndpoint")},

      // 1.1.12 to 1.1.14: samplesets per frame, endpoint stalls, the camera power test.
      {.op = "SetAudioFrameSamplesetCount",
       .from = 12,
       .call =
           [](D& d, Array& a) {
             d.SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount::Four);
             // The array's own count shows that the value arrived, not only that a request was
             // sent.
             return std::to_string(a.gen1_9To1_14.samplesetCount);
           },
       .expected =
           [](int) {
             return Sends({Out(0xBC, 4, 0), In(0xE4, 0, 0, 4)}, "4");
           }},
      {.op = "SetAudioFrameSamplesetCount",
       .variant = "three samplesets",
       .from = 12,
       .call =
           [](D& d, Array&) {
             // A cast value outside the known counts is refused before sending, with the value as
             // the code.
             d.SetAudioFrameSamplesetCount(static_cast<MvAudioFrameSamplesetCount>(3));
             return std::string();
           },
       .expected = [](int) { return Fails({}, Mv("Unrecognized sampleset value.", 3)); }},
      {.op = "GetAudioFrameSamplesetCount",
       .from = 12,
       .call = [](D& d, Array&) { return std::to_string(static_cast<int>(d.GetAudioFrameSamplesetCount())); },
       .expected = [](int) { return Sends({In(0xBB, 0, 0, 2)}, "2"); }},
      {.op = "GetAudioFrameSamplesetCount",
       .variant = "the device reports 8",
       .from = 12,
       .arrange = [](Array& a) { a.gen1_9To1_14.samplesetCount = 8; },
       .call = [](D& d, Array&) { return std::to_string(static_cast<int>(d.GetAudioFrameSamplesetCount())); },
       .expected = [](int) { return Fails({In(0xBB, 0, 0, 2)}, Mv("Unrecognized sampleset value.", 8)); }},
      {.op = "ForceEndpointStall",
       .from = 13,
       .gate = GatedFrom(13),
       .call =
           [](D& d, Array&) {
             // The endpoint's address goes into wIndex unchanged.
             d.ForceEndpointStall(0x81);
             return std::string();
           },
       .expected = [](int) { return Sends({Out(0xDE, 0, 0x0081)}); }},
      {.op = "ForceEndpointStall",
       .variant = "endpoint 0x86",
       .from = 13,
       .gate = GatedFrom(13),
       .call =
           [](D& d, Array&) {
             // Not an endpoint the driver accepts here, so nothing is sent and the address comes
             // back as the code.
             d.ForceEndpointStall(0x86);
             return std::string();
           },
       .expected = [](int) { return Fails({}, Mv("Invalid endpoint.", 0x86)); }},
      {.op = "ClearEndpointStall",
       .from = 13,
       .gate = GatedFrom(13),
       .call =
           [](D& d, Array&) {
             // The same request as for forcing a stall; bit 15 of wIndex makes the difference:
             // 0x8000 + 0x81 is 0x8081.
             d.ClearEndpointStall(0x81);
             return std::string();
           },
       .expected = [](int) { return Sends({Out(0xDE, 0, 0x8081)}); }},
      {.op = "RunCameraPowerTest",
       .from = 14,
       .gate = GatedFrom(14),
       .call =
           [](D& d, Array&) {
             d.RunCameraPowerTest();
             return std::string();
           },
       .expected = [](int) { return Sends({Out(0x7F, 0, 0)}); }},
      {.op = "RunCameraPowerTest",
       .variant = "the device moves bytes",
       .from = 14,
       .gate = GatedFrom(14),
       .arrange = [](Array& a) { a.gen1_9To1_14.forcedResults[0x7F] = 2; },
       .call =
           [](D& d, Array&) {
             d.RunCameraPowerTest();
             return std::string();
           },
       .expected =
           [](int) {
             // The request is sent once, and the 2 bytes the array claims to have moved become the
             // code.
             return Fails({Out(0x7F, 0, 0)},
                          Mv("Power camera PCB control request returned an unexpected number of bytes.", 2));
           }},

      // Capability answers: constants, asked of no device and behind no gate.
      {.op = "HasDmaBufferConfig",
       .call = [](D& d, Array&) { return Text(d.HasDmaBufferConfig()); },
       .expected = [](int m) { return Answers(Text(m < 9)); }},
      Capability("HasExtendedDeviceStatus", 5, &D::HasExtendedDeviceStatus),
      Capability("HasRgbLedSupport", 5, &D::HasRgbLedSupport),
      Capability("HasRpmInputSupport", 6, &D::HasRpmInputSupport),
      Capability("HasTestPointsApi", 6, &D::HasTestPointsApi),
      Capability("HasDeviceStateReset", 8, &D::HasDeviceStateReset),
      Capability("HasDeviceMeasurements", 8, &D::HasDeviceMeasurements),
      Capability("SupportsEepromDebugLog", 9, &D::SupportsEepromDebugLog),
      Capability("_SupportsDebugLogUsingDataEndpoint", 9, &D::_SupportsDebugLogUsingDataEndpoint),
      Capability("HasSupportForMultiCameraToggle", 10, &D::HasSupportForMultiCameraToggle),
      Capability("SupportsFpgaI2cDeviceReadWrite", 10, &D::SupportsFpgaI2cDeviceReadWrite),
      Capability("SupportsAudioFrameSamplesetCount", 12, &D::SupportsAudioFrameSamplesetCount),
      Capability("HasForceEndpointStallTestApi", 13, &D::HasForceEndpointStallTestApi),
      Capability("SupportsCameraPowerTest", 14, &D::SupportsCameraPowerTest),
  };
  return rows;
}

// The trace text for a failure, which has to tell apart rows that share an operation:
// "HasAudioStream, a short capabilities reply, data interface not claimed, API 1.7".
std::string Name(const Row& row, int minor) {
  std::string name = row.op;
  if (*row.variant != '\0') name += std::string(", ") + row.variant;
  name += row.road == Road::Data ? ", data interface claimed" : ", data interface not claimed";
  return name + ", API 1." + std::to_string(minor);
}

// From the first minor on the row decides; before it the unserved outcome holds or, without one,
// the exception with the operation's own name.
Outcome Expected(const Row& row, int minor) {
  if (minor >= row.from) return row.expected(minor);
  return row.unserved ? *row.unserved : NotSupported(row.op);
}

// Runs the row's call on the driver the factory creates for API 1.<minor>; the requests of both
// kinds are noted in the order they were sent.
Outcome RunRow(const Row& row, int minor, bool upgrading) {
  // Every run gets its own array and driver, so nothing a call stores or counts can reach the next
  // minor or row.
  auto array = MakeSimulatedArray();
  // Has to be set before the factory runs, since the factory chooses the driver's generation by
  // it.
  array->version.apiMinor = static_cast<uint8_t>(minor);
  Furnish(*array);
  // After Furnish, so the row's changes win, and before the driver exists, so they are in place
  // when the factory first talks to the array.
  if (row.arrange) row.arrange(*array);
  auto device = ZqMorvaneTestFactory{}.Create(array);
  if (row.road == Road::Data) array->ClaimInterface(array->GetInterface(0));
  if (row.prepare) row.prepare(*device, *array);

  // For each runtime-data request, the number of control requests sent before it.
  auto controlRequestsBefore = std::make_shared<std::vector<std::size_t>>();
  // Wraps the array's own handling of runtime data on OUT endpoint 0x05 and first notes how many
  // control requests have come in so far. The lambda holds a plain pointer, as a shared one inside
  // the array's own handler would keep the array alive for good.
  array->OnBulk(0x05, [raw = array.get(), controlRequestsBefore](uint8_t, unsigned char* data, int32_t length) {
    controlRequestsBefore->push_back(raw->Requests().size());
    return raw->runtime.ReceiveMessage(data, length);
  });
  // Drops the requests of the factory and of prepare. The handler above was installed after them
  // and nothing is sent in between, so its notes and the messages recorded from here on have the
  // same indexes.
  array->ClearRequests();
  array->runtime.messages.clear();
  // Set last, so that creating the driver and preparing the row still run as usual and only the
  // call itself meets the gate.
  device->_SetUpgradeInProgress(upgrading);

  Outcome outcome;
  // The result is assigned only when the call returns, so it stays empty after an exception, as
  // Fails expects.
  outcome.thrown = ZqMorvaneThrownBy([&] { outcome.result = row.call(*device, *array); });
  const auto requests = array->Requests();
  const auto messages = array->runtime.Messages();
  std::size_t next = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Message i belongs after the control requests counted when it arrived. For one control
    // request followed by four messages each count is 1, so the request comes first and the
    // messages follow in order. Without a note for a message, all requests are placed before it.
    const std::size_t before = i < controlRequestsBefore->size() ? (*controlRequestsBefore)[i] : requests.size();
    // The index of the next request carries on from message to message, so each request is listed
    // once.
    for (; next < requests.size() && next < before; ++next) {
      outcome.sent.push_back(Describe(requests[next]));
    }
    outcome.sent.push_back(Describe(messages[i]));
  }
  // Control requests sent after the last message, or all of them when there was no message.
  for (; next < requests.size(); ++next) outcome.sent.push_back(Describe(requests[next]));
  return outcome;
}

// Three separate checks that go on after a failure, so one run shows whether the requests, the
// result or the exception differ.
void ExpectOutcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.sent, expected.sent);
  EXPECT_EQ(actual.result, expected.result);
  EXPECT_EQ(actual.thrown, expected.thrown);
}

TEST(ZqMorvaneDeviceGenerationTable, EachMinorServesWhatItsGenerationAddsInheritsOrReplaces) {
  for (const Row& row : Rows()) {
    for (int minor = kFirstMinor; minor <= kLastMinor; ++minor) {
      // Names the row and the minor in each failure below, which all come from the same few lines.
      SCOPED_TRACE(Name(row, minor));
      ExpectOutcome(RunRow(row, minor, false), Expected(row, minor));
    }
  }
}

TEST(ZqMorvaneDeviceGenerationTable, DuringAnUpgradeGatedOperationsSendNothingAndTheOthersStillServe) {
  for (const Row& row : Rows()) {
    for (int minor = kFirstMinor; minor <= kLastMinor; ++minor) {
      SCOPED_TRACE(Name(row, minor));
      // Asks only for the gate's range and not for the first minor served, so a gated minor that
      // lacks the operation has to refuse with the upgrade text too.
      const bool gated = minor >= row.gate.from && minor <= row.gate.to;
      // A gated call must send nothing, return nothing and throw the refusal. For the others the
      // normal outcome still holds in full, so an upgrade must not change even their requests.
      ExpectOutcome(RunRow(row, minor, true), gated ? Fails({}, kUpgradeRefusal) : Expected(row, minor));
    }
  }
}

}  // namespace

}  // namespace zq_morvane_device_generation_table_test
