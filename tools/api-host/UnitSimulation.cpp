#include "UnitSimulation.h"

#include <core/view/image/ZqImageUtil.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/time/ZqWallClock.h>
#include <zqf/usb/access/ZqUsbBus.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kScreenWidth = 320;
constexpr uint32_t kScreenHeight = 240;

// Tells interrupt reads that the card has an event for them.
struct EventBell {
  std::mutex mutex;
  std::condition_variable condition;
  uint64_t rings = 0;
  void Ring() {
    std::lock_guard<std::mutex> lock(mutex);
    ++rings;
    condition.notify_all();
  }
};

// The card's USB face as a device: its identity, one configuration whose interface 0 has bulk OUT
// 0x01, bulk IN 0x82 and interrupt IN 0x83, and the card's handlers for every transfer. An
// interrupt read without an event waits for one as a real endpoint does, up to its time-out.
class SimulatedCardDevice final : public ZqUsbDevice {
 public:
  SimulatedCardDevice(ZqSimulatedControllerCard& card, EventBell& bell) : card_(card), bell_(bell) {
    configuration_ = std::make_shared<ZqUsbConfig>();
    configuration_->value = 1;
    auto interface = std::make_shared<ZqUsbInterface>();
    interface->number = 0;
    interface->alternateSettingCount = 1;
    interface->endpoints = {{{0x01, false, 512, 0, 0},
                             {0x82, true, 512, 0, 0},
                             {0x83, true, ZqSimulatedControllerCard::kInterruptPacketSize, 1, 0}}};
    configuration_->interfaces.push_back(interface);
  }

  void Unplug() {
    removed_ = true;
    bell_.Ring();
  }

  uint8_t GetBusNumber() override { return 1; }
  uint8_t GetPortNumber() override { return 1; }
  uint8_t GetDeviceAddress() override { return 2; }
  Speed GetDeviceSpeed() override { return Speed::High; }
  DeviceVendorAndProductId GetDeviceDescriptor() override {
    return {ZqSimulatedControllerCard::kVendorId, card_.GetProductId()};
  }
  uint16_t GetVendorId() override { return ZqSimulatedControllerCard::kVendorId; }
  uint16_t GetProductId() override { return card_.GetProductId(); }
  void Open() override {
    CheckRemoved();
    open_ = true;
  }
  bool IsOpen() override { return open_; }
  void Close() override { open_ = false; }
  bool IsDisconnected() override { return removed_; }
  std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption) override { return {configuration_}; }
  bool HasConfigurationWithValue(int32_t value) override { return value == configuration_->value; }
  std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t value) override {
    return HasConfigurationWithValue(value) ? configuration_ : nullptr;
  }
  uint8_t GetConfigurationCount() override { return 1; }
  std::shared_ptr<ZqUsbConfig> GetActiveConfig() override { return configuration_; }
  void SetActiveConfig(std::shared_ptr<ZqUsbConfig>) override { CheckRemoved(); }
  std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() override { return configuration_->interfaces; }
  std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t number) override {
    if (number >= configuration_->interfaces.size()) Raise(-5);  // not found
    return configuration_->interfaces[number];
  }
  void ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) override {
    CheckRemoved();
    if (interface) interface->claimed = true;
  }
  void ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) override {
    if (interface) interface->claimed = false;
  }
  void SetAlternateInterface(std::shared_ptr<ZqUsbInterface>, uint8_t) override { CheckRemoved(); }
  void ClearEndpointHalt(uint8_t) override { CheckRemoved(); }
  void ClearInterfaceHalts(int32_t) override { CheckRemoved(); }
  void ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                       uint16_t length, int32_t& transferred, uint32_t) override {
    CheckRemoved();
    transferred = Checked(card_.HandleControl(requestType, request, value, index, length, data));
  }
  void ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) override {
    ControlTransfer(requestType, request, value, index, static_cast<unsigned char*>(data->Data()),
                    static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                    uint32_t timeoutMs) override {
    BulkTransfer(endpoint, static_cast<unsigned char*>(data->Data()), static_cast<int32_t>(data->Size()), transferred,
                 timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred, uint32_t) override {
    CheckRemoved();
    transferred = Checked(card_.HandleTransfer(endpoint, data, length));
  }
  void InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred, uint32_t timeoutMs) override {
    InterruptTransfer(endpoint, static_cast<unsigned char*>(data.Data()), static_cast<int32_t>(data.Size()),
                      transferred, timeoutMs);
  }
  void InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                         uint32_t timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(timeoutMs, 200u));
    for (;;) {
      CheckRemoved();
      uint64_t rings = 0;
      {
        std::lock_guard<std::mutex> lock(bell_.mutex);
        rings = bell_.rings;
      }
      transferred = Checked(card_.HandleTransfer(endpoint, data, length));
      if (transferred != 0) return;
      std::unique_lock<std::mutex> lock(bell_.mutex);
      if (!bell_.condition.wait_until(lock, deadline, [&] { return bell_.rings != rings || removed_; })) return;
    }
  }
  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t, ZqUsbIsoEndpointConfig, uint32_t, IsoCallback) override {
    Raise(-12);  // not supported
  }
  void TeardownIsoTransfer(ZqUsbIsoContext&) override {}
  void IsoTransfer(ZqUsbIsoContext&) override { Raise(-12); }
  uint16_t GetMaxIsoPacketSize(uint8_t) override { return ZqSimulatedControllerCard::kInterruptPacketSize; }
  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override { return {}; }
  libusb_device* GetDevice() override { return nullptr; }
  libusb_device_handle* GetDeviceHandle() override { return nullptr; }

 private:
  [[noreturn]] static void Raise(int code) { throw ZqLibUsbDeviceException("Simulated USB error", code); }
  void CheckRemoved() const {
    if (removed_) Raise(ZqSimulatedControllerCard::kUsbErrorNoDevice);
  }
  int32_t Checked(int result) const {
    if (result < 0) Raise(result);
    return result;
  }

  ZqSimulatedControllerCard& card_;
  EventBell& bell_;
  std::shared_ptr<ZqUsbConfig> configuration_;
  std::atomic<bool> open_{false};
  std::atomic<bool> removed_{false};
};

