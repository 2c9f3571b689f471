/*
 * Plays a handheld unit's controller card, screen and clock. The card sits on a simulated USB bus
 * that overrides the process's own; screen frames written to it pass through a one-slot buffer to
 * a writer thread, which saves them as PNG files. A control thread reads text lines from a named
 * pipe and turns them into button, battery, power and plug events on the card. The destructor
 * joins the control thread before it detaches the card, and stops the frame writer last.
 */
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
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardBus.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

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

// At two bytes a pixel, a full frame is 320 x 240 x 2 = 153600 bytes.
constexpr uint32_t kScreenWidth = 320;
constexpr uint32_t kScreenHeight = 240;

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
  // A missing strategy is refused like a wrong one. The accepted value is the one already in
  // force, so nothing is stored and no change is signalled.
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
    // Both times are in nanoseconds here; SetOffset below takes microseconds. Setting 12:00:10
    // while the machine reads 12:00:00 gives 10 s, passed on as 10000000. Measured from the
    // machine's clock, a second call replaces the first offset instead of adding to it.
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
  // Bounds the loop by both the frame and the image: a short frame fills only the pixels it has,
  // and surplus bytes or an odd last byte are ignored.
  const size_t pixels = std::min<size_t>(frame.size() / 2, size_t(kScreenWidth) * kScreenHeight);
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t value = static_cast<uint16_t>((frame[2 * i] << 8) | frame[2 * i + 1]);
    // Each colour lands in the upper bits of its byte and the low bits stay zero. Bytes F8 00 give
    // pure red (248, 0, 0), and FF FF gives 248, 252, 248 rather than full white.
    out[4 * i] = static_cast<uint8_t>((value >> 8) & 0xF8);
    out[4 * i + 1] = static_cast<uint8_t>((value >> 3) & 0xFC);
    out[4 * i + 2] = static_cast<uint8_t>((value << 3) & 0xF8);
    out[4 * i + 3] = 0xFF;
  }
  return image;
}

}  // namespace

// frameMutex guards pendingFrame and stopping. frameNumber belongs to the frame thread alone. The
// pipe descriptors are set before the threads start and closed after the control thread has ended.
struct UnitSimulation::Impl {
  std::filesystem::path folder;
  bool keepFrames = false;
  ZqSimulatedControllerCard card;
  ZqSimulatedControllerCardBus bus;
  // Declared after the bus, so that the override ends before the bus it was given is destroyed.
  std::optional<ZqScopedUsbBusOverride> busOverride;
  std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device;  // the card's face while it is on the bus
  ZqScopedWallClockOffset wallClock;
  // Refers to wallClock and so must be declared after it. GetTimeController shares this object; a
  // caller that keeps it must not set the time once the simulation is gone.
  std::shared_ptr<SimulatedTimeController> clock = std::make_shared<SimulatedTimeController>(wallClock);

  // The frame writer.
  std::mutex frameMutex;
  std::condition_variable frameCondition;
  // One slot, not a queue: a newer frame replaces one not yet taken, so slow writing drops frames
  // instead of piling them up.
  std::optional<std::vector<uint8_t>> pendingFrame;
  bool stopping = false;
  uint64_t frameNumber = 0;
  std::thread frameThread;

  // The control pipe.
  std::filesystem::path pipePath;
  int pipeFd = -1;
  int wakeFds[2] = {-1, -1};
  std::thread controlThread;

  // The card comes on the bus as a new device, as a card that is plugged in again does.
  void Attach() {
    // A repeated "plug" does nothing. Each new device wraps the same card, so battery records
    // changed while unplugged are there at the next plug.
    if (device) return;
    device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
    bus.Attach(device);
  }
  void Detach() {
    if (!device) return;
    bus.Detach(*device);
    device.reset();
  }

  void OnWrite(const ZqSimulatedControllerCard::Request& request) {
    if (request.command == 226) {
      std::lock_guard<std::mutex> lock(frameMutex);
      // Copies the payload and leaves decoding and PNG writing to the frame thread, so the card's
      // write does not wait for the disk.
      pendingFrame = request.payload;
      frameCondition.notify_all();
    } else if (request.command == 64) {
      // The pattern is the low byte of the value: 259 (0x0103) is logged as pattern 3.
      ZqPrintMessage("Simulated unit: buzzer pattern %u (value %u, index %u)", request.value & 0xFF, request.value,
                     request.index);
    } else if (request.command == 224) {
      ZqPrintMessage("Simulated unit: brightness %u", request.value);
    }
  }

