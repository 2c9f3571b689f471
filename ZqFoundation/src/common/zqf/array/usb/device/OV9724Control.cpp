#include <zqf/array/usb/device/OV9724Control.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>

OV9724Control::OV9724Control(Sink sink_) : sink(std::move(sink_)) {}

OV9724Control::~OV9724Control() = default;

bool OV9724Control::ExecuteCommand(ZqKeyValueList& command) { return sink(command); }

std::pair<std::string, std::string> OV9724Control::intTo2Bytes(int value) {
  char high[16];
  char low[16];
  std::snprintf(high, sizeof(high), "%02x", static_cast<unsigned int>(value >> 8));
  std::snprintf(low, sizeof(low), "%02x", static_cast<unsigned int>(value & 0xFF));
  return {high, low};
}

ZqKeyValueList OV9724Control::RegisterCommand(std::initializer_list<std::pair<int, int>> registers) {
  ZqValueList entries;
  for (const auto& [address, value] : registers) {
    ZqKeyValueList entry;
    entry.Add({"address", ZqValue(static_cast<int64_t>(address))});
    entry.Add({"value", ZqValue(static_cast<int64_t>(value))});
    entries.Add(ZqValue(std::move(entry)));
  }
  ZqKeyValueList command;
  command.Add({"registers", ZqValue(std::move(entries))});
  return command;
}
