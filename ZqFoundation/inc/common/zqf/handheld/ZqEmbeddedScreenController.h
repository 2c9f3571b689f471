#pragma once

#include <zqf/handheld/ZqDisplayDevice.h>
#include <zqf/image/ZqImgTypes.h>
#include <zqf/platform/ZqHardwareController.h>

#include <cstdint>
#include <functional>

// A button transition of the unit: 0 press, 1 release.
enum class ZqHardwareEvent : int32_t { Press = 0, Release = 1 };

// The frame a screen of the hardware draws: the display's size, three 8-bit colour planes (red,
// green, blue), all zero (black) when made.
template <typename Hardware>
using ZqScreenFrame = ZqImg::Image<Hardware::kDisplayWidth, Hardware::kDisplayHeight, ZqImg::ColorChannels::RGB>;

// The base of every screen controller of a handheld unit. The display device calls Init once
// when it installs the screen, then HandleEvent for button events and RenderFrame for redraws,
// all on its work queue.
template <typename Hardware>
class ZqEmbeddedScreenController {
 public:
  using BuzzerFunction = std::function<void(typename Hardware::BuzzerPattern)>;

  virtual ~ZqEmbeddedScreenController() = default;
  // The display, a function that plays a buzzer pattern, one that closes this screen and one
  // that asks for a redraw.
  virtual void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
                    std::function<void()> redraw) = 0;
  // Called when the screen leaves the display; nothing unless overridden.
  virtual void Teardown(ZqDisplayDevice&) {}
  virtual void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) = 0;
  // Draws the whole frame.
  virtual void RenderFrame(ZqScreenFrame<Hardware>& frame, ZqDisplayDevice& display) = 0;
  // True: RenderFrame sets every pixel of every channel, so a display need not clear the frame
  // before it (it may then hold the previous frame). False unless overridden.
  virtual bool CoversWholeFrame() const { return false; }
  // True: the screen takes every button event itself.
  virtual bool InterceptsAllEvents() const { return false; }
  virtual bool IsTemporary() const { return false; }
};
