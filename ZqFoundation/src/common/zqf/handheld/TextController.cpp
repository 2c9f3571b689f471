#include <zqf/handheld/TextController.h>

#include <zqf/image/ZqImgDrawing.h>
#include <zqf/text/ZqStringUtils.h>

#include "ZqScreenDrawing.h"

using ZqScreenDrawing::kIsUwdu;

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

constexpr ZqImg::FontHeight kBodyFont = 13;

}  // namespace

template <typename Hardware>
TextController<Hardware>::TextController(const std::string& title, std::vector<std::string> headerSprites,
                                         const std::string& text)
    : title_(title), headerSprites_(std::move(headerSprites)), text_(text) {}

template <typename Hardware>
TextController<Hardware>::~TextController() = default;

template <typename Hardware>
void TextController<Hardware>::Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()> close,
                                    std::function<void()> redraw) {
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  ZqScreenDrawing::LoadSprites(sprites_, headerSprites_);
  ParseAllText();
}

template <typename Hardware>
void TextController<Hardware>::ParseAllText() {
  constexpr ScreenLayout layout = Hardware::screenLayout;
  const int32_t maxWidth = layout.screenWidth - layout.leftButtonColumnWidth - layout.rightButtonColumnWidth;
  lines_.clear();
  const std::vector<std::string> pieces = ZqStringUtils::Split(text_, '\n');
  if (pieces.size() >= 2) {
    lines_ = pieces;
    explicitLineBreaks_ = true;
  } else {
    explicitLineBreaks_ = false;
    std::string current;
    for (const std::string& word : ZqStringUtils::Split(text_, ' ')) {
      if (current.empty()) {
        current = word;
        continue;
      }
      std::string candidate = current + " " + word;
      if (int32_t(ZqImg::MeasureWidth(candidate, kBodyFont)) < maxWidth) {
        current = std::move(candidate);
      } else {
        lines_.push_back(std::move(current));
        current = word;
      }
    }
    if (!current.empty()) lines_.push_back(std::move(current));
  }
  const float lineHeight = float(ZqImg::MeasureHeight("DummyText", kBodyFont)) + float(layout.leftMargin);
  const float area = float(layout.screenHeight - layout.headerHeight - 2 * layout.leftMargin);
  visibleLineCount_ = static_cast<int32_t>(std::floor(area / lineHeight));
}

template <typename Hardware>
void TextController<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
void TextController<Hardware>::GoDownInMenu() {
  if (firstVisibleLine_ + visibleLineCount_ < int32_t(lines_.size())) {
    ++firstVisibleLine_;
    Redraw();
  }
}

template <typename Hardware>
void TextController<Hardware>::GoUpInMenu() {
  if (firstVisibleLine_ > 0) {
    --firstVisibleLine_;
    Redraw();
  }
}

template <typename Hardware>
void TextController<Hardware>::HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) {
  if (event != ZqHardwareEvent::Press) return;
  const int32_t index = static_cast<int32_t>(button);
  const int32_t up = kIsUwdu<Hardware> ? 0 : 1;
  const int32_t down = kIsUwdu<Hardware> ? 1 : 3;
  const int32_t back = kIsUwdu<Hardware> ? 2 : 0;
  if (index == up) GoUpInMenu();
  if (index == down) GoDownInMenu();
  if (index == back && close_) close_();
}

template <typename Hardware>
void TextController<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice&) {
  constexpr ScreenLayout layout = Hardware::screenLayout;
  ZqScreenDrawing::DrawHeader(frame.View(), layout, sprites_, headerSprites_, title_);
  if constexpr (kIsUwdu<Hardware>) {
    RenderUpDownIndicator(frame, layout, 35, 98, Side::Left, PositionIndicator::TrackAndDot);
  } else {
    RenderUpDownIndicator(frame, layout, 106, 218, Side::Right, PositionIndicator::ChevronsOnly);
  }
  RenderText(frame, layout);
  RenderBackButton(frame, layout, kIsUwdu<Hardware> ? 37 : 19);
}

