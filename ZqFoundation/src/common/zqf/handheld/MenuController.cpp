#include <zqf/handheld/MenuController.h>

#include <zqf/image/ZqImgDrawing.h>

#include "ZqScreenDrawing.h"

using ZqScreenDrawing::kIsUwdu;

#include <algorithm>
#include <cassert>
#include <cmath>
#include <type_traits>

template <typename Hardware>
MenuController<Hardware>::MenuController(std::string_view title, std::vector<std::string> titleSprites, bool showBack,
                                         unsigned long selectedIndex)
    : title_(title), titleSprites_(std::move(titleSprites)), showBack_(showBack), selectedIndex_(selectedIndex) {}

template <typename Hardware>
MenuController<Hardware>::~MenuController() = default;

template <typename Hardware>
void MenuController<Hardware>::Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()> close,
                                    std::function<void()> redraw) {
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  if constexpr (kIsUwdu<Hardware>) {
    if (close_ && showBack_) selectedIndex_.fetch_add(1);
  }
  ZqScreenDrawing::LoadSprites(sprites_, titleSprites_);
  repopulate_ = true;
  Redraw();
}

template <typename Hardware>
bool MenuController<Hardware>::HasBackRow() const {
  return kIsUwdu<Hardware> && ShouldRenderBackButton();
}

template <typename Hardware>
void MenuController<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
void MenuController<Hardware>::UpdateMenu() {
  repopulate_ = true;
  Redraw();
}

template <typename Hardware>
void MenuController<Hardware>::AddSprite(std::string_view name) {
  ZqScreenDrawing::LoadSprite(sprites_, name);
}

template <typename Hardware>
void MenuController<Hardware>::GoDownInMenu(bool redraw) {
  if (mNumberOfMenuEntries > 0) {
    uint64_t index = selectedIndex_.fetch_add(1) + 1;
    if (index >= mNumberOfMenuEntries) {
      index = mNumberOfMenuEntries - 1;
      selectedIndex_.store(index);
    }
    if (index > scrollOffset_ + lastVisibleRow_) scrollOffset_ = index - lastVisibleRow_;
  }
  if (redraw) Redraw();
}

template <typename Hardware>
void MenuController<Hardware>::GoUpInMenu(bool redraw) {
  uint64_t index = selectedIndex_.load();
  if (index > 0) index = selectedIndex_.fetch_sub(1) - 1;
  if (index < scrollOffset_) scrollOffset_ = index;
  if (redraw) Redraw();
}

template <typename Hardware>
void MenuController<Hardware>::RunEntry(ZqDisplayDevice& display, uint64_t entry) {
  if (entry >= entries_.size()) return;  // no such row
  // The action may replace the rows: it runs on a copy.
  const std::function<void(ZqDisplayDevice&)> action = entries_[entry].action;
  action(display);
}

template <typename Hardware>
void MenuController<Hardware>::EnterMenuItem(ZqDisplayDevice& display, bool backRow) {
  const uint64_t index = selectedIndex_.load();
  if (!backRow) {
    RunEntry(display, index);
    return;
  }
  if (index == 0) {
    if (close_) close_();
  } else {
    RunEntry(display, index - 1);
  }
  std::weak_ptr<int> life = life_;
  display.SetTimeout(std::chrono::milliseconds(250), false, [this, life](ZqDisplayDevice&) {
    if (life.lock()) selectedIndex_.store(0);
  });
}

template <typename Hardware>
void MenuController<Hardware>::HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button,
                                           ZqHardwareEvent event) {
  if (event != ZqHardwareEvent::Press) return;
  const int32_t index = static_cast<int32_t>(button);
  if constexpr (kIsUwdu<Hardware>) {
    if (index == 0) GoUpInMenu(true);
    if (index == 1) GoDownInMenu(true);
    if (index == 2) EnterMenuItem(display, close_ ? showBack_ : false);
  } else {
    if (index == 0 && showBack_ && close_) close_();
    if (index == 1) GoUpInMenu(true);
    if (index == 2) EnterMenuItem(display, false);
    if (index == 3) GoDownInMenu(true);
  }
}