  // The battery page (status page 2) is read whenever the unit reads its battery status.
  static void OnRead(const ZqSimulatedControllerCard::Request& request, const std::vector<uint8_t>& reply) {
    if (request.command != 3 || request.index != 2 || reply.size() < 5) return;
    // A signed 16-bit number, low byte first, in tenths of a degree: CE FF is 0xFFCE, or -50,
    // logged as -5.0.
    const auto raw = static_cast<int16_t>(reply[3] | (reply[4] << 8));
    ZqPrintMessage("Simulated unit: battery read (charge %u %%, %.1f degrees Celsius)", reply[0], raw / 10.0);
  }

  void WriteFrames() {
    for (;;) {
      std::vector<uint8_t> frame;
      {
        std::unique_lock<std::mutex> lock(frameMutex);
        frameCondition.wait(lock, [this] { return stopping || pendingFrame; });
        // Waking without a frame means stopping. Testing the frame rather than the flag lets one
        // that arrived just before the stop still be written.
        if (!pendingFrame) return;
        frame = std::move(*pendingFrame);
        // Moving the vector out leaves the optional set; without the reset the next wait would
        // return at once.
        pendingFrame.reset();
      }
      try {
        const std::shared_ptr<RawRgbImage> image = DecodeFrame(frame);
        // Written under another name in the same folder and then renamed over the old picture, so
        // a reader of screen.png never meets a half-written file.
        const std::filesystem::path temporary = folder / "screen.png.new";
        ZqImageUtil::ExportPngImage(temporary.string(), image, false);
        std::filesystem::rename(temporary, folder / "screen.png");
        if (keepFrames) {
          char name[32];
          std::snprintf(name, sizeof(name), "%06llu.png", static_cast<unsigned long long>(frameNumber));
          ZqImageUtil::ExportPngImage((folder / "frames" / name).string(), image, false);
        }
        // Reached only when the writing succeeded, so a failed frame's number is used again. The
        // first kept frame is 000000.png.
        ++frameNumber;
      } catch (const std::exception& e) {
        ZqPrintError("Simulated unit: the screen could not be written: %s", e.what());
      }
    }
  }

  // Card button 1 to 5; on the wire the buttons count from 0, pressed 1 and released 0.
  void PressOrRelease(int button, bool press) { card.RaiseButton(static_cast<uint8_t>(button - 1), press ? 1 : 0); }

  // Reads each record, changes its own bytes and writes it back, so the other fields keep their
  // values. A record too short for the indexes used is padded with zeros first.
  void Battery(int percent, double temperature, bool charging) {
    std::vector<uint8_t> page = card.GetRecord(3, 2);
    if (page.size() < 11) page.resize(11, 0);
    page[0] = static_cast<uint8_t>(std::clamp(percent, 0, 100));
    // Tenths of a degree, as OnRead decodes them: 21.5 becomes 215 (0x00D7), stored as D7 00. The
    // clamp to 3000 degrees keeps the result within 30000 and so inside 16 signed bits.
    const auto raw = static_cast<int16_t>(std::lround(std::clamp(temperature, -3000.0, 3000.0) * 10.0));
    page[3] = static_cast<uint8_t>(raw & 0xFF);
    page[4] = static_cast<uint8_t>((raw >> 8) & 0xFF);
    card.SetRecord(3, 2, page);
    std::vector<uint8_t> status = card.GetRecord(3, 0);
    if (status.size() < 28) status.resize(28, 0);
    // Only bit 0x40 changes: a byte of 0x41 becomes 0x01 when not charging, and 0x01 becomes 0x41
    // when charging.
    status[27] = static_cast<uint8_t>(charging ? (status[27] | 0x40) : (status[27] & ~0x40));
    card.SetRecord(3, 0, status);
    // Raised after both records are set, so that a read made in answer to the event finds the new
    // values.
    card.RaisePower(4, 0);  // power event 5: the battery changed
  }

