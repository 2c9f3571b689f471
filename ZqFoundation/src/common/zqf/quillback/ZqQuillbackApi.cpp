#include <zqf/quillback/ZqQuillbackApi.h>

#include <zqf/log/ZqLog.h>
#include <zqf/quillback/ZqHalApiWrapper.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDiscovery.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

bool InSet(const std::vector<QuillApiType::CardId>& set, const QuillApiType::CardId& card) {
  return std::find(set.begin(), set.end(), card) != set.end();
}

// Throws "<operation> :: Invalid <kind> card ID: <id>" for the first card outside the set.
void CheckCards(const std::vector<QuillApiType::CardId>& cards, const std::vector<QuillApiType::CardId>& set,
                const char* operation, const char* kind) {
  for (const QuillApiType::CardId& card : cards) {
    if (!InSet(set, card)) {
      throw std::runtime_error(std::string(operation) + " :: Invalid " + kind + " card ID: " + card.ToString());
    }
  }
}

std::vector<QuillApiType::CardId> CardsOf(const QuillApiType::FactoryData& data) {
  std::vector<QuillApiType::CardId> cards;
  for (const auto& entry : data.entries) cards.push_back(entry.id);
  return cards;
}

std::vector<QuillApiType::CardId::Id> Ids(const std::vector<QuillApiType::CardId>& cards) {
  std::vector<QuillApiType::CardId::Id> ids;
  for (const auto& card : cards) ids.push_back(card.GetId());
  return ids;
}

ZqHalApiWrapper& Session(const std::unique_ptr<ZqHalApiWrapper>& session) {
  if (!session) throw std::logic_error("Controller card interface holds no session");
  return *session;
}

// The discovery of one card kind over a USB discovery.
template <typename Api>
std::unique_ptr<ZqUsbDiscovery> FollowCard(std::function<void(Api)> added, std::function<void()> removed,
                                           const char* cardName, const char* discoveryName) {
  auto onAdded = [added = std::move(added), cardName, discoveryName](std::shared_ptr<ZqUsbDevice> device) {
    if (!device || ZqUsbIdentityWord(*device) != Api::kIdentity) return;
    std::optional<Api> api;
    try {
      api.emplace(device);
    } catch (const std::exception& e) {
      ZqPrintError("Failed to create %s api: %s", cardName, e.what());
      return;
    }
    try {
      added(std::move(*api));
    } catch (const std::exception& e) {
      ZqPrintError("%s: Got error from on-add function: %s", discoveryName, e.what());
    }
  };
  auto onRemoved = [removed = std::move(removed), discoveryName](std::shared_ptr<ZqUsbDevice> device) {
    if (!device || ZqUsbIdentityWord(*device) != Api::kIdentity) return;
    try {
      removed();
    } catch (const std::exception& e) {
      ZqPrintError("%s: Got error from on-remove function: %s", discoveryName, e.what());
    }
  };
  return std::make_unique<ZqUsbDiscovery>(std::move(onAdded), std::move(onRemoved), 1);
}

std::shared_ptr<ZqUsbDevice> FirstDevice(uint32_t identity, const char* message) {
  for (const auto& device : ZqUsbDiscovery::ListDevices()) {
    if (device && ZqUsbIdentityWord(*device) == identity) return device;
  }
  throw std::runtime_error(message);
}

}  // namespace

uint32_t ZqUsbIdentityWord(ZqUsbDevice& device) {
  const DeviceVendorAndProductId ids = device.GetDeviceDescriptor();
  return (static_cast<uint32_t>(ids.productId) << 16) | ids.vendorId;
}

ZqQuillbackApi::ZqQuillbackApi(std::shared_ptr<ZqUsbDevice> device)
    : session_(std::make_unique<ZqHalApiWrapper>(std::move(device))) {}
ZqQuillbackApi::~ZqQuillbackApi() = default;
ZqQuillbackApi::ZqQuillbackApi(ZqQuillbackApi&& other) noexcept = default;
ZqQuillbackApi& ZqQuillbackApi::operator=(ZqQuillbackApi&& other) noexcept = default;

