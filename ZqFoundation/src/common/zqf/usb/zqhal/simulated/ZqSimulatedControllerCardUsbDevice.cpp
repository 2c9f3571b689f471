/*
 * Answers the USB device interface from an in-memory simulated card, with faults injected on
 * demand. Bulk and interrupt transfers meet in Transfer, control transfers in ControlTransfer.
 * Both check that the device is present and open, run the card call through ApplyFault, count the
 * outcome, and turn an error code into an exception through Raise. The mutex guards the faults,
 * halted endpoints, cached and active configurations, and the statistics slots; it is never held
 * while the card is asked to move data. Reading configurations needs an open device, and it fills
 * the cache that the lookups by value use.
 */
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// A time-out after some bytes, told apart from every byte count and error code.
constexpr int kPartial = 1 << 30;

}  // namespace

ZqSimulatedControllerCardUsbDevice::ZqSimulatedControllerCardUsbDevice(ZqSimulatedControllerCard& card)
    : card_(card), offered_(std::make_shared<ZqUsbConfig>()) {
  offered_->value = 1;
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->number = 0;
  interface->alternateSettingCount = 1;
  // The outer list is indexed by alternate setting, so its single entry has to agree with
  // alternateSettingCount of 1. ClearInterfaceHalts looks endpoints up by that index.
  interface->endpoints = {{{kBulkOut, false, 512, 0, 0},
                           {kBulkIn, true, 512, 0, 0},
                           {kInterruptIn, true, ZqSimulatedControllerCard::kInterruptPacketSize, 1, 0}}};
  offered_->interfaces.push_back(interface);
}

// Faults keep their order of injection, which decides which one hits when several are due for the
// same transfer. They stay queued until a matching transfer consumes them.
void ZqSimulatedControllerCardUsbDevice::InjectFault(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

// The flag is set before the waiters are woken. In the other order a read in ReadEvent could wake,
// find the device still present and go back to sleep.
void ZqSimulatedControllerCardUsbDevice::Unplug() {
  removed_ = true;
  card_.WakeEventWaiters();
}

bool ZqSimulatedControllerCardUsbDevice::IsHalted(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return halted_.count(endpoint) != 0;
}

// Counts the reads between the two updates around the wait in ReadEvent, so it is zero unless an
// interrupt read found nothing and is waiting for an event.
size_t ZqSimulatedControllerCardUsbDevice::WaitingInterruptReads() const { return waitingReads_.load(); }

DeviceVendorAndProductId ZqSimulatedControllerCardUsbDevice::GetDeviceDescriptor() {
  return {ZqSimulatedControllerCard::kVendorId, card_.GetProductId()};
}

uint16_t ZqSimulatedControllerCardUsbDevice::GetVendorId() { return ZqSimulatedControllerCard::kVendorId; }

uint16_t ZqSimulatedControllerCardUsbDevice::GetProductId() { return card_.GetProductId(); }

void ZqSimulatedControllerCardUsbDevice::Open() {
  CheckRemoved();
  open_ = true;
}

bool ZqSimulatedControllerCardUsbDevice::IsOpen() { return open_; }

// Works on a removed device too, unlike Open. Claims, halts and cached configurations are left as
// they are.
void ZqSimulatedControllerCardUsbDevice::Close() { open_ = false; }

bool ZqSimulatedControllerCardUsbDevice::IsDisconnected() { return removed_; }

// A cached read hands out the objects of the last read, together with their claims. Any other
// read, or a cached one while the cache is empty, builds new objects from offered_ and replaces
// the cache.
std::vector<std::shared_ptr<ZqUsbConfig>> ZqSimulatedControllerCardUsbDevice::GetAvailableConfigurations(
    ReadOption option) {
  CheckRemoved();
  CheckOpen();
  std::lock_guard<std::mutex> lock(mutex_);
  if (option == ReadOption::Cached && !cache_.empty()) return cache_;
  // Fresh objects per read, as descriptors are read anew.
  auto config = std::make_shared<ZqUsbConfig>();
  config->value = offered_->value;
  for (const auto& interface : offered_->interfaces) {
    // Claim and alternate setting are changed through the shared pointers callers hold, so each
    // read gets its own copy and offered_ stays an unclaimed template.
    auto copy = std::make_shared<ZqUsbInterface>(*interface);
    copy->alternateSetting = 0;
    copy->claimed = false;
    config->interfaces.push_back(copy);
  }
  // The active configuration moves to the new object, so that it and the cache share the same
  // interfaces. If the active value does not match, there is no active configuration until
  // SetActiveConfig is called.
  active_ = config->value == activeValue_ ? config : nullptr;
  cache_ = {config};
  return cache_;
}

// Compares with offered_, so it can answer before any configuration was read, which
// GetConfigurationWithValue cannot.
bool ZqSimulatedControllerCardUsbDevice::HasConfigurationWithValue(int32_t value) {
  CheckRemoved();
  return value == offered_->value;
}

// Searches the cache only: while that is empty, even value 1 throws.
std::shared_ptr<ZqUsbConfig> ZqSimulatedControllerCardUsbDevice::GetConfigurationWithValue(int32_t value) {
  CheckRemoved();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& config : cache_) {
      if (config->value == value) return config;
    }
  }
  throw ZqException("No matching configuration found");
}