  // One line of the pipe; releases of held buttons are added to `releases`.
  void Handle(const std::string& line, std::vector<std::pair<std::chrono::steady_clock::time_point, int>>& releases) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty()) return;
    // Takes the next word of the line, so "hold" must call it before reading its time.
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
    } else if (command == "hold") {
      long long milliseconds = 0;
      if (!button(number)) return;
      if (!(words >> milliseconds) || milliseconds < 0 || milliseconds > 600000) {
        ZqPrintWarning("Simulated unit: \"%s\" needs a time from 0 to 600000 ms", line.c_str());
        return;
      }
      PressOrRelease(number, true);
      // The release is queued, not slept for, so other lines are handled during the hold. "hold 2
      // 1500" presses wire button 1 now and releases it 1500 ms later.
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
      // Power event N travels as N - 1.
      std::string event;
      // Read as text so that "12" fails on its length and "3 4" on the leftover word. "power 5"
      // raises 4, the same event that Battery raises.
      if (!(words >> event) || event.size() != 1 || event[0] < '1' || event[0] > '9' || !(words >> std::ws).eof()) {
        ZqPrintWarning("Simulated unit: \"%s\" needs a power event from 1 to 9", line.c_str());
        return;
      }
      ZqPrintMessage("Simulated unit: power event %c", event[0]);
      card.RaisePower(static_cast<uint8_t>(event[0] - '1'), 0);
    } else if (command == "unplug") {
      Detach();
    } else if (command == "plug") {
      Attach();
    } else {
      ZqPrintWarning("Simulated unit: unknown control line \"%s\"", line.c_str());
    }
  }

  // One poll waits for three things: a line on the pipe, the wake-up from the destructor and the
  // earliest queued release.
  void ReadControl() {
    std::string buffer;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> releases;
    for (;;) {
      // With nothing queued, -1 makes poll wait without limit.
      int timeout = -1;
      if (!releases.empty()) {
        const auto next = std::min_element(releases.begin(), releases.end())->first;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        // An overdue release must give 0, as a negative timeout would wait for ever. Fractions are
        // cut off, so poll may wake up to a millisecond early; the loop then comes round again
        // until the release is due.
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      pollfd fds[2] = {{pipeFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
      const int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return;
      // The wake-up byte is never read; its arrival ends the thread, and releases still queued are
      // dropped.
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
        // A read may end in the middle of a line; the rest stays in the buffer until its newline
        // arrives.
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
  // Clears away a pipe left in the folder. Anything else of that name is kept, and mkfifo then
  // fails because the name exists.
  if (std::filesystem::is_fifo(s.pipePath, error)) std::filesystem::remove(s.pipePath);
  if (mkfifo(s.pipePath.c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot make the control pipe " + s.pipePath.string());
  }
  // Read and write: the pipe stays open when a writer closes it.
  s.pipeFd = open(s.pipePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // The destructor does not run when a constructor throws, so the control pipe is closed here by
  // hand. errno is saved first because close may change it.
  if (s.pipeFd < 0 || pipe2(s.wakeFds, O_CLOEXEC) != 0) {
    const int code = errno;
    if (s.pipeFd >= 0) close(s.pipeFd);
    throw std::system_error(code, std::generic_category(), "Cannot open the control pipe " + s.pipePath.string());
  }
  // Both observers are in place before Attach puts the card on the bus, so its first reads and
  // writes are seen.
  s.card.SetWriteObserver([&s](const ZqSimulatedControllerCard::Request& request) { s.OnWrite(request); });
  s.card.SetReadObserver(&Impl::OnRead);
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
  // Joined first because this thread attaches, detaches and drives the card and polls the
  // descriptors closed next.
  s.controlThread.join();
  close(s.pipeFd);
  close(s.wakeFds[0]);
  close(s.wakeFds[1]);
  std::error_code error;
  std::filesystem::remove(s.pipePath, error);
  s.Detach();
  s.card.SetWriteObserver({});
  s.card.SetReadObserver({});
  {
    std::lock_guard<std::mutex> lock(s.frameMutex);
    // Set under the mutex, so the writer cannot miss the notification between testing its
    // condition and going to sleep.
    s.stopping = true;
    s.frameCondition.notify_all();
  }
  s.frameThread.join();
  ZqPrintMessage("Simulated unit: stopped");
}

std::shared_ptr<ZqTimeController> UnitSimulation::GetTimeController() const { return impl_->clock; }

FendralUnitController::CommandRunner UnitSimulation::CommandRunner() {
  // Every command gets an empty answer and nothing is run on this machine.
  return [](const std::string&) { return std::string(); };
}
