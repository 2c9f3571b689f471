#include <zqf/handheld/BreakoutGame.h>

#include <zqf/image/ZqImgDrawing.h>

#include "ZqGameDrawing.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr ZqImg::Color kPaddleColour{197, 74, 189};
constexpr ZqImg::Color kBrickColours[6] = {{192, 74, 203}, {229, 96, 89}, {237, 134, 55},
                                           {240, 149, 65}, {81, 176, 60}, {107, 104, 238}};
// However long a pause between frames, no frame moves the ball further than this.
constexpr int64_t kMaximumBallSteps = 100000;

ZqImg::Endpoints Corners(uint64_t left, uint64_t top, uint64_t right, uint64_t bottom) {
  return {int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

}  // namespace

template <typename Hardware>
BreakoutGame<Hardware>::BreakoutGame(unsigned long x0, unsigned long y0, unsigned long width, unsigned long height,
                                     unsigned long cellSize)
    : grid_(x0, y0, width, height, cellSize), serveEngine_(ZqGameEnvironment::Seed()) {
  NewGame();
  bricks_.bricks.clear();
  dx_ = 1;
  state_ = Start;
}

template <typename Hardware>
BreakoutGame<Hardware>::~BreakoutGame() = default;

template <typename Hardware>
void BreakoutGame<Hardware>::NewGame() {
  dx_ = 2 * serveDistribution_(serveEngine_) - 1;
  dy_ = -1;
  const uint64_t w = grid_.columns * grid_.cellSize;
  const uint64_t b = grid_.bottom;
  paddle_ = {w / 2 - 7, b - 3, w / 2 + 7, b};
  board_ = {grid_.x0, grid_.bottom - grid_.rows * grid_.cellSize, grid_.x0 + grid_.columns * grid_.cellSize,
            grid_.bottom};
  paddleSpeed_ = 50.0f;
  paddleRemainder_ = 0.0f;
  ball_ = {w / 2 - 1, b - 6, w / 2 + 1, b - 4};
  ballHeld_ = true;
  ballLost_ = false;
  ballSpeed_ = 50.0f;
  ballRemainder_ = 0.5f;
  bricks_ = BrickWall{};
  for (uint64_t i = 0; i < bricks_.rowCount; ++i) {
    for (uint64_t j = 0; j < grid_.columns / 3; ++j) {
      bricks_.bricks.push_back({int32_t(3 * j), int32_t(grid_.rows) - int32_t(i) - 2, 3, true});
    }
  }
  lastFrameTime_ = ZqGameEnvironment::Now();
}

template <typename Hardware>
void BreakoutGame<Hardware>::Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()> close,
                                  std::function<void()> redraw) {
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  Redraw();
}

template <typename Hardware>
void BreakoutGame<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
void BreakoutGame<Hardware>::HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) {
  const int32_t value = static_cast<int32_t>(button);
  const bool press = event == ZqHardwareEvent::Press;
  switch (state_) {
    case Start:
      if (!press) return;
      if (value == 0) {
        const std::function<void()> redraw = redraw_;
        close_();
        if (redraw) redraw();
        return;
      }
      NewGame();
      state_ = Serve;
      Redraw();
      return;
    case Serve:
    case InPlay:
      if (press) {
        if (value == 0) {
          paddleMotion_ = Right;
        } else if (value == 4) {
          paddleMotion_ = Left;
        } else if (value == 2 && state_ == Serve) {
          state_ = InPlay;
          ballHeld_ = false;
        } else {
          return;
        }
        Redraw();
      } else if (event == ZqHardwareEvent::Release) {
        if (value == 0 && paddleMotion_ == Right) paddleMotion_ = Still;
        if (value == 4 && paddleMotion_ == Left) paddleMotion_ = Still;
      }
      return;
    case GameOver:
      if (!press) return;
      state_ = Start;
      Redraw();
      return;
    default:
      return;
  }
}

template <typename Hardware>
typename BreakoutGame<Hardware>::Rectangle BreakoutGame<Hardware>::BrickRectangle(const Brick& brick) const {
  const uint64_t left = grid_.x0 + grid_.cellSize * uint64_t(brick.column);
  const uint64_t top = grid_.bottom - grid_.cellSize * uint64_t(brick.row);
  return {left, top, left + grid_.cellSize * brick.width, top + grid_.cellSize};
}

template <typename Hardware>
bool BreakoutGame<Hardware>::Accepts(const Rectangle& c) {
  const auto overlaps = [&c](const Rectangle& r) {
    return c.right >= r.left && r.right >= c.left && c.bottom >= r.top && r.bottom >= c.top;
  };
  if (overlaps(paddle_)) {
    if ((c.left < paddle_.left + 1 && dx_ == 1) || (c.right > paddle_.right - 1 && dx_ == -1)) dx_ = -dx_;
    dy_ = -dy_;
    return false;
  }
  for (Brick& brick : bricks_.bricks) {
    if (brick.alive && overlaps(BrickRectangle(brick))) {
      brick.alive = false;
      ++bricks_.destroyed;
      dy_ = -dy_;
      return false;
    }
  }
  if (c.left <= board_.left || c.right >= board_.right) {
    dx_ = -dx_;
    return false;
  }
  if (c.top <= board_.top) {
    dy_ = -dy_;
    return false;
  }
  if (c.bottom < grid_.bottom) return true;
  ballLost_ = true;
  return false;
}