uint8_t ZqSimulatedControllerCardUsbDevice::GetConfigurationCount() {
  CheckRemoved();
  return 1;
}

std::shared_ptr<ZqUsbConfig> ZqSimulatedControllerCardUsbDevice::GetActiveConfig() {
  CheckRemoved();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) throw ZqException("No active configuration. Please set one.");
  return active_;
}

// The configuration is checked by value, not by identity, and the caller's object itself becomes
// the active one. An object from an earlier read therefore brings its own claims along. Null and
// unknown values both raise "not found".
void ZqSimulatedControllerCardUsbDevice::SetActiveConfig(std::shared_ptr<ZqUsbConfig> config) {
  CheckRemoved();
  CheckOpen();
  if (!config || config->value != offered_->value) Raise(LIBUSB_ERROR_NOT_FOUND);
  std::lock_guard<std::mutex> lock(mutex_);
  activeValue_ = config->value;
  active_ = std::move(config);
}

// The returned vector is a copy but its pointers are shared, so a claim made through one of them
// shows in the active configuration.
std::vector<std::shared_ptr<ZqUsbInterface>> ZqSimulatedControllerCardUsbDevice::ListInterfaces() {
  return GetActiveConfig()->interfaces;
}

std::shared_ptr<ZqUsbInterface> ZqSimulatedControllerCardUsbDevice::GetInterface(uint8_t number) {
  for (const auto& interface : ListInterfaces()) {
    if (interface->number == number) return interface;
  }
  throw ZqException("Interface not found");
}

// The claim is a flag on the object passed in. ClearInterfaceHalts sees it only if that object
// belongs to the active configuration.
void ZqSimulatedControllerCardUsbDevice::ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) {
  CheckRemoved();
  CheckOpen();
  interface->claimed = true;
}

void ZqSimulatedControllerCardUsbDevice::ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) {
  CheckRemoved();
  CheckOpen();
  if (!interface->claimed) throw ZqException("Interface not previously claimed");
  interface->claimed = false;
  // The next claim of this object starts from setting 0 again.
  interface->alternateSetting = 0;
}

void ZqSimulatedControllerCardUsbDevice::SetAlternateInterface(std::shared_ptr<ZqUsbInterface> interface,
                                                               uint8_t setting) {
  CheckRemoved();
  CheckOpen();
  if (!interface->claimed) throw ZqException("Interface not previously claimed");
  // With a count of 1 only setting 0 passes; setting 1 raises "not found".
  if (setting >= interface->alternateSettingCount) Raise(LIBUSB_ERROR_NOT_FOUND);
  interface->alternateSetting = setting;
}

// Ends the halt that a Stall fault leaves behind. Until then ApplyFault fails each transfer on
// this address. An address that is not halted is accepted without effect.
void ZqSimulatedControllerCardUsbDevice::ClearEndpointHalt(uint8_t endpointAddress) {
  CheckRemoved();
  CheckOpen();
  std::lock_guard<std::mutex> lock(mutex_);
  halted_.erase(endpointAddress);
}

void ZqSimulatedControllerCardUsbDevice::ClearInterfaceHalts(int32_t interfaceNumber) {
  CheckOpen();
  // Fetched before the lock is taken: GetInterface reaches GetActiveConfig, which locks the same
  // non-recursive mutex. It also makes the check for removal.
  const auto interface = GetInterface(static_cast<uint8_t>(interfaceNumber));
  if (!interface->claimed) throw ZqException("Interface not previously claimed");
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& endpoint : interface->endpoints.at(interface->alternateSetting)) halted_.erase(endpoint.address);
}

void ZqSimulatedControllerCardUsbDevice::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                                         uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                                         int32_t& transferred, uint32_t) {
  CheckRemoved();
  CheckOpen();
  // Only the direction bit is kept, as control transfers use endpoint 0: a request type of 0xC0
  // gives 0x80, and 0x40 gives 0x00. Faults and statistics are thus separate for the two
  // directions.
  const uint8_t address = bmRequestType & 0x80;
  ZqUsbEndpointStatistics* counters = nullptr;
  int32_t partialBytes = 0;
  int result = ApplyFault(
      address, [&] { return card_.HandleControl(bmRequestType, bRequest, wValue, wIndex, wLength, data); },
      partialBytes, counters);
  // ApplyFault sets the pointer before any of its returns. It stays valid without the lock because
  // a filled statistics slot is not replaced, and the counters are updated atomically.
  ZqUsbEndpointStatistics& statistics = *counters;
  if (result == kPartial) result = LIBUSB_ERROR_TIMEOUT;  // control transfers report no partial count
  // On failure the caller's count receives the negative code before the exception leaves; Transfer
  // leaves its count untouched in that case.
  transferred = result;
  if (result < 0) {
    statistics.errorCount.fetch_add(1);
    Raise(result);
  }
  statistics.transferCount.fetch_add(1);
  statistics.byteCount.fetch_add(static_cast<uint64_t>(result));
}