// A bus with at most one device: arrivals and departures are delivered one at a time, in order,
// on the source's own thread.
class SimulatedBus final : public ZqUsbBus {
 public:
  std::unique_ptr<ZqUsbHotPlugSource> StartHotPlug(Handler added, Handler removed, size_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto source = std::make_unique<Source>(*this, std::move(added), std::move(removed));
    source_ = source.get();
    if (device_) source_->Post(true, device_);
    return source;
  }
  std::vector<std::shared_ptr<ZqUsbDevice>> AttachedDevices() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_) return {device_};
    return {};
  }
  void Attach(std::shared_ptr<SimulatedCardDevice> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_) return;
    device_ = std::move(device);
    if (source_) source_->Post(true, device_);
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device_) return;
    device_->Unplug();
    if (source_) source_->Post(false, device_);
    device_.reset();
  }
  bool Attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(device_);
  }

 private:
  class Source final : public ZqUsbHotPlugSource {
   public:
    Source(SimulatedBus& bus, Handler added, Handler removed)
        : bus_(bus), added_(std::move(added)), removed_(std::move(removed)), thread_([this] { Run(); }) {}
    ~Source() override {
      {
        std::lock_guard<std::mutex> busLock(bus_.mutex_);
        if (bus_.source_ == this) bus_.source_ = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (announced_) events_.emplace_back(false, announced_);
        stopping_ = true;
        condition_.notify_all();
      }
      thread_.join();
    }
    // Under the bus's lock.
    void Post(bool arrival, std::shared_ptr<ZqUsbDevice> device) {
      std::lock_guard<std::mutex> lock(mutex_);
      announced_ = arrival ? device : nullptr;
      events_.emplace_back(arrival, std::move(device));
      condition_.notify_all();
    }

   private:
    void Run() {
      for (;;) {
        std::pair<bool, std::shared_ptr<ZqUsbDevice>> event;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          condition_.wait(lock, [this] { return stopping_ || !events_.empty(); });
          if (events_.empty()) return;
          event = std::move(events_.front());
          events_.pop_front();
        }
        try {
          (event.first ? added_ : removed_)(event.second);
        } catch (const std::exception& e) {
          ZqPrintError("Simulated unit: USB %s failed: %s", event.first ? "arrival" : "departure", e.what());
        }
      }
    }

    SimulatedBus& bus_;
    Handler added_;
    Handler removed_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::pair<bool, std::shared_ptr<ZqUsbDevice>>> events_;
    std::shared_ptr<ZqUsbDevice> announced_;
    bool stopping_ = false;
    std::thread thread_;
  };

  std::mutex mutex_;
  std::shared_ptr<SimulatedCardDevice> device_;
  Source* source_ = nullptr;
};