template <typename Hardware>
void MenuController<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice&) {
  if (repopulate_.exchange(false)) entries_ = PopulateMenu();
  mNumberOfMenuEntries = entries_.size() + (HasBackRow() ? 1 : 0);
  const uint32_t font = kIsUwdu<Hardware> ? 18 : 23;
  const int32_t rowHeight = int32_t(ZqImg::MeasureHeight("DummyText", font)) + (kIsUwdu<Hardware> ? 4 : 8);
  const float area = kIsUwdu<Hardware> ? 113.0f : 223.0f;
  lastVisibleRow_ = static_cast<uint64_t>(std::max(1.0f, std::floor(area / float(rowHeight)))) - 1;
  assert(mNumberOfMenuEntries != 0 && "mNumberOfMenuEntries != 0");
  if (mNumberOfMenuEntries == 0) return;
  // A list that shrank below the selection keeps the selection on its last row.
  if (selectedIndex_.load() >= mNumberOfMenuEntries) {
    selectedIndex_.store(mNumberOfMenuEntries - 1);
    const uint64_t lastScroll =
        mNumberOfMenuEntries > lastVisibleRow_ + 1 ? mNumberOfMenuEntries - 1 - lastVisibleRow_ : 0;
    scrollOffset_ = std::min(scrollOffset_, lastScroll);
  }
  ZqScreenDrawing::DrawHeader(frame.View(), Hardware::screenLayout, sprites_, titleSprites_, title_);
  if constexpr (kIsUwdu<Hardware>) {
    RenderMenu(frame);
  } else {
    const auto [y, x] = RenderTextualMenuSection(frame);
    RenderRightMenuControls(frame, y, x);
    RenderBackButton(frame);
  }
}

template <typename Hardware>
void MenuController<Hardware>::RenderMenu(Frame& frame) {
  RenderLeftMenuControls(frame);
  const auto [y, x] = RenderTextualMenuSection(frame);
  RenderRightMenuControls(frame, y, x);
}

template <typename Hardware>
std::pair<int32_t, int32_t> MenuController<Hardware>::RenderTextualMenuSection(Frame& frame) {
  using ZqScreenDrawing::kWhite;
  const uint32_t font = kIsUwdu<Hardware> ? 18 : 23;
  const int32_t rowHeight = int32_t(ZqImg::MeasureHeight("DummyText", font)) + (kIsUwdu<Hardware> ? 4 : 8);
  const ZqImg::DynamicImage& back = sprites_.at("Back_icon_16x16");
  const int32_t textX = int32_t(back.dimensions.width) + (kIsUwdu<Hardware> ? 21 : 23);
  const int32_t top = kIsUwdu<Hardware> ? 23 : 33;
  const int32_t textDrop = kIsUwdu<Hardware> ? 2 : 4;
  const uint64_t selected = selectedIndex_.load();
  int32_t y = top;
  int32_t framePosition = top;
  uint64_t row = 0;
  if (HasBackRow()) {
    if (scrollOffset_ == 0) {
      ZqImg::DrawImage(frame.View(), {19, top + rowHeight / 2 - int32_t(back.dimensions.height) / 2}, back.View(),
                       1.0f);
      ZqImg::DrawText(frame.View(), {textX, 25}, "Back", kWhite, font, 1.0f);
      y += rowHeight;
    }
    row = 1;
  }
  for (const MenuItem& entry : entries_) {
    if (row >= scrollOffset_) {
      ZqImg::DrawImage(frame.View(), {19, y + rowHeight / 2 - int32_t(entry.icon.dimensions.height) / 2},
                       entry.icon.View(), 1.0f);
      ZqImg::DrawText(frame.View(), {textX, y + textDrop}, entry.title, kWhite, font, 1.0f);
      if (row == selected) framePosition = y;
      y += rowHeight;
    }
    ++row;
  }
  if constexpr (kIsUwdu<Hardware>) {
    ZqImg::DrawRectangleOutline(frame.View(), {18, framePosition - 1, 140, framePosition + rowHeight}, kWhite, 1.0f);
    return {framePosition + rowHeight / 2, 140};
  } else {
    ZqImg::DrawRectangleOutline(frame.View(), {17, framePosition - 2, 280, framePosition + rowHeight}, kWhite, 1.0f);
    return {framePosition + rowHeight / 2, 280};
  }
}