void ZqSimulatedControllerCardUsbDevice::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                                         uint16_t wIndex, std::shared_ptr<ZqDataBlock> data,
                                                         int32_t& transferred, uint32_t timeoutMs) {
  ControlTransfer(bmRequestType, bRequest, wValue, wIndex, static_cast<unsigned char*>(data->Data()),
                  static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
}

void ZqSimulatedControllerCardUsbDevice::BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data,
                                                      int32_t& transferred, uint32_t timeoutMs) {
  Transfer(endpoint, static_cast<unsigned char*>(data->Data()), static_cast<int32_t>(data->Size()), transferred,
           timeoutMs);
}

// The endpoint address, not the method called, decides how the transfer runs: a bulk call on the
// interrupt endpoint waits for an event just as InterruptTransfer does.
void ZqSimulatedControllerCardUsbDevice::BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length,
                                                      int32_t& transferred, uint32_t timeoutMs) {
  Transfer(endpoint, data, length, transferred, timeoutMs);
}

void ZqSimulatedControllerCardUsbDevice::InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred,
                                                           uint32_t timeoutMs) {
  Transfer(endpoint, static_cast<unsigned char*>(data.Data()), static_cast<int32_t>(data.Size()), transferred,
           timeoutMs);
}

void ZqSimulatedControllerCardUsbDevice::InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length,
                                                           int32_t& transferred, uint32_t timeoutMs) {
  Transfer(endpoint, data, length, transferred, timeoutMs);
}

// No isochronous endpoint is offered. Raise throws, so no context is ever handed out and
// TeardownIsoTransfer has nothing to release.
std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext> ZqSimulatedControllerCardUsbDevice::SetupIsoTransfer(
    uint8_t, ZqUsbIsoEndpointConfig, uint32_t, IsoCallback) {
  Raise(LIBUSB_ERROR_NOT_SUPPORTED);
}

void ZqSimulatedControllerCardUsbDevice::TeardownIsoTransfer(ZqUsbIsoContext&) {}

void ZqSimulatedControllerCardUsbDevice::IsoTransfer(ZqUsbIsoContext&) { Raise(LIBUSB_ERROR_NOT_SUPPORTED); }

uint16_t ZqSimulatedControllerCardUsbDevice::GetMaxIsoPacketSize(uint8_t) {
  return ZqSimulatedControllerCard::kInterruptPacketSize;
}

// Slots are empty for addresses that have seen no transfer. Transfers may go on counting during
// the copy, so the figures of one entry can come from slightly different moments.
std::vector<ZqUsbEndpointStatistics> ZqSimulatedControllerCardUsbDevice::GetEndpointStatistics() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ZqUsbEndpointStatistics> snapshot;
  for (const auto& slot : statistics_) {
    if (slot) snapshot.push_back(*slot);
  }
  return snapshot;
}

void ZqSimulatedControllerCardUsbDevice::CheckRemoved() const {
  if (removed_) throw ZqLibUsbDeviceException(libusb_error_name(LIBUSB_ERROR_NO_DEVICE), LIBUSB_ERROR_NO_DEVICE);
}

void ZqSimulatedControllerCardUsbDevice::CheckOpen() const {
  if (!open_) throw ZqException("Not opened");
}

// Does not return. A "no device" result, such as that of a Removed fault, also unplugs the device,
// so later calls fail in CheckRemoved and waiting reads wake up.
void ZqSimulatedControllerCardUsbDevice::Raise(int code) {
  if (code == LIBUSB_ERROR_NO_DEVICE) Unplug();
  throw ZqLibUsbDeviceException(libusb_error_name(code), code);
}

// The caller must hold the mutex, since the slot may be created here. Outward endpoints use slots
// 0 to 15 and inward ones 16 to 31: 0x02 gives 2, and 0x81 gives 16 + 1 = 17.
ZqUsbEndpointStatistics& ZqSimulatedControllerCardUsbDevice::StatisticsLocked(uint8_t address) {
  auto& slot = statistics_[16 * ((address >> 7) & 1) + (address & 0x0F)];
  if (!slot) slot = std::make_shared<ZqUsbEndpointStatistics>(address);
  return *slot;
}

