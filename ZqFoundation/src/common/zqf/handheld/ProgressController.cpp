#include <zqf/handheld/ProgressController.h>

#include <zqf/image/ZqImgDrawing.h>

#include "ZqScreenDrawing.h"

#include <chrono>

template <typename Hardware>
ProgressController<Hardware>::ProgressController(std::string title, std::string messageText, std::string iconName)
    : message(std::move(messageText)), title_(std::move(title)), iconName_(std::move(iconName)) {
  icons_.max_load_factor(1.0f);
}

template <typename Hardware>
ProgressController<Hardware>::~ProgressController() = default;

template <typename Hardware>
void ProgressController<Hardware>::Init(ZqDisplayDevice& display, BuzzerFunction, std::function<void()> close,
                                        std::function<void()> redraw) {
  exit_ = std::move(close);
  redraw_ = std::move(redraw);
  if (!iconName_.empty()) icons_.insert_or_assign(iconName_, ZqDisplayDevice::LoadPng(iconName_));
  redrawTimeout_ =
      display.SetTimeout(std::chrono::milliseconds(200), true, [](ZqDisplayDevice& d) { d.TriggerRedraw(); });
}

template <typename Hardware>
void ProgressController<Hardware>::ExitView(ZqDisplayDevice& display) {
  if (redrawTimeout_ != -1) {
    display.CancelTimeout(redrawTimeout_);
    redrawTimeout_ = -1;
  }
  exit_ = {};
  redraw_ = {};
}

template <typename Hardware>
void ProgressController<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice& display) {
  using ZqScreenDrawing::kWhite;
  constexpr ScreenLayout layout = Hardware::screenLayout;
  const int32_t w = layout.screenWidth;
  const int32_t h = layout.screenHeight;
  if (display.SupportsBrightness() && display.GetBrightness() == ZqDisplayDevice::Brightness::Off) {
    display.SetBrightness(ZqDisplayDevice::Brightness::Full);
  }
  const int32_t titleWidth = int32_t(ZqImg::MeasureWidth(title_, 18));
  const int32_t titleHeight = int32_t(ZqImg::MeasureHeight(title_, 18));
  ZqImg::DrawText(frame.View(), {(w - titleWidth) / 2, layout.leftMargin + layout.headerHeight}, title_, kWhite, 18,
                  1.0f);
  if (!iconName_.empty()) {
    const ZqImg::DynamicImage& icon = icons_.at(iconName_);
    ZqImg::DrawImage(
        frame.View(),
        {(w - int32_t(icon.dimensions.width)) / 2, titleHeight + layout.headerHeight + 2 * layout.leftMargin},
        icon.View(), 1.0f);
  }
  phase_ += 3;
  const int32_t left = 20, top = h - 50, right = w - 20, bottom = h - 40;
  const int32_t inner = right - left - 4;
  ZqImg::DrawRectangleOutline(frame.View(), {left, top, right, bottom}, kWhite, 1.0f);
  if (progress >= 0) {
    const float fraction = static_cast<float>(progress * 0.01);
    const int32_t fill = static_cast<int32_t>(fraction * static_cast<float>(inner));
    ZqImg::DrawRectangle(frame.View(), {left + 2, top + 2, left + 2 + fill, bottom - 2}, kWhite, 1.0f);
  } else {
    const int32_t stripe = inner / 10 - 1;
    const int32_t shift = phase_ % stripe;
    ZqImg::DrawRectangle(frame.View(), {left + 2, top + 2, left + 2 + shift, bottom - 2}, kWhite, 1.0f);
    for (int32_t x = left + 4 + shift; x < right - 2;) {
      const int32_t width = x + stripe >= right - 2 ? right - 2 - x : stripe;
      ZqImg::DrawRectangle(frame.View(), {x, top + 2, x + width, bottom - 2}, kWhite, 1.0f);
      x += width + 2;
    }
  }
  const ZqImg::FontHeight small = static_cast<ZqImg::FontHeight>(layout.smallFontHeight);
  const int32_t messageWidth = int32_t(ZqImg::MeasureWidth(message, small));
  ZqImg::DrawText(frame.View(), {(w - messageWidth) / 2, h - 30}, message, kWhite, small, 1.0f);
}

template class ProgressController<uWDU>;
template class ProgressController<Fendral>;