void ZqQuillbackApi::StartEventThread(QuillApiType::ButtonEventHandler button, QuillApiType::PowerEventHandler power,
                                      QuillApiType::LogEventHandler log) {
  Session(session_).StartEventThread(std::move(button), std::move(power), std::move(log));
}
void ZqQuillbackApi::StopEventThread() { Session(session_).StopEventThread(); }
void ZqQuillbackApi::SetScreenBrightness(QuillApiType::ScreenBrightness brightness) {
  Session(session_).SetScreenBrightness(brightness);
}
QuillApiType::ScreenBrightness ZqQuillbackApi::GetScreenBrightness() { return Session(session_).GetScreenBrightness(); }
void ZqQuillbackApi::ActivateBuzzer(Fendral::BuzzerPattern pattern) { Session(session_).ActivateBuzzer(pattern); }
void ZqQuillbackApi::WriteCompleteScreenFrame(ZqDataBlock& frame) { Session(session_).WriteCompleteScreenFrame(frame); }
void ZqQuillbackApi::SuspendDevice(QuillApiType::SuspendTarget target, std::chrono::milliseconds duration) {
  Session(session_).SuspendDevice(target, duration);
}
std::vector<QuillApiType::LogEntry> ZqQuillbackApi::GetDeviceLog() const { return Session(session_).GetDeviceLog(); }
std::vector<QuillApiType::LogEntry> ZqQuillbackApi::GetBatteryDeviceLog() const {
  return Session(session_).GetBatteryDeviceLog();
}
BatteryStatus ZqQuillbackApi::GetBatteryStatus() const { return Session(session_).GetBatteryStatus(); }
QuillApiType::Version ZqQuillbackApi::GetVersion() const { return Session(session_).GetVersion(); }
QuillApiType::Status ZqQuillbackApi::GetStatus() const { return Session(session_).GetStatus(); }
QuillApiType::Capabilities ZqQuillbackApi::GetCapabilities() const { return Session(session_).GetCapabilities(); }
QuillApiType::BootState ZqQuillbackApi::GetBootState() const { return Session(session_).GetBootState(); }
void ZqQuillbackApi::RebootController() { Session(session_).RebootController(); }
void ZqQuillbackApi::UpdateControllerFirmware(ZqIoUtils::ArchiveReader& archive, bool flag) {
  Session(session_).UpdateControllerFirmware(archive, flag);
}
QuillApiType::FactoryData ZqQuillbackApi::ReadFactoryData() {
  return Session(session_).ReadFactoryData(Ids(QuillApiType::CardId::GetAllAmcCardIds()));
}
void ZqQuillbackApi::WriteFactoryData(const QuillApiType::FactoryData& data) {
  CheckCards(CardsOf(data), QuillApiType::CardId::GetAllAmcCardIds(), "WriteFactoryData", "AMC");
  Session(session_).WriteFactoryData(data);
}
void ZqQuillbackApi::WriteDefaultData(const std::vector<QuillApiType::CardId>& cards) {
  CheckCards(cards, QuillApiType::CardId::GetAllAmcCardIds(), "WriteDefaultData", "AMC");
  Session(session_).WriteDefaultData(cards);
}
void ZqQuillbackApi::WriteMinimumFirmwareVersion(const ZqVersion& version) {
  Session(session_).WriteMinimumFirmwareVersion(version);
}
void ZqQuillbackApi::WriteProductionReleaseFlag(bool flag) { Session(session_).WriteProductionReleaseFlag(flag); }

ZqLarchetApi::ZqLarchetApi(std::shared_ptr<ZqUsbDevice> device)
    : session_(std::make_unique<ZqHalApiWrapper>(std::move(device))) {}
ZqLarchetApi::~ZqLarchetApi() = default;
ZqLarchetApi::ZqLarchetApi(ZqLarchetApi&& other) noexcept = default;
ZqLarchetApi& ZqLarchetApi::operator=(ZqLarchetApi&& other) noexcept = default;

void ZqLarchetApi::SuspendDevice(QuillApiType::SuspendTarget target, std::chrono::milliseconds duration) {
  Session(session_).SuspendDevice(target, duration);
}
std::vector<QuillApiType::LogEntry> ZqLarchetApi::GetDeviceLog() const { return Session(session_).GetDeviceLog(); }
QuillApiType::Version ZqLarchetApi::GetVersion() const { return Session(session_).GetVersion(); }
QuillApiType::Status ZqLarchetApi::GetStatus() const { return Session(session_).GetStatus(); }
QuillApiType::Capabilities ZqLarchetApi::GetCapabilities() const { return Session(session_).GetCapabilities(); }
QuillApiType::BootState ZqLarchetApi::GetBootState() const { return Session(session_).GetBootState(); }
void ZqLarchetApi::RebootController() { Session(session_).RebootController(); }
void ZqLarchetApi::UpdateControllerFirmware(ZqIoUtils::ArchiveReader& archive, bool flag) {
  Session(session_).UpdateControllerFirmware(archive, flag);
}
QuillApiType::FactoryData ZqLarchetApi::ReadFactoryData() {
  return Session(session_).ReadFactoryData(Ids(QuillApiType::CardId::GetAllCmcCardIds()));
}
void ZqLarchetApi::WriteFactoryData(const QuillApiType::FactoryData& data) {
  CheckCards(CardsOf(data), QuillApiType::CardId::GetAllCmcCardIds(), "WriteFactoryData", "CMC");
  Session(session_).WriteFactoryData(data);
}
void ZqLarchetApi::WriteDefaultData(const std::vector<QuillApiType::CardId>& cards) {
  CheckCards(cards, QuillApiType::CardId::GetAllCmcCardIds(), "WriteDefaultData", "CMC");
  Session(session_).WriteDefaultData(cards);
}
void ZqLarchetApi::WriteMinimumFirmwareVersion(const ZqVersion& version) {
  Session(session_).WriteMinimumFirmwareVersion(version);
}
void ZqLarchetApi::WriteProductionReleaseFlag(bool flag) { Session(session_).WriteProductionReleaseFlag(flag); }

ZqQuillbackApiDiscovery::ZqQuillbackApiDiscovery(std::function<void(ZqQuillbackApi)> added,
                                                 std::function<void()> removed)
    : discovery_(FollowCard<ZqQuillbackApi>(std::move(added), std::move(removed), "Quillback AMC",
                                            "ZqQuillbackApiDiscovery")) {}
ZqQuillbackApiDiscovery::~ZqQuillbackApiDiscovery() = default;

ZqLarchetApiDiscovery::ZqLarchetApiDiscovery(std::function<void(ZqLarchetApi)> added, std::function<void()> removed)
    : discovery_(
          FollowCard<ZqLarchetApi>(std::move(added), std::move(removed), "Larchet CMC", "ZqLarchetApiDiscovery")) {}
ZqLarchetApiDiscovery::~ZqLarchetApiDiscovery() = default;

ZqQuillbackApi CreateQuillbackApi() {
  return ZqQuillbackApi(FirstDevice(ZqQuillbackApi::kIdentity, "No Quillback AMC USB device found"));
}

ZqLarchetApi CreateLarchetApi() {
  return ZqLarchetApi(FirstDevice(ZqLarchetApi::kIdentity, "No Larchet CMC USB device found"));
}
