#include <zqf/handheld/SnakeGame.h>

#include <zqf/image/ZqImgDrawing.h>

#include "ZqGameDrawing.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

template <typename Hardware>
void SnakeGame<Hardware>::SnakeBody::Move(double dt, const BoardGrid& grid) {
  // However long the pause, no more moves than the board has cells: a snake going straight is
  // off the board by then.
  const int64_t steps = ZqGameDrawing::WholeSteps(speed, dt, remainder, int64_t(grid.columns * grid.rows + 1));
  for (int64_t i = 0; i < steps; ++i) {
    Cell next = body.front();
    switch (direction) {
      case 0:
        ++next.second;
        break;
      case 1:
        ++next.first;
        break;
      case 2:
        --next.second;
        break;
      case 3:
        --next.first;
        break;
      default:
        throw std::runtime_error("Invalid GridDirection");
    }
    if (next.second <= 0 || next.first < 0 || next.first >= int32_t(grid.columns) || next.second > int32_t(grid.rows)) {
      dead = true;
      return;
    }
    body.push_front(next);
    if (pendingGrowth > 0) {
      --pendingGrowth;
    } else {
      body.pop_back();
    }
  }
}

template <typename Hardware>
bool SnakeGame<Hardware>::SnakeBody::HitsItself() const {
  std::set<Cell> seen;
  for (const Cell& cell : body) {
    if (!seen.insert(cell).second) return true;
  }
  return false;
}

template <typename Hardware>
SnakeGame<Hardware>::SnakeGame(unsigned long x0, unsigned long y0, unsigned long width, unsigned long height,
                               unsigned long cellSize)
    : grid_(x0, y0, width, height, cellSize) {
  NewGame();
}

template <typename Hardware>
SnakeGame<Hardware>::~SnakeGame() = default;

template <typename Hardware>
void SnakeGame<Hardware>::NewGame() {
  snake_ = SnakeBody{};
  const Cell centre{int32_t(grid_.columns / 2), int32_t(grid_.rows / 2)};
  snake_.body.push_back(centre);
  lastFrameTime_ = ZqGameEnvironment::Now();
  food_ = centre;  // on the head: eaten at once
  snake_.pendingGrowth += 4;
  PlaceFood();
}

template <typename Hardware>
void SnakeGame<Hardware>::PlaceFood() {
  do {
    const auto column = int32_t(grid_.columnDistribution(grid_.engine));
    const auto row = int32_t(grid_.rowDistribution(grid_.engine));
    food_ = {column, row};
  } while (std::find(snake_.body.begin(), snake_.body.end(), food_) != snake_.body.end());
}

template <typename Hardware>
void SnakeGame<Hardware>::Init(ZqDisplayDevice&, BuzzerFunction, std::function<void()> close,
                               std::function<void()> redraw) {
  close_ = std::move(close);
  redraw_ = std::move(redraw);
  Redraw();
}

template <typename Hardware>
void SnakeGame<Hardware>::Redraw() {
  if (redraw_) redraw_();
}

template <typename Hardware>
void SnakeGame<Hardware>::HandleEvent(ZqDisplayDevice&, typename Hardware::Button button, ZqHardwareEvent event) {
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
      state_ = Playing;
      Redraw();
      return;
    case Playing:
      if (value == 0) snake_.direction = (snake_.direction + 1) % 4;
      if (value == 4) snake_.direction = (snake_.direction + 3) % 4;
      return;
    case GameOver:
      state_ = Start;
      Redraw();
      return;
    default:
      return;
  }
}

template <typename Hardware>
void SnakeGame<Hardware>::DrawBoard(Frame& frame, ZqDisplayDevice& display) {
  ZqGameDrawing::DrawBoardBackground(frame.View(), display, grid_);
  const bool red = snake_.dead || snake_.HitsItself();
  const ZqImg::Color outer = red ? ZqImg::Color{150, 0, 0} : ZqImg::Color{0, 150, 0};
  const ZqImg::Color inner = red ? ZqImg::Color{255, 0, 0} : ZqImg::Color{0, 255, 0};
  for (const Cell& cell : snake_.body) ZqGameDrawing::DrawCell(frame.View(), grid_, cell, outer, inner);
  ZqGameDrawing::DrawCell(frame.View(), grid_, food_, outer, inner);
}

template <typename Hardware>
void SnakeGame<Hardware>::RenderFrame(Frame& frame, ZqDisplayDevice& display) {
  const auto now = ZqGameEnvironment::Now();
  const double t = std::chrono::duration<double>(now - lastFrameTime_).count();
  switch (state_) {
    case Start:
      ZqGameDrawing::DrawStartScreen(frame.View(), display, ZqGameDrawing::StartPicture::Snake, t);
      return;
    case Playing:
      if (snake_.dead) {
        state_ = GameOverLocked;
      } else if (!snake_.HitsItself()) {
        snake_.Move(t, grid_);
        if (std::find(snake_.body.begin(), snake_.body.end(), food_) != snake_.body.end()) {
          snake_.pendingGrowth += 4;
          PlaceFood();
        }
      } else {
        state_ = GameOverLocked;
      }
      DrawBoard(frame, display);
      lastFrameTime_ = now;
      display.TriggerRedraw();
      return;
    default:
      if (t > 1.5) state_ = GameOver;
      display.TriggerRedraw();
      DrawBoard(frame, display);
      ZqGameDrawing::DrawGameOver(frame.View(), display, "Score: " + std::to_string(Score()),
                                  float(std::clamp(t - 0.8, 0.0, 1.0)));
      return;
  }
}

template class SnakeGame<Fendral>;
