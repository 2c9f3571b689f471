#pragma once

#include <zqf/image/ZqImgTypes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The small colour display of a handheld unit as its screens see it: its size, redraws, display
// timeouts and brightness; and the loading of the pictures the screens show (no picture is
// cached: every load reads and decodes anew, on any thread). The redraw and timeout operations
// belong to the display's work queue, where the screen code runs.
class ZqDisplayDevice {
 public:
  enum class Brightness : int32_t { Off = 0, Dim = 1, Full = 2 };

  virtual ~ZqDisplayDevice() = default;
  // The frame size in pixels.
  virtual uint32_t GetWidth() const = 0;
  virtual uint32_t GetHeight() const = 0;
  // Asks for one frame and returns at once: the display's work queue draws it later through the
  // screen controller's RenderFrame. Requests made before that drawing starts cost nothing.
  virtual void TriggerRedraw() = 0;
  // After `delay` (and with `repeat` every `delay` after that) `function` runs on the display's
  // work queue with this display. Returns the timeout's id; -1 never names a timeout.
  virtual int32_t SetTimeout(std::chrono::milliseconds delay, bool repeat,
                             std::function<void(ZqDisplayDevice&)> function) = 0;
  // Stops and removes the timeout; false for ids that name none (-1 among them).
  virtual bool CancelTimeout(int32_t id) = 0;
  virtual bool SupportsBrightness() const = 0;
  virtual void SetBrightness(Brightness brightness) = 0;
  virtual Brightness GetBrightness() = 0;

  // The picture "<name>.png" of the folder "RecorderUnit_gfx" in the platform's resources, with
  // 4 channels (RGBA). A missing or unreadable file fails with the file layer's open failure;
  // an empty file or one that is no PNG with std::runtime_error "ZqDisplayDevice::LoadPng Failed
  // to load a png called '<name>'"; a damaged PNG with the decoder's error.
  static ZqImg::DynamicImage LoadPng(std::string_view name);
  // The PNG picture held in the caller's bytes, which need to live only during the call.
  // Throws std::runtime_error "ZqDisplayDevice::LoadPng Failed to decode a png of <size> bytes"
  // for bytes that are no PNG, and the decoder's error for a damaged one.
  static ZqImg::DynamicImage LoadPng(const uint8_t* data, size_t size);
};
