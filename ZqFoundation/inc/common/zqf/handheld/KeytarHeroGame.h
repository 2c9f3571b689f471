#pragma once

#include <zqf/handheld/ZqViewController.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// A rhythm game: notes travel along four lanes, one at the height of each right-hand button, and
// are hit with the lane's button inside the zone near the right edge. Hits score and buzz; wrong
// presses and passed notes cost one of five lives; the notes speed up all the time.
template <typename Hardware>
class KeytarHeroGame : public ZqViewController<Hardware> {
 public:
  using Frame = ZqScreenFrame<Hardware>;
  using BuzzerFunction = typename ZqEmbeddedScreenController<Hardware>::BuzzerFunction;

  struct NoteCell {
    int32_t status = 0;  // 0 pending, 1 hit, 2 missed
    bool present = false;
  };
  using ChartRow = std::vector<NoteCell>;
  enum State : int32_t { Start = 0, Playing = 1, GameOver = 2 };
  static constexpr size_t kChartRows = 128;

  KeytarHeroGame(int32_t width, int32_t height);
  ~KeytarHeroGame() override;

  void Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
            std::function<void()> redraw) override;
  void HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button, ZqHardwareEvent event) override;
  void RenderFrame(Frame& frame, ZqDisplayDevice& display) override;
  bool InterceptsAllEvents() const override { return true; }
  bool IsTemporary() const override { return false; }

  int32_t GetState() const { return state_; }
  const std::vector<ChartRow>& Chart() const { return chart_; }
  const std::vector<int>& Lanes() const { return lanes_; }
  uint64_t Score() const { return score_; }
  uint64_t Lives() const { return lives_; }
  float ScrollPosition() const { return scroll_; }
  // The x position of chart row i, and whether the row is inside the hit zone.
  int32_t RowX(size_t row) const;
  bool InHitZone(size_t row) const;

 private:
  void NewGame();
  void NewChart();
  void LanePress(size_t lane);
  void LoseLife();
  void DrawBoard(Frame& frame, ZqDisplayDevice& display);
  void Redraw();

  int32_t state_ = Start;
  int32_t width_;
  int32_t height_;
  int32_t zoneLeft_;
  int32_t zoneRight_;
  std::vector<int> lanes_{19, 106, 164, 218};
  std::vector<ChartRow> chart_;
  float speed_ = 10.0f;
  float rowSpacing_;
  float scroll_ = 0.0f;
  uint64_t score_ = 0;
  uint64_t lives_ = 5;
  bool missFlash_ = false;
  std::function<void()> close_;
  std::function<void()> redraw_;
  BuzzerFunction buzzer_;
  std::chrono::steady_clock::time_point lastFrameTime_{};
};
