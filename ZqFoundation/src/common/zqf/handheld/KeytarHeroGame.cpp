#include <zqf/handheld/KeytarHeroGame.h>

#include <zqf/handheld/ZqGameEnvironment.h>
#include <zqf/image/ZqImgDrawing.h>

#include "ZqGameDrawing.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

// A frame after a longer pause moves the notes as this long a frame would; the speed grows by
// the same.
constexpr double kLongestFrameSeconds = 60.0;

}  // namespace

template <typename Hardware>
KeytarHeroGame<Hardware>::KeytarHeroGame(int32_t width, int32_t height)
    : width_(width),
      height_(height),
      zoneLeft_(int32_t(float(width) * 0.8f)),
      zoneRight_(int32_t(float(width) * 0.9f)),
      rowSpacing_(float(width) * 0.08f) {}

template <typename Hardware>
KeytarHeroGame<Hardware>::~KeytarHeroGame() = default;

template <typename Hardware>
void KeytarHeroGame<Hardware>::Init(ZqDisplayDevice&, BuzzerFunction buzzer, std::function<void()> close,
                                    std::function<void()> redraw) {
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  buzzer_ = std::move(buzzer);
  Redraw();
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
int32_t KeytarHeroGame<Hardware>::RowX(size_t row) const {
  const double x = -std::trunc(double(row) * double(rowSpacing_) - double(scroll_));
  // Far off either side the position is held at the edge of what an int keeps.
  return int32_t(std::clamp(x, -1e9, 1e9));
}

template <typename Hardware>
bool KeytarHeroGame<Hardware>::InHitZone(size_t row) const {
  const float x = float(RowX(row));
  return x + rowSpacing_ / 2 > float(zoneLeft_) && x - rowSpacing_ / 2 < float(zoneRight_);
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::NewChart() {
  std::mt19937 engine(ZqGameEnvironment::Seed());
  std::uniform_int_distribution<int> distribution(1, 10);
  chart_.assign(kChartRows, ChartRow(lanes_.size()));
  for (ChartRow& row : chart_) {
    for (NoteCell& cell : row) cell.present = distribution(engine) == 10;
  }
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::NewGame() {
  score_ = 0;
  lives_ = 5;
  scroll_ = 0.0f;
  speed_ = 10.0f;
  NewChart();
  missFlash_ = false;
  state_ = Playing;
  lastFrameTime_ = ZqGameEnvironment::Now();
  Redraw();
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::LoseLife() {
  if (lives_ == 0) return;
  missFlash_ = true;
  --lives_;
  buzzer_(typename Hardware::BuzzerPattern{1});
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::LanePress(size_t lane) {
  bool onNote = false;
  for (size_t i = 0; i < chart_.size(); ++i) {
    if (!InHitZone(i) || !chart_[i][lane].present) continue;
    onNote = true;
    if (chart_[i][lane].status == 0) {
      chart_[i][lane].status = 1;
      ++score_;
      buzzer_(typename Hardware::BuzzerPattern{0});
    }
  }
  if (onNote) return;
  LoseLife();
  if (lives_ == 0) {
    state_ = GameOver;
    Redraw();
  }
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) {
  if (event != ZqHardwareEvent::Press) return;
  const int32_t value = static_cast<int32_t>(button);
  switch (state_) {
    case Start:
      if (value == 0) {
        const std::function<void()> redraw = redraw_;
        close_();
        if (redraw) redraw();
        return;
      }
      NewGame();
      return;
    case Playing:
      if (value >= 0 && value < int32_t(lanes_.size())) {
        LanePress(size_t(value));
        Redraw();
      } else if (value == 4) {
        state_ = Start;
        Redraw();
      }
      return;
    case GameOver:
      if (ZqGameEnvironment::Now() - lastFrameTime_ < std::chrono::nanoseconds(1000000001)) return;
      state_ = Start;
      Redraw();
      return;
    default:
      return;
  }
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::DrawBoard(Frame& frame, ZqDisplayDevice& display) {
  const int32_t width = int32_t(display.GetWidth());
  const int32_t height = int32_t(display.GetHeight());
  const bool flash = std::exchange(missFlash_, false);
  ZqImg::DrawRectangle(frame.View(), {0, 0, width, height}, flash ? ZqImg::Color{140, 0, 0} : ZqImg::Color{22, 22, 22},
                       1.0f);
  for (int lane : lanes_) ZqImg::DrawLine(frame.View(), {0, lane, width, lane}, {220, 220, 220});
  ZqImg::DrawRectangle(frame.View(), {zoneLeft_, 0, zoneRight_, height}, {255, 255, 255}, 0.2f);
  const float half = rowSpacing_ / 2;
  for (size_t i = 0; i < chart_.size(); ++i) {
    const int32_t x = RowX(i);
    if (float(x) < -half || float(x) > float(width_) + half) continue;
    for (size_t j = 0; j < lanes_.size() && j < chart_[i].size(); ++j) {
      NoteCell& cell = chart_[i][j];
      if (!cell.present) continue;
      if (float(x) - half > float(zoneRight_) && cell.status == 0) {
        cell.status = 2;
        LoseLife();
      }
      const ZqImg::Color colour = cell.status == 1   ? ZqImg::Color{0, 255, 0}
                                  : cell.status == 2 ? ZqImg::Color{255, 0, 0}
                                                     : ZqImg::Color{255, 255, 255};
      ZqImg::DrawCircle(frame.View(), {x, lanes_[j]}, int32_t(half), colour);
    }
  }
  for (uint64_t i = 0; i < lives_; ++i) {
    ZqImg::DrawCircle(frame.View(), {width_ - 7 - 7 * int32_t(i), 3}, 3, {200, 0, 0});
  }
  ZqImg::DrawText(frame.View(), {0, 0}, "Score: " + std::to_string(score_), ZqGameDrawing::kTextGrey, 20, 1.0f);
}

template <typename Hardware>
void KeytarHeroGame<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice& display) {
  switch (state_) {
    case Start:
      ZqImg::DrawImage(frame.View(), {0, 0},
                       ZqGameDrawing::GetStartPicture(ZqGameDrawing::StartPicture::KeytarHero).View(), 1.0f);
      ZqImg::DrawText(frame.View(), {260, 15}, "Back >", {20, 20, 20}, 18, 0.8f);
      ZqImg::DrawText(frame.View(), {260, 160}, "Start >", {20, 20, 20}, 18, 0.8f);
      return;
    case Playing: {
      const auto now = ZqGameEnvironment::Now();
      const double dt =
          std::clamp(std::chrono::duration<double>(now - lastFrameTime_).count(), 0.0, kLongestFrameSeconds);
      DrawBoard(frame, display);
      if (lives_ == 0) {
        state_ = GameOver;
        Redraw();
        return;
      }
      Redraw();
      // Past the last row's way off the screen nothing changes any more.
      const float farthest = float(kChartRows) * rowSpacing_ + float(width_) + rowSpacing_;
      scroll_ = std::min(scroll_ + float(dt) * speed_, farthest);
      speed_ *= float(1.0 + 0.05 * dt);
      lastFrameTime_ = now;
      return;
    }
    default:
      DrawBoard(frame, display);
      ZqGameDrawing::DrawGameOver(frame.View(), display, "Score: " + std::to_string(score_), 0.8f);
      return;
  }
}

template class KeytarHeroGame<Fendral>;