// The unit's clock: the process's wall clock runs off this machine's by the offset that setting
// the time changes; the machine's clock is never set.
class SimulatedTimeController final : public ZqTimeController {
 public:
  explicit SimulatedTimeController(ZqScopedWallClockOffset& wallClock) : wallClock_(wallClock) {}
  SynchronizationStatus GetSynchronizationStatus() const override { return {Status::Good, "Manual", "Set by hand"}; }
  std::vector<std::shared_ptr<const ZqParameterDescription>> GetParameterDescriptions() const override {
    return {ZqParameterDescription::Create(
        ZqTimeControllerKeys::strategy, "How the clock is set",
        ZqParameterDescription::ValidValues{{ZqTimeControllerKeys::manualTimeSync, {}}})};
  }
  Settings GetSynchronizationSettings() const override {
    return {{ZqTimeControllerKeys::strategy, ZqTimeControllerKeys::manualTimeSync}};
  }
  void SetSynchronizationSettings(Settings settings) override {
    const auto found = settings.find(ZqTimeControllerKeys::strategy);
    if (found == settings.end() || found->second != ZqTimeControllerKeys::manualTimeSync) {
      throw std::runtime_error("The simulated unit's clock is set by hand only");
    }
  }
  ZqConnection ConnectToSynchronizationSettingsChanged(SettingsChangedSlot slot) override {
    return changed_.connect(std::move(slot));
  }
  // The offset is taken from this machine's clock, not from the shifted one.
  void SetTime(ZqTimestamp time) override {
    const ZqWallClock::Reading machine = ZqWallClock::MachineNow();
    const ZqTimeInterval offset =
        time - ZqTimestamp(static_cast<long long>(machine.seconds) * 1000000000LL + machine.microseconds * 1000LL);
    wallClock_.SetOffset(offset.GetNanoSeconds() / 1000);
    ZqPrintMessage("Simulated unit: clock offset now %+.3f s, unit time %s", offset.GetSeconds(),
                   time.GetFormattedString(3, false, false).c_str());
  }

 private:
  ZqScopedWallClockOffset& wallClock_;
  ZqSignal<void()> changed_;
};

// RGB565, high byte first, as RGBA.
std::shared_ptr<RawRgbImage> DecodeFrame(const std::vector<uint8_t>& frame) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{int32_t(kScreenWidth), int32_t(kScreenHeight)});
  uint8_t* out = image->Data();
  const size_t pixels = std::min<size_t>(frame.size() / 2, size_t(kScreenWidth) * kScreenHeight);
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t value = static_cast<uint16_t>((frame[2 * i] << 8) | frame[2 * i + 1]);
    out[4 * i] = static_cast<uint8_t>((value >> 8) & 0xF8);
    out[4 * i + 1] = static_cast<uint8_t>((value >> 3) & 0xFC);
    out[4 * i + 2] = static_cast<uint8_t>((value << 3) & 0xF8);
    out[4 * i + 3] = 0xFF;
  }
  return image;
}

}  // namespace

struct UnitSimulation::Impl {
  std::filesystem::path folder;
  bool keepFrames = false;
  ZqSimulatedControllerCard card;
  EventBell bell;
  SimulatedBus bus;
  std::optional<ZqScopedUsbBusOverride> busOverride;
  ZqScopedWallClockOffset wallClock;
  std::shared_ptr<SimulatedTimeController> clock = std::make_shared<SimulatedTimeController>(wallClock);

  // The frame writer.
  std::mutex frameMutex;
  std::condition_variable frameCondition;
  std::optional<std::vector<uint8_t>> pendingFrame;
  bool stopping = false;
  uint64_t frameNumber = 0;
  std::thread frameThread;

  // The control pipe.
  std::filesystem::path pipePath;
  int pipeFd = -1;
  int wakeFds[2] = {-1, -1};
  std::thread controlThread;

