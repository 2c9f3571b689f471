// Seeded runs: the chart follows from libstdc++'s uniform_int_distribution over std::mt19937;
// another standard library draws another chart.
#include <zqf/handheld/KeytarHeroGame.h>
#include <zqf/handheld/ZqGameEnvironment.h>

#include "handheld/ZqGamePictureCheck.h"
#include "handheld/ZqScreenTestSupport.h"

namespace {

using std::chrono::milliseconds;
using Keytar = KeytarHeroGame<Fendral>;

// The game driven frame by frame on a clock of its own; frames are drawn into one image.
struct KeytarHeroGameTest : ::testing::Test {
  ZqTestDisplayDevice<Fendral> display;
  std::chrono::steady_clock::time_point now{};
  ZqScopedGameEnvironment environment{11, [this] { return now; }};
  std::shared_ptr<Keytar> game = std::make_shared<Keytar>(320, 240);
  ZqScreenFrame<Fendral> frame;
  std::vector<int> patterns;
  int closes = 0;

  KeytarHeroGameTest() {
    game->Init(
        display, [this](Fendral::BuzzerPattern p) { patterns.push_back(int(p)); }, [this] { ++closes; }, [] {});
  }
  void Render(milliseconds step) {
    now += step;
    frame = {};
    game->RenderFrame(frame, display);
  }
  void Press(int button) { game->HandleEvent(display, Fendral::Button{button}, ZqHardwareEvent::Press); }
  // The first row with a note that is in the zone now, and its lane.
  std::optional<std::pair<size_t, size_t>> NoteInZone() const {
    for (size_t i = 0; i < game->Chart().size(); ++i) {
      if (!game->InHitZone(i)) continue;
      for (size_t lane = 0; lane < 4; ++lane) {
        if (game->Chart()[i][lane].present && game->Chart()[i][lane].status == 0) return std::make_pair(i, lane);
      }
    }
    return std::nullopt;
  }
};

TEST_F(KeytarHeroGameTest, ScoresHitsOnTheLanesAndLosesLivesOnMisses) {
  Render(milliseconds(0));
  ExpectMatchesGolden(frame, "keytar_fendral_start");
  Press(1);
  ASSERT_EQ(game->GetState(), Keytar::Playing);
  ASSERT_EQ(game->Chart().size(), 128u);
  size_t notes = 0;
  for (const auto& row : game->Chart()) {
    ASSERT_EQ(row.size(), 4u);
    for (const auto& cell : row) notes += cell.present ? 1 : 0;
  }
  EXPECT_GT(notes, 20u);
  EXPECT_LT(notes, 90u);

  // Hit the first note that reaches the zone, twice.
  std::optional<std::pair<size_t, size_t>> note;
  for (int i = 0; i < 2000 && !(note = NoteInZone()); ++i) Render(milliseconds(20));
  ASSERT_TRUE(note);
  EXPECT_GT(now.time_since_epoch(), std::chrono::seconds(10)) << "the notes need a while to reach the zone";
  Press(int(note->second));
  EXPECT_EQ(game->Score(), 1u);
  EXPECT_EQ(game->Chart()[note->first][note->second].status, 1);
  Press(int(note->second));
  EXPECT_EQ(game->Score(), 1u) << "one note scores once";
  EXPECT_EQ(game->Lives(), 5u) << "and costs nothing the second time";
  EXPECT_EQ(patterns, std::vector<int>{0});
  Render(milliseconds(20));
  ExpectMatchesGolden(frame, "keytar_fendral_playing");
  const int x = game->RowX(note->first);
  const int y = game->Lanes()[note->second];
  EXPECT_EQ(FindColourBox(frame, {0, 255, 0}, {0, 0, 319, 239}), Box(x - 12, y - 12, x + 12, y + 12))
      << "the hit note where the run predicts it";

  // Let the next notes pass: each costs a life, turns red and flashes the screen.
  const uint64_t score = game->Score();
  while (game->GetState() == Keytar::Playing && game->Lives() == 5) Render(milliseconds(20));
  EXPECT_EQ(game->Lives(), 4u);
  EXPECT_EQ(patterns.back(), 1);
  Render(milliseconds(20));
  EXPECT_TRUE(IsColour(PixelAt<Fendral>(frame, 5, 60), 140, 0, 0)) << "the red flash in the next frame";
  Render(milliseconds(20));
  EXPECT_TRUE(IsColour(PixelAt<Fendral>(frame, 5, 60), 22, 22, 22)) << "for one frame";
  bool missedShown = false;
  for (const auto& row : game->Chart()) {
    for (const auto& cell : row) missedShown = missedShown || cell.status == 2;
  }
  EXPECT_TRUE(missedShown);
  EXPECT_EQ(game->Score(), score);

  // Wrong presses take the rest; the last ends the game at once.
  while (game->GetState() == Keytar::Playing) {
    std::optional<size_t> freeLane;
    for (size_t lane = 0; lane < 4 && !freeLane; ++lane) {
      bool busy = false;
      for (size_t i = 0; i < game->Chart().size(); ++i)
        busy = busy || (game->InHitZone(i) && game->Chart()[i][lane].present);
      if (!busy) freeLane = lane;
    }
    ASSERT_TRUE(freeLane);
    const uint64_t lives = game->Lives();
    Press(int(*freeLane));
    EXPECT_LT(game->Lives(), lives);
  }
  EXPECT_EQ(game->Lives(), 0u);
  EXPECT_EQ(game->GetState(), Keytar::GameOver);
  Render(milliseconds(0));
  ExpectMatchesGolden(frame, "keytar_fendral_game_over");
  now += milliseconds(500);
  Press(1);
  EXPECT_EQ(game->GetState(), Keytar::GameOver) << "ignored within a second";
  now += milliseconds(600);
  Press(1);
  EXPECT_EQ(game->GetState(), Keytar::Start);
  Press(0);
  EXPECT_EQ(closes, 1);
}

// A frame after a very long pause moves the notes off the screen without overflowing anything.
TEST_F(KeytarHeroGameTest, AVeryLongPauseKeepsPositionsBounded) {
  Press(1);
  Render(milliseconds(20));
  for (int i = 0; i < 5; ++i) Render(std::chrono::hours(24 * 365));
  EXPECT_TRUE(std::isfinite(game->ScrollPosition()));
  for (size_t i = 0; i < game->Chart().size(); ++i) EXPECT_GT(game->RowX(i), 320) << i;
  EXPECT_EQ(game->GetState(), Keytar::Playing);
  Press(4);
  EXPECT_EQ(game->GetState(), Keytar::Start);
}

}  // namespace