// The result of the transfer with the first matching fault applied; kPartial marks a time-out
// after `partialBytes` bytes. `statistics` receives the endpoint's counters, found under the same
// lock as the faults: a transfer takes the lock once before it runs.
template <typename Run>
int ZqSimulatedControllerCardUsbDevice::ApplyFault(uint8_t address, Run&& run, int32_t& partialBytes,
                                                   ZqUsbEndpointStatistics*& statistics) {
  std::optional<Fault> fault;
  {
    // The lock ends with this block, before the transfer runs. An interrupt read can wait without
    // limit, and holding the lock meanwhile would block InjectFault and all other transfers.
    std::lock_guard<std::mutex> lock(mutex_);
    statistics = &StatisticsLocked(address);
    // A halted endpoint fails before the faults are looked at, so such a transfer uses up neither
    // a fault nor a skip.
    if (halted_.count(address)) return LIBUSB_ERROR_PIPE;
    // The first due fault hits; the matching ones still skipping count this transfer.
    for (auto it = faults_.begin(); it != faults_.end();) {
      // A negative endpoint in a fault matches every address.
      if (it->endpoint >= 0 && it->endpoint != address) {
        ++it;
      } else if (it->skip > 0) {
        // A skip of 2 lets two matching transfers pass and hits the third. With skips of 0 and 1
        // queued, the first transfer takes the first fault and lowers the second to 0, so the next
        // transfer takes that one.
        --it->skip;
        ++it;
      } else if (!fault) {
        fault = *it;
        it = faults_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!fault) return run();
  switch (fault->kind) {
    // The card handles the transfer in full and only the reported count is cut: 64 bytes moved
    // with a limit of 10 are reported as 10. Card errors pass unchanged.
    case FaultKind::ShortTransfer: {
      const int result = run();
      return result < 0 ? result : std::min(result, fault->bytes);
    }
    case FaultKind::Timeout:
      // The card is not asked at all, so the buffer is untouched even when a partial count is
      // reported.
      partialBytes = fault->bytes;
      return fault->bytes > 0 ? kPartial : LIBUSB_ERROR_TIMEOUT;
    case FaultKind::Stall: {
      std::lock_guard<std::mutex> lock(mutex_);
      // Control endpoints are left usable: in USB a stall there ends with the next setup packet.
      if (address != 0x00 && address != 0x80) halted_.insert(address);
      return LIBUSB_ERROR_PIPE;
    }
    case FaultKind::Removed:
      return LIBUSB_ERROR_NO_DEVICE;
  }
  return LIBUSB_ERROR_OTHER;
}

int ZqSimulatedControllerCardUsbDevice::ReadEvent(unsigned char* data, int32_t length, uint32_t timeoutMs) {
  // A zero timeout means waiting without limit, as in libusb. The deadline is fixed once, so
  // repeated wake-ups do not extend the wait.
  const auto deadline = timeoutMs == 0 ? std::chrono::steady_clock::time_point::max()
                                       : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (removed_) return LIBUSB_ERROR_NO_DEVICE;
    // Counted before the card is asked: an event raised after the question ends the wait.
    const uint64_t seen = card_.EventsRaised();
    const int result = card_.HandleTransfer(kInterruptIn, data, length);
    // Data and errors both end the read; zero is taken as nothing to read yet.
    if (result != 0) return result;
    ++waitingReads_;
    const bool raised = card_.WaitForEvent(seen, deadline, [this] { return removed_.load(); });
    --waitingReads_;
    // After a wake-up the card is asked again, as another read may have taken the event. Removal
    // also goes round once more, to be reported at the top of the loop.
    if (!raised && !removed_) return LIBUSB_ERROR_TIMEOUT;
  }
}

void ZqSimulatedControllerCardUsbDevice::Transfer(uint8_t endpoint, unsigned char* data, int32_t length,
                                                  int32_t& transferred, uint32_t timeoutMs) {
  CheckRemoved();
  CheckOpen();
  ZqUsbEndpointStatistics* counters = nullptr;
  int32_t partialBytes = 0;
  const int result = ApplyFault(
      endpoint,
      [&] {
        return endpoint == kInterruptIn ? ReadEvent(data, length, timeoutMs)
                                        : card_.HandleTransfer(endpoint, data, length);
      },
      partialBytes, counters);
  ZqUsbEndpointStatistics& statistics = *counters;
  int32_t moved = result;
  if (result == kPartial) {
    moved = partialBytes;  // what came before the time-out counts, as libusb reports it
  } else if (result < 0) {
    // Only failures without any bytes count as errors. A partial time-out counts as a transfer and
    // returns normally.
    statistics.errorCount.fetch_add(1);
    Raise(result);
  }
  statistics.transferCount.fetch_add(1);
  statistics.byteCount.fetch_add(static_cast<uint64_t>(moved));
  transferred = moved;
}
