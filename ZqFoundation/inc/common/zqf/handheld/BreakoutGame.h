#pragma once

#include <zqf/handheld/BoardGrid.h>
#include <zqf/handheld/ZqViewController.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

// Breakout: a ball bounces between the walls, a paddle moved with two held buttons and six rows
// of bricks; each brick scores, a ball lost at the bottom ends the game.
template <typename Hardware>
class BreakoutGame : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;

  struct Rectangle {
    uint64_t left = 0;
    uint64_t top = 0;
    uint64_t right = 0;
    uint64_t bottom = 0;
  };
  struct Brick {
    int32_t column = 0;
    int32_t row = 0;  // counted upwards, as the grid's rows
    uint64_t width = 3;
    bool alive = true;
  };
  struct BrickWall {
    uint64_t rowCount = 6;
    std::vector<Brick> bricks;
    uint64_t destroyed = 0;
  };
  enum State : int32_t { Start = 0, Serve = 1, InPlay = 2, GameOverLocked = 3, GameOver = 4 };
  enum PaddleMotion : int32_t { Still = 0, Left = 1, Right = 2 };

  BreakoutGame(unsigned long x0, unsigned long y0, unsigned long width, unsigned long height, unsigned long cellSize);
  ~BreakoutGame() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;
  bool InterceptsAllEvents() const override { return true; }
  bool IsTemporary() const override { return false; }

  int32_t GetState() const { return state_; }
  const Rectangle& Ball() const { return ball_; }
  const Rectangle& Paddle() const { return paddle_; }
  int64_t Dx() const { return dx_; }
  int64_t Dy() const { return dy_; }
  const BrickWall& Bricks() const { return bricks_; }
  uint64_t Score() const { return 10 * bricks_.destroyed; }
  Rectangle BrickRectangle(const Brick& brick) const;
  // Moves the ball by up to `steps` steps; the first bounce ends the moves.
  void MoveBall(int64_t steps);

 private:
  void NewGame();
  bool Accepts(const Rectangle& candidate);
  void DrawBoard(Frame& frame, ZqDisplayDevice& display);
  void Redraw();

  int32_t state_ = Start;
  BoardGrid grid_;
  BrickWall bricks_;
  Rectangle paddle_;
  Rectangle board_;
  float paddleSpeed_ = 50.0f;
  float paddleRemainder_ = 0.0f;
  Rectangle ball_;
  int64_t dx_ = 1;
  int64_t dy_ = -1;
  bool ballHeld_ = true;
  bool ballLost_ = false;
  float ballSpeed_ = 50.0f;
  float ballRemainder_ = 0.5f;
  std::mt19937 serveEngine_;
  std::uniform_int_distribution<int> serveDistribution_{0, 1};
  std::chrono::steady_clock::time_point lastFrameTime_;
  std::function<void()> close_;
  std::function<void()> redraw_;
  int32_t paddleMotion_ = Still;
};