template <typename Hardware>
void MenuController<Hardware>::RenderChevrons(Frame& frame, int32_t x, int32_t upY, int32_t downY) {
  const uint64_t selected = selectedIndex_.load();
  ZqScreenDrawing::DrawCentred(frame.View(),
                               sprites_.at(selected > 0 ? "Chevron_up_15x12" : "Chevron_up_disabled_15x12"), x, upY);
  ZqScreenDrawing::DrawCentred(
      frame.View(),
      sprites_.at(selected == mNumberOfMenuEntries - 1 ? "Chevron_down_disabled_15x12" : "Chevron_down_15x12"), x,
      downY);
}

template <typename Hardware>
void MenuController<Hardware>::RenderLeftMenuControls(Frame& frame) {
  if constexpr (kIsUwdu<Hardware>) {
    using ZqScreenDrawing::kWhite;
    RenderChevrons(frame, 9, 35, 98);
    const uint64_t selected = selectedIndex_.load();
    const int32_t top =
        int32_t(sprites_.at(selected > 0 ? "Chevron_up_15x12" : "Chevron_up_disabled_15x12").dimensions.height) / 2 +
        37;
    const int32_t bottom =
        96 -
        int32_t(sprites_.at(selected == mNumberOfMenuEntries - 1 ? "Chevron_down_disabled_15x12" : "Chevron_down_15x12")
                    .dimensions.height) /
            2;
    ZqImg::DrawLine(frame.View(), {9, top, 9, bottom}, kWhite);
    if (mNumberOfMenuEntries != 0) {
      const float step =
          mNumberOfMenuEntries > 1 ? float(selected) * float(bottom - top) / float(mNumberOfMenuEntries - 1) : 0.0f;
      ZqImg::DrawCircle(frame.View(), {9, top + int32_t(step)}, 2, kWhite);
    }
  }
}

template <typename Hardware>
void MenuController<Hardware>::RenderRightMenuControls(Frame& frame, int32_t y, int32_t x) {
  using ZqScreenDrawing::kWhite;
  const int32_t markerX = kIsUwdu<Hardware> ? 148 : 298;
  const int32_t markerY = kIsUwdu<Hardware> ? 34 : 161;
  const int32_t mid = kIsUwdu<Hardware> ? x + (markerX - x) / 2 : x + (markerX - x) / 3;
  ZqImg::DrawCircle(frame.View(), {markerX, markerY}, 3, kWhite);
  ZqImg::DrawLine(frame.View(), {x, y, mid, y}, kWhite);
  ZqImg::DrawLine(frame.View(), {mid, y, mid, markerY}, kWhite);
  ZqImg::DrawLine(frame.View(), {mid, markerY, markerX, markerY}, kWhite);
  if constexpr (!kIsUwdu<Hardware>) RenderChevrons(frame, 298, 106, 218);
}

template <typename Hardware>
void MenuController<Hardware>::RenderBackButton(Frame& frame) {
  if constexpr (!kIsUwdu<Hardware>) {
    if (ShouldRenderBackButton()) ZqScreenDrawing::DrawCentred(frame.View(), sprites_.at("Back_icon_16x16"), 301, 19);
  }
}

template class MenuController<uWDU>;
template class MenuController<Fendral>;
