#pragma once

#include <zqf/handheld/ZqEmbeddedScreenController.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/usb/access/ZqUsbBus.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardBus.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Waits for a condition that other threads make true, and tells them to look again.
class ZqTestEvents {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    condition_.notify_all();
  }
  // Polls `done` whenever notified, and at the latest every 5 ms (for state of other
  // objects); false after 10 seconds.
  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      condition_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
};

// A main controller card on a simulated USB bus that every ZqUsbDiscovery of the test follows.
struct ZqSimulatedCardOnBus {
  ZqSimulatedControllerCardBus bus;
  ZqScopedUsbBusOverride override{bus};
  ZqSimulatedControllerCard card;
  std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device =
      std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);

  void Attach() { bus.Attach(device); }
  void Detach() { bus.Detach(*device); }
  // The requests of one command that reached the card.
  std::vector<ZqSimulatedControllerCard::Request> RequestsOf(uint8_t command) const {
    std::vector<ZqSimulatedControllerCard::Request> found;
    for (const auto& request : card.Requests()) {
      if (request.command == command && !request.read) found.push_back(request);
    }
    return found;
  }
};

// A hardware controller whose system events, errors and recording events go nowhere (a recording
// event is done at once).
inline std::shared_ptr<FendralHardwareController> ZqQuietHardwareController() {
  return std::make_shared<FendralHardwareController>(
      [](zqf::EventSeverity, std::string_view) {},
      [](std::string_view, zqf::SystemErrorTitle, std::string_view, zqf::EventSeverity) {}, [](std::string_view) {},
      [](ZqUnitController::RecordingEvent, std::function<void()> done) { done(); });
}

// Whether any pixel of the rows from top (included) to bottom (excluded) of a 320-pixel-wide
// RGB565 frame the card received is lit (its first byte not 0).
inline bool ZqCardFrameRowsLit(const std::vector<uint8_t>& frame, int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (frame[size_t(2 * (y * 320 + x))] != 0) return true;
    }
  }
  return false;
}

// A screen that draws a fixed picture and records what reached it.
class ZqRecordingScreen : public ZqEmbeddedScreenController<Fendral> {
 public:
  explicit ZqRecordingScreen(ZqTestEvents& events) : events_(events) {}

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      display_ = &display;
      buzzer_ = std::move(buzzer);
      close_ = std::move(close);
      redraw_ = std::move(redraw);
      ++inits_;
    }
    events_.Notify();  // never under the screen's lock: the waiter's checks take it
  }
  void HandleEvent(ZqDisplayDevice&, Fendral::Button button, ZqHardwareEvent event) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      buttons_.emplace_back(static_cast<int>(button), event);
    }
    events_.Notify();
  }
  void RenderFrame(ZqScreenFrame<Fendral>& frame, ZqDisplayDevice&) override {
    Draw(frame);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++renders_;
    }
    events_.Notify();
  }
  bool CoversWholeFrame() const override { return true; }
  static void AddToRow(uint8_t* __restrict row, const uint8_t* __restrict ofX, uint8_t ofY) {
    for (uint32_t x = 0; x < Fendral::kDisplayWidth; ++x) row[x] = static_cast<uint8_t>(ofX[x] + ofY);
  }
  // The picture: every channel a function of the pixel, so that each bit of RGB565 is used:
  // red 7x + y, green 3x + 5y, blue 255 - x, all modulo 256. Drawn as a row's terms of x plus a
  // byte of y, so that the rows are byte-wise additions.
  static void Draw(ZqScreenFrame<Fendral>& frame) {
    constexpr uint32_t kWidth = Fendral::kDisplayWidth;
    constexpr size_t kPlane = size_t(kWidth) * Fendral::kDisplayHeight;
    alignas(64) uint8_t redOfX[kWidth];
    alignas(64) uint8_t greenOfX[kWidth];
    alignas(64) uint8_t blueOfX[kWidth];
    for (uint32_t x = 0; x < kWidth; ++x) {
      redOfX[x] = static_cast<uint8_t>(x * 7);
      greenOfX[x] = static_cast<uint8_t>(x * 3);
      blueOfX[x] = static_cast<uint8_t>(255 - x);
    }
    uint8_t* red = frame.pixels.data();
    uint8_t* green = red + kPlane;
    uint8_t* blue = green + kPlane;
    for (uint32_t y = 0; y < Fendral::kDisplayHeight; ++y) {
      const size_t row = size_t(y) * kWidth;
      const auto redOfY = static_cast<uint8_t>(y);
      const auto greenOfY = static_cast<uint8_t>(y * 5);
      AddToRow(red + row, redOfX, redOfY);
      AddToRow(green + row, greenOfX, greenOfY);
      AddToRow(blue + row, blueOfX, 0);
    }
  }

  int Inits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inits_;
  }
  int Renders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return renders_;
  }
  std::vector<std::pair<int, ZqHardwareEvent>> Buttons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buttons_;
  }
  void Close() {
    std::function<void()> close;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      close = close_;
    }
    close();
  }

 private:
  ZqTestEvents& events_;
  mutable std::mutex mutex_;
  ZqDisplayDevice* display_ = nullptr;
  BuzzerFunction buzzer_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  int inits_ = 0;
  int renders_ = 0;
  std::vector<std::pair<int, ZqHardwareEvent>> buttons_;
};

// The simulated card on its bus, connected to a quiet hardware controller whose screen records
// what reached it (the connection is up once SetupEvents has returned).
struct ZqConnectedSimulatedCard {
  ZqSimulatedCardOnBus rig;
  ZqTestEvents events;
  std::shared_ptr<FendralHardwareController> hardware = ZqQuietHardwareController();

  ZqConnectedSimulatedCard() {
    rig.Attach();
    hardware->SetupEvents(std::make_shared<ZqRecordingScreen>(events));
  }
};

// The picture as the display shows it: RGB565 high byte first decoded to planar RGB.
inline std::vector<uint8_t> DecodeRgb565BigEndian(const std::vector<uint8_t>& frame) {
  const size_t pixels = frame.size() / 2;
  std::vector<uint8_t> planes(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t value = static_cast<uint16_t>((frame[2 * i] << 8) | frame[2 * i + 1]);
    planes[i] = static_cast<uint8_t>((value >> 8) & 0xF8);
    planes[pixels + i] = static_cast<uint8_t>((value >> 3) & 0xFC);
    planes[2 * pixels + i] = static_cast<uint8_t>((value << 3) & 0xF8);
  }
  return planes;
}

// The screen's picture with the precision the display keeps.
inline std::vector<uint8_t> Quantised(const ZqScreenFrame<Fendral>& frame) {
  const size_t pixels = frame.pixels.size() / 3;
  std::vector<uint8_t> planes(frame.pixels.begin(), frame.pixels.end());
  for (size_t i = 0; i < pixels; ++i) {
    planes[i] &= 0xF8;
    planes[pixels + i] &= 0xFC;
    planes[2 * pixels + i] &= 0xF8;
  }
  return planes;
}
