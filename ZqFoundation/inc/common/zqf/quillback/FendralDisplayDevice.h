#pragma once

#include <zqf/handheld/ZqDisplayDevice.h>
#include <zqf/handheld/ZqEmbeddedScreenController.h>
#include <zqf/quillback/QuillApiTypes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class ZqQuillbackApi;
class ZqTimer;
class ZqWrappedDataBlock;

// The buzzer of the Fendral unit: the vibration strength and the patterns played at it.
struct FendralBuzzerController {
  // 0 off, 1 weak, 2 normal, 3 strong (HapticFeedbackController::HapticFeedbackState).
  enum class BuzzerStrength : int32_t {};

  // The card a connection plays on and the strength its patterns use.
  struct Binding {
    ZqQuillbackApi* card = nullptr;
    std::atomic<int32_t> strength{2};
  };

  // The pattern played for `pattern` at `strength`: 0 (Confirm) and 1 (Alert) become 26, 22, 18
  // and 41, 39, 38 at strengths 1 to 3; others are played as they are. Throws
  // std::runtime_error "Invalid conversion from Off, nothing to convert to" at strength 0, and
  // "Unhandled buzzer pattern conversion" ("BuzzerPatternForAlertStrength: Unhandled buzzer
  // pattern conversion" for pattern 1) at strengths above 3.
  static Fendral::BuzzerPattern MapPattern(Fendral::BuzzerPattern pattern, BuzzerStrength strength);
  // Plays the mapped pattern on the card at once; nothing at strength 0.
  static void Play(Binding& binding, Fendral::BuzzerPattern pattern);
};

// Where the work of one connection to the card runs: its serial work queue, until the
// connection closes it. Work posted after that, and work still queued then, does nothing.
// Shared by the connection, its display device and their callbacks; any thread.
class FendralWorkGate {
 public:
  explicit FendralWorkGate(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
  // False once closed.
  bool Post(std::function<void()> work);
  // Waits for nothing; the queue's owner ends the queue afterwards.
  void Close();
  bool IsOpen() const { return open_; }

 private:
  // Recursive: a queue that runs work at once (benchmarks) may post from within it.
  std::recursive_mutex mutex_;
  std::function<void(std::function<void()>)> post_;
  std::atomic<bool> open_{true};
};

// Converts planar 8-bit red, green and blue into RGB565 pixels, high byte first: `count`
// pixels into 2 x `count` bytes.
void ZqConvertToRgb565BigEndian(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t* out,
                                size_t count);

// The screens' view of the Fendral unit's 320x240 colour display, buttons, buzzer and timers,
// inside one connection to the main controller card. Redraws, button events and timeouts run on
// the connection's work queue, one at a time; a redraw renders the screen controller's frame (on
// black, unless the screen covers the whole frame) and writes it to the card as RGB565 (153,600
// bytes). A timeout or queued redraw whose screen
// controller or connection has gone does nothing.
class FendralDisplayDevice : public ZqDisplayDevice {
 public:
  static constexpr size_t kFrameBytes = size_t(Fendral::kDisplayWidth) * Fendral::kDisplayHeight * 2;

  FendralDisplayDevice(ZqQuillbackApi& card, std::shared_ptr<FendralWorkGate> queue,
                       FendralBuzzerController::Binding& buzzer);
  // Drops the screen controller and every timeout (their callbacks no longer fire).
  ~FendralDisplayDevice() override;

  uint32_t GetWidth() const override { return Fendral::kDisplayWidth; }
  uint32_t GetHeight() const override { return Fendral::kDisplayHeight; }
  void TriggerRedraw() override;
  int32_t SetTimeout(std::chrono::milliseconds delay, bool repeat,
                     std::function<void(ZqDisplayDevice&)> function) override;
  bool CancelTimeout(int32_t id) override;
  bool SupportsBrightness() const override { return true; }
  // Off, Dim and Full set the card's brightness 0, 1 and 15; other values throw
  // "DisplayDeviceBrightnessToQuillback: Unhandled case in switch".
  void SetBrightness(Brightness brightness) override;
  // 0 is Off, 1 to 7 Dim, 8 to 15 Full.
  Brightness GetBrightness() override;

  // Installs the root screen controller and calls its Init.
  void SetScreenController(std::shared_ptr<ZqEmbeddedScreenController<Fendral>> controller);
  // Hands a card button event to the screen controller: card buttons 1 to 5 are buttons 0 to 4,
  // state 2 a press and 1 a release.
  void HandleButtonEvent(QuillApiType::ButtonIndex index, QuillApiType::ButtonState state);

 private:
  struct Life {};
  void Redraw();
  std::shared_ptr<ZqEmbeddedScreenController<Fendral>> Controller() const;

  ZqQuillbackApi& card_;
  std::shared_ptr<FendralWorkGate> queue_;
  std::mutex timeoutMutex_;
  std::unordered_map<int32_t, std::unique_ptr<ZqTimer>> timeouts_;
  FendralBuzzerController::Binding& buzzer_;
  mutable std::mutex controllerMutex_;
  std::shared_ptr<ZqEmbeddedScreenController<Fendral>> controller_;
  std::atomic<bool> redrawPending_{false};
  std::unique_ptr<ZqScreenFrame<Fendral>> image_;  // drawn into by every redraw
  std::vector<uint8_t> frame_;
  std::shared_ptr<ZqWrappedDataBlock> frameBlock_;  // frame_'s bytes, as every redraw hands them on
  // Held weakly by every callback that outlives a call.
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
};