template <typename Hardware>
void BreakoutGame<Hardware>::MoveBall(int64_t steps) {
  for (int64_t i = 0; i < std::min(steps, kMaximumBallSteps); ++i) {
    const Rectangle candidate{ball_.left + uint64_t(dx_), ball_.top + uint64_t(dy_), ball_.right + uint64_t(dx_),
                              ball_.bottom + uint64_t(dy_)};
    if (!Accepts(candidate)) return;
    ball_ = candidate;
  }
}

template <typename Hardware>
void BreakoutGame<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice& display) {
  const auto now = ZqGameEnvironment::Now();
  const double t = std::chrono::duration<double>(now - lastFrameTime_).count();
  switch (state_) {
    case Start: {
      ZqImg::DrawImage(frame.View(), {80, 56},
                       ZqGameDrawing::GetStartPicture(ZqGameDrawing::StartPicture::Breakout).View(), 1.0f);
      if (t > 0.5) {
        const float opacity = float(std::min(t - 0.5, 1.0));
        ZqImg::DrawText(frame.View(), {5, 110}, "^ Back", ZqGameDrawing::kTextWhite, 10, opacity);
        ZqImg::DrawText(frame.View(), {120, 110}, "Start ^", ZqGameDrawing::kTextWhite, 10, opacity);
        if (t < 1.5) Redraw();
      } else {
        Redraw();
      }
      return;
    }
    case Serve:
    case InPlay: {
      if (paddleMotion_ != Still) {
        const int64_t steps = ZqGameDrawing::WholeSteps(paddleSpeed_, t, paddleRemainder_, int64_t(board_.right));
        const int64_t direction = paddleMotion_ == Left ? -1 : 1;
        for (int64_t i = 0; i < steps; ++i) {
          const int64_t left = int64_t(paddle_.left) + direction;
          const int64_t right = int64_t(paddle_.right) + direction;
          if (left <= int64_t(board_.left) || right >= int64_t(board_.right)) break;
          paddle_.left = uint64_t(left);
          paddle_.right = uint64_t(right);
        }
        if (state_ == Serve) ball_ = {paddle_.left + 6, paddle_.top - 3, paddle_.right - 6, paddle_.top - 1};
      }
      if (ballLost_) {
        state_ = GameOverLocked;
      } else if (!ballHeld_) {
        MoveBall(ZqGameDrawing::WholeSteps(ballSpeed_, t, ballRemainder_, kMaximumBallSteps));
      }
      DrawBoard(frame, display);
      lastFrameTime_ = now;
      Redraw();
      return;
    }
    default: {
      if (t > 1.5) state_ = GameOver;
      Redraw();
      DrawBoard(frame, display);
      ZqImg::DrawText(frame.View(), {10, 30}, "Game Over", ZqGameDrawing::kTextWhite, 30, 1.0f);
      ZqImg::DrawText(frame.View(), {20, 70}, "Score: " + std::to_string(Score()), ZqGameDrawing::kTextGrey, 25, 1.0f);
      const float fade = float(std::clamp(t - 0.8, 0.0, 1.0));
      if (fade > 0.0f)
        ZqImg::DrawText(frame.View(), {20, 105}, "Press button to continue...", ZqGameDrawing::kTextGrey, 10, fade);
      return;
    }
  }
}

template <typename Hardware>
void BreakoutGame<Hardware>::DrawBoard(Frame& frame, ZqDisplayDevice& display) {
  ZqGameDrawing::DrawBoardBackground(frame.View(), display, grid_);
  ZqImg::DrawRectangle(frame.View(), Corners(paddle_.left, paddle_.top, paddle_.right, paddle_.bottom), kPaddleColour,
                       1.0f);
  ZqImg::DrawRectangle(frame.View(), Corners(ball_.left, ball_.top, ball_.right, ball_.bottom), kPaddleColour, 1.0f);
  const size_t n = bricks_.bricks.size();
  for (size_t k = 0; k < n; ++k) {
    const Brick& brick = bricks_.bricks[k];
    if (!brick.alive) continue;
    const ZqImg::Color colour = kBrickColours[std::min<size_t>(k * 6 / n, 5)];
    const ZqImg::Color dark{static_cast<unsigned char>(colour.red * 0.8),
                            static_cast<unsigned char>(colour.green * 0.8),
                            static_cast<unsigned char>(colour.blue * 0.8)};
    const Rectangle r = BrickRectangle(brick);
    ZqImg::DrawRectangle(frame.View(), Corners(r.left, r.top, r.right, r.bottom), dark, 1.0f);
    ZqImg::DrawRectangle(frame.View(), Corners(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1), colour, 1.0f);
  }
}

template class BreakoutGame<Fendral>;
