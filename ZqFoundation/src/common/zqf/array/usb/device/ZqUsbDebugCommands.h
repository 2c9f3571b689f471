#pragma once

#include <zqf/array/usb/device/ZqUsbDebugMicArrayGen1.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

class ZqMorvaneProductionDevice;
class ZqUsbMicrophoneArrayGen1;

// The command groups of the USB debug view and what they share.
namespace ZqUsbDebugCommands {

// USB speed, EEPROM flags, controller and FPGA images, debug status and logs; the FPGA RAM
// write only when `fpgaImageToRam`.
void AddDeviceCommands(ZqUsbDebugMicArrayGen1::CommandTable& table, ZqUsbMicrophoneArrayGen1* array,
                       bool fpgaImageToRam);
// Streaming preparation, firmware and static configuration, boot retry, register map, endpoint
// statistics.
void AddConfigurationCommands(ZqUsbDebugMicArrayGen1::CommandTable& table, ZqUsbMicrophoneArrayGen1* array);
// Camera sensor modes by register tables.
void AddCameraCommands(ZqUsbDebugMicArrayGen1::CommandTable& table, ZqUsbMicrophoneArrayGen1* array);

// A production device over the array's protocol driver, for one call.
std::shared_ptr<ZqMorvaneProductionDevice> MakeProductionDevice(const ZqUsbMicrophoneArrayGen1& array);
// The single pair "success" = true.
ZqKeyValueList Success();
// Refuses a path parameter that does not name a readable regular file, before the array is
// touched: std::runtime_error "'<key>' is not a readable file: <path>".
void RequireReadableFile(const std::string& key, const std::string& path);
// The required string parameter `key`, checked by RequireReadableFile.
std::string ReadableFilePath(const ZqKeyValueList& parameters, const std::string& key);

}  // namespace ZqUsbDebugCommands