  void Attach() { bus.Attach(std::make_shared<SimulatedCardDevice>(card, bell)); }

  void OnWrite(const ZqSimulatedControllerCard::Request& request) {
    if (request.command == 226) {
      std::lock_guard<std::mutex> lock(frameMutex);
      pendingFrame = request.payload;
      frameCondition.notify_all();
    } else if (request.command == 64) {
      ZqPrintMessage("Simulated unit: buzzer pattern %u (value %u, index %u)", request.value & 0xFF, request.value,
                     request.index);
    } else if (request.command == 224) {
      ZqPrintMessage("Simulated unit: brightness %u", request.value);
    }
  }

  void WriteFrames() {
    for (;;) {
      std::vector<uint8_t> frame;
      {
        std::unique_lock<std::mutex> lock(frameMutex);
        frameCondition.wait(lock, [this] { return stopping || pendingFrame; });
        if (!pendingFrame) return;
        frame = std::move(*pendingFrame);
        pendingFrame.reset();
      }
      try {
        const std::shared_ptr<RawRgbImage> image = DecodeFrame(frame);
        const std::filesystem::path temporary = folder / "screen.png.new";
        ZqImageUtil::ExportPngImage(temporary.string(), image, false);
        std::filesystem::rename(temporary, folder / "screen.png");
        if (keepFrames) {
          char name[32];
          std::snprintf(name, sizeof(name), "%06llu.png", static_cast<unsigned long long>(frameNumber));
          ZqImageUtil::ExportPngImage((folder / "frames" / name).string(), image, false);
        }
        ++frameNumber;
      } catch (const std::exception& e) {
        ZqPrintError("Simulated unit: the screen could not be written: %s", e.what());
      }
    }
  }

  // Card button 1 to 5; on the wire the buttons count from 0, pressed 1 and released 0.
  void PressOrRelease(int button, bool press) {
    card.RaiseButton(static_cast<uint8_t>(button - 1), press ? 1 : 0);
    bell.Ring();
  }

  void Battery(int percent, double temperature, bool charging) {
    std::vector<uint8_t> page = card.GetRecord(3, 2);
    if (page.size() < 11) page.resize(11, 0);
    page[0] = static_cast<uint8_t>(std::clamp(percent, 0, 100));
    const auto raw = static_cast<int16_t>(std::lround(std::clamp(temperature, -3000.0, 3000.0) * 10.0));
    page[3] = static_cast<uint8_t>(raw & 0xFF);
    page[4] = static_cast<uint8_t>((raw >> 8) & 0xFF);
    card.SetRecord(3, 2, page);
    std::vector<uint8_t> status = card.GetRecord(3, 0);
    if (status.size() < 28) status.resize(28, 0);
    status[27] = static_cast<uint8_t>(charging ? (status[27] | 0x40) : (status[27] & ~0x40));
    card.SetRecord(3, 0, status);
    card.RaisePower(4, 0);  // the battery changed
    bell.Ring();
  }

