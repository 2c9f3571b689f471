#pragma once

#include <zqf/io/ZqIoUtils.h>
#include <zqf/quillback/QuillApiTypes.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ZqDataBlock;
class ZqHalApiWrapper;
class ZqUsbDevice;
class ZqUsbDiscovery;

// The main controller card (AMC, USB 0x2E33:0x0C02) of the handheld unit: its screen, buttons,
// buzzer, battery and cards, over one library session (ZqHalApiWrapper.h) that it owns. Errors
// of the session and of the conversions pass through. Movable, not copyable; a moved-from
// object holds nothing.
class ZqQuillbackApi {
 public:
  static constexpr uint32_t kIdentity = 0x0C022E33;  // product in the high half, vendor in the low

  explicit ZqQuillbackApi(std::shared_ptr<ZqUsbDevice> device);
  ~ZqQuillbackApi();
  ZqQuillbackApi(ZqQuillbackApi&& other) noexcept;
  ZqQuillbackApi& operator=(ZqQuillbackApi&& other) noexcept;

  void StartEventThread(QuillApiType::ButtonEventHandler button, QuillApiType::PowerEventHandler power,
                        QuillApiType::LogEventHandler log);
  void StopEventThread();
  void SetScreenBrightness(QuillApiType::ScreenBrightness brightness);
  QuillApiType::ScreenBrightness GetScreenBrightness();
  void ActivateBuzzer(Fendral::BuzzerPattern pattern);
  // One complete screen image, 320 x 240 pixels in RGB565 for this unit.
  void WriteCompleteScreenFrame(ZqDataBlock& frame);
  void SuspendDevice(QuillApiType::SuspendTarget target, std::chrono::milliseconds duration);
  std::vector<QuillApiType::LogEntry> GetDeviceLog() const;
  std::vector<QuillApiType::LogEntry> GetBatteryDeviceLog() const;
  BatteryStatus GetBatteryStatus() const;
  QuillApiType::Version GetVersion() const;
  QuillApiType::Status GetStatus() const;
  QuillApiType::Capabilities GetCapabilities() const;
  QuillApiType::BootState GetBootState() const;
  void RebootController();
  void UpdateControllerFirmware(ZqIoUtils::ArchiveReader& archive, bool flag);
  // The main controller's cards, in GetAllAmcCardIds order (the battery card is left out).
  QuillApiType::FactoryData ReadFactoryData();
  // Every card must be one of the main controller's, else "WriteFactoryData :: Invalid AMC card
  // ID: <id>" (WriteDefaultData likewise) and nothing is written.
  void WriteFactoryData(const QuillApiType::FactoryData& data);
  void WriteDefaultData(const std::vector<QuillApiType::CardId>& cards);
  void WriteMinimumFirmwareVersion(const ZqVersion& version);
  void WriteProductionReleaseFlag(bool flag);

 private:
  std::unique_ptr<ZqHalApiWrapper> session_;
};

// The second controller card (CMC, USB 0x2E33:0x0C03): its one card, identity and firmware.
class ZqLarchetApi {
 public:
  static constexpr uint32_t kIdentity = 0x0C032E33;

  explicit ZqLarchetApi(std::shared_ptr<ZqUsbDevice> device);
  ~ZqLarchetApi();
  ZqLarchetApi(ZqLarchetApi&& other) noexcept;
  ZqLarchetApi& operator=(ZqLarchetApi&& other) noexcept;

  void SuspendDevice(QuillApiType::SuspendTarget target, std::chrono::milliseconds duration);
  std::vector<QuillApiType::LogEntry> GetDeviceLog() const;
  QuillApiType::Version GetVersion() const;
  QuillApiType::Status GetStatus() const;
  QuillApiType::Capabilities GetCapabilities() const;
  QuillApiType::BootState GetBootState() const;
  void RebootController();
  void UpdateControllerFirmware(ZqIoUtils::ArchiveReader& archive, bool flag);
  QuillApiType::FactoryData ReadFactoryData();
  // Cards must be the second controller's ("... Invalid CMC card ID: <id>").
  void WriteFactoryData(const QuillApiType::FactoryData& data);
  void WriteDefaultData(const std::vector<QuillApiType::CardId>& cards);
  void WriteMinimumFirmwareVersion(const ZqVersion& version);
  void WriteProductionReleaseFlag(bool flag);

 private:
  std::unique_ptr<ZqHalApiWrapper> session_;
};

// Follows the USB bus (ZqUsbDiscovery, one delivery at a time; the devices present are reported
// when it starts) and hands a new interface object to `added` whenever the card arrives, and
// calls `removed` when it leaves. Failures to open the card and errors of the two functions are
// logged, never passed to the discovery. The discovery runs while the object lives.
class ZqQuillbackApiDiscovery {
 public:
  ZqQuillbackApiDiscovery(std::function<void(ZqQuillbackApi)> added, std::function<void()> removed);
  ~ZqQuillbackApiDiscovery();
  ZqQuillbackApiDiscovery(const ZqQuillbackApiDiscovery&) = delete;
  ZqQuillbackApiDiscovery& operator=(const ZqQuillbackApiDiscovery&) = delete;

 private:
  std::unique_ptr<ZqUsbDiscovery> discovery_;
};

class ZqLarchetApiDiscovery {
 public:
  ZqLarchetApiDiscovery(std::function<void(ZqLarchetApi)> added, std::function<void()> removed);
  ~ZqLarchetApiDiscovery();
  ZqLarchetApiDiscovery(const ZqLarchetApiDiscovery&) = delete;
  ZqLarchetApiDiscovery& operator=(const ZqLarchetApiDiscovery&) = delete;

 private:
  std::unique_ptr<ZqUsbDiscovery> discovery_;
};

// On the first matching device connected now; "No Quillback AMC USB device found" ("No Larchet
// CMC USB device found") when there is none.
ZqQuillbackApi CreateQuillbackApi();
ZqLarchetApi CreateLarchetApi();

// The identity word of a device: product id in the high 16 bits, vendor id in the low.
uint32_t ZqUsbIdentityWord(ZqUsbDevice& device);