template <typename Hardware>
void TextController<Hardware>::RenderUpDownIndicator(Frame& frame, const ScreenLayout& layout, int32_t upY,
                                                     int32_t downY, Side side, PositionIndicator indicator) {
  using ZqScreenDrawing::kWhite;
  const int32_t maxFirst = int32_t(lines_.size()) - visibleLineCount_;
  const int32_t cx =
      side == Side::Left ? layout.leftButtonColumnWidth / 2 : layout.screenWidth - layout.rightButtonColumnWidth / 2;
  const ZqImg::DynamicImage& up =
      sprites_.at(firstVisibleLine_ == 0 ? "Chevron_up_disabled_15x12" : "Chevron_up_15x12");
  const ZqImg::DynamicImage& down =
      sprites_.at(maxFirst < 0 || firstVisibleLine_ == maxFirst ? "Chevron_down_disabled_15x12" : "Chevron_down_15x12");
  ZqScreenDrawing::DrawCentred(frame.View(), up, cx, upY);
  ZqScreenDrawing::DrawCentred(frame.View(), down, cx, downY);
  if (indicator != PositionIndicator::TrackAndDot) return;
  const int32_t top = upY + layout.leftMargin + int32_t(up.dimensions.height) / 2;
  const int32_t bottom = downY - layout.leftMargin - int32_t(down.dimensions.height) / 2;
  ZqImg::DrawLine(frame.View(), {cx, top, cx, bottom}, kWhite);
  if (maxFirst > 0) {
    const float offset = float(bottom - top) * float(firstVisibleLine_) / float(maxFirst);
    ZqImg::DrawCircle(frame.View(), {cx, top + int32_t(offset)}, 2, kWhite);
  }
}

template <typename Hardware>
void TextController<Hardware>::RenderText(Frame& frame, const ScreenLayout& layout) {
  using ZqScreenDrawing::kWhite;
  const ZqImg::FontHeight font = static_cast<ZqImg::FontHeight>(layout.smallFontHeight);
  int32_t keyWidth = 0;
  for (const std::string& line : lines_) {
    const std::vector<std::string> pieces = ZqStringUtils::Split(line, ':');
    if (pieces.size() == 2) keyWidth = std::max(keyWidth, int32_t(ZqImg::MeasureWidth(pieces[0] + ":", font)));
  }
  const int32_t pitch = int32_t(ZqImg::MeasureHeight("DummyText", font)) + layout.leftMargin;
  int32_t y = layout.leftMargin + layout.headerHeight;
  const int32_t x = layout.leftButtonColumnWidth;
  for (size_t index = size_t(std::max(firstVisibleLine_, 0)); index < lines_.size(); ++index) {
    const std::string& line = lines_[index];
    const std::vector<std::string> pieces =
        explicitLineBreaks_ ? ZqStringUtils::Split(line, ':') : std::vector<std::string>{};
    if (pieces.size() == 2) {
      ZqImg::DrawText(frame.View(), {x, y}, pieces[0] + ":", kWhite, font, 1.0f);
      ZqImg::DrawText(frame.View(), {keyWidth + x + 2 * layout.leftMargin, y}, pieces[1], kWhite, font, 1.0f);
    } else {
      ZqImg::DrawText(frame.View(), {x, y}, line, kWhite, font, 1.0f);
    }
    y += pitch;
  }
}

template <typename Hardware>
void TextController<Hardware>::RenderBackButton(Frame& frame, const ScreenLayout& layout, int32_t y) {
  const ZqImg::DynamicImage& back = sprites_.at("Back_icon_16x16");
  ZqImg::DrawImage(frame.View(),
                   {layout.screenWidth - int32_t(back.dimensions.width) / 2 - layout.rightButtonColumnWidth / 2,
                    y - int32_t(back.dimensions.height) / 2},
                   back.View(), 1.0f);
}

template class TextController<uWDU>;
template class TextController<Fendral>;