  // One line of the pipe; releases of held buttons are added to `releases`.
  void Handle(const std::string& line, std::vector<std::pair<std::chrono::steady_clock::time_point, int>>& releases) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty()) return;
    const auto button = [&](int& number) {
      if (!(words >> number) || number < 1 || number > 5) {
        ZqPrintWarning("Simulated unit: \"%s\" needs a button from 1 to 5", line.c_str());
        return false;
      }
      return true;
    };
    int number = 0;
    if (command == "press" || command == "release") {
      if (!button(number)) return;
      PressOrRelease(number, command == "press");
      bell.Ring();
    } else if (command == "hold") {
      long long milliseconds = 0;
      if (!button(number)) return;
      if (!(words >> milliseconds) || milliseconds < 0 || milliseconds > 600000) {
        ZqPrintWarning("Simulated unit: \"%s\" needs a time from 0 to 600000 ms", line.c_str());
        return;
      }
      PressOrRelease(number, true);
      releases.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), number);
    } else if (command == "battery") {
      int percent = 0;
      double temperature = 0.0;
      int charging = 0;
      if (!(words >> percent >> temperature >> charging) || percent < 0 || percent > 100 ||
          !std::isfinite(temperature) || (charging != 0 && charging != 1)) {
        ZqPrintWarning("Simulated unit: \"%s\" needs PERCENT (0 to 100) TEMPERATURE CHARGING (0 or 1)", line.c_str());
        return;
      }
      Battery(percent, temperature, charging == 1);
    } else if (command == "profile") {
      int profile = 0;
      if (!(words >> profile) || profile < 0 || profile > 65535) {
        ZqPrintWarning("Simulated unit: \"%s\" needs a battery profile from 0 to 65535", line.c_str());
        return;
      }
      // The unit reads it with the card's version, when the card comes on the bus.
      card.SetBatteryProfile(static_cast<uint16_t>(profile));
    } else if (command == "power") {
      card.RaisePower(0, 0);
      bell.Ring();
    } else if (command == "unplug") {
      bus.Detach();
    } else if (command == "plug") {
      Attach();
    } else {
      ZqPrintWarning("Simulated unit: unknown control line \"%s\"", line.c_str());
    }
  }

  void ReadControl() {
    std::string buffer;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> releases;
    for (;;) {
      int timeout = -1;
      if (!releases.empty()) {
        const auto next = std::min_element(releases.begin(), releases.end())->first;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd fds[2] = {{pipeFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
      const int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      const auto now = std::chrono::steady_clock::now();
      for (auto it = releases.begin(); it != releases.end();) {
        if (it->first <= now) {
          PressOrRelease(it->second, false);
          it = releases.erase(it);
        } else {
          ++it;
        }
      }
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        char chunk[512];
        const ssize_t count = read(pipeFd, chunk, sizeof(chunk));
        if (count > 0) buffer.append(chunk, static_cast<size_t>(count));
        if (buffer.size() > 65536) buffer.clear();  // no line is that long
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
          std::string line = buffer.substr(0, end);
          buffer.erase(0, end + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          Handle(line, releases);
        }
      }
    }
  }
};

UnitSimulation::UnitSimulation(std::filesystem::path folder, bool keepFrames) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.folder = std::move(folder);
  s.keepFrames = keepFrames;
  std::filesystem::create_directories(s.folder);
  if (keepFrames) std::filesystem::create_directories(s.folder / "frames");
  s.pipePath = s.folder / "control";
  std::error_code error;
  if (std::filesystem::is_fifo(s.pipePath, error)) std::filesystem::remove(s.pipePath);
  if (mkfifo(s.pipePath.c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot make the control pipe " + s.pipePath.string());
  }
  // Read and write: the pipe stays open when a writer closes it.
  s.pipeFd = open(s.pipePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (s.pipeFd < 0 || pipe2(s.wakeFds, O_CLOEXEC) != 0) {
    const int code = errno;
    if (s.pipeFd >= 0) close(s.pipeFd);
    throw std::system_error(code, std::generic_category(), "Cannot open the control pipe " + s.pipePath.string());
  }
  s.card.SetWriteObserver([&s](const ZqSimulatedControllerCard::Request& request) { s.OnWrite(request); });
  s.frameThread = std::thread([&s] { s.WriteFrames(); });
  s.controlThread = std::thread([&s] { s.ReadControl(); });
  s.busOverride.emplace(s.bus);
  s.Attach();
  ZqPrintMessage("Simulated unit: screen %s, control pipe %s", (s.folder / "screen.png").c_str(), s.pipePath.c_str());
}

UnitSimulation::~UnitSimulation() {
  Impl& s = *impl_;
  const char wake = 1;
  (void)!write(s.wakeFds[1], &wake, 1);
  s.controlThread.join();
  close(s.pipeFd);
  close(s.wakeFds[0]);
  close(s.wakeFds[1]);
  std::error_code error;
  std::filesystem::remove(s.pipePath, error);
  s.bus.Detach();
  s.card.SetWriteObserver({});
  {
    std::lock_guard<std::mutex> lock(s.frameMutex);
    s.stopping = true;
    s.frameCondition.notify_all();
  }
  s.frameThread.join();
  ZqPrintMessage("Simulated unit: stopped");
}

std::shared_ptr<ZqTimeController> UnitSimulation::GetTimeController() const { return impl_->clock; }

FendralUnitController::CommandRunner UnitSimulation::CommandRunner() {
  return [](const std::string&) { return std::string(); };
}
