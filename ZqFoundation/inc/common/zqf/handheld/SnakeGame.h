#pragma once

#include <zqf/handheld/BoardGrid.h>
#include <zqf/handheld/ZqViewController.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <utility>

// A snake on the board's cells: it moves at a steady speed, turns with two buttons, grows by four
// cells on food and ends on a wall or on itself.
template <typename Hardware>
class SnakeGame : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;
  using Cell = std::pair<int32_t, int32_t>;  // column, row

  // 0 up (row + 1), 1 right, 2 down, 3 left: clockwise.
  struct SnakeBody {
    int32_t direction = 0;
    float speed = 5.0f;  // cells per second
    float remainder = 0.0f;
    std::list<Cell> body;  // head first
    uint64_t pendingGrowth = 0;
    bool dead = false;

    // Moves by the whole cells that dt seconds make at the speed, carrying the rest.
    void Move(double dt, const BoardGrid& grid);
    bool HitsItself() const;
  };

  enum State : int32_t { Start = 0, Playing = 1, GameOverLocked = 2, GameOver = 3 };

  SnakeGame(unsigned long x0, unsigned long y0, unsigned long width, unsigned long height, unsigned long cellSize);
  ~SnakeGame() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;
  bool InterceptsAllEvents() const override { return true; }
  bool IsTemporary() const override { return false; }

  int32_t GetState() const { return state_; }
  const SnakeBody& Snake() const { return snake_; }
  Cell Food() const { return food_; }
  const BoardGrid& Grid() const { return grid_; }
  int32_t Score() const { return 10 * int32_t(snake_.body.size()) - 50; }

 private:
  void NewGame();
  void PlaceFood();
  void DrawBoard(Frame& frame, ZqDisplayDevice& display);
  void Redraw();

  int32_t state_ = Start;
  Cell food_{0, 0};
  BoardGrid grid_;
  SnakeBody snake_;
  std::chrono::steady_clock::time_point lastFrameTime_;
  std::function<void()> close_;
  std::function<void()> redraw_;
};
