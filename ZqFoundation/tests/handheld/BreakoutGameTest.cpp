// Seeded runs: the serve direction follows from libstdc++'s uniform_int_distribution over
// std::mt19937; another standard library may serve the other way.
#include <zqf/handheld/BreakoutGame.h>
#include <zqf/handheld/ZqGameEnvironment.h>

#include "handheld/ZqGamePictureCheck.h"
#include "handheld/ZqScreenTestSupport.h"

namespace {

using std::chrono::milliseconds;
using Breakout = BreakoutGame<Fendral>;

// The game driven frame by frame on a clock of its own; frames are drawn into one image.
struct BreakoutGameTest : ::testing::Test {
  ZqTestDisplayDevice<Fendral> display;
  std::chrono::steady_clock::time_point now{};
  // Declared before the game, so the seed and the clock are in place when the game is built and
  // outlast it. The lambda reads the member at each call, so changing it moves the game's time.
  ZqScopedGameEnvironment environment{3, [this] { return now; }};
  std::shared_ptr<Breakout> game = std::make_shared<Breakout>(0, 0, 320, 240, 10);
  ZqScreenFrame<Fendral> frame;
  int closes = 0;
  int redraws = 0;

  BreakoutGameTest() {
    game->Init(
        display, [](Fendral::BuzzerPattern) {}, [this] { ++closes; }, [this] { ++redraws; });
  }
  // The clock moves before the frame is drawn, so the frame sees the whole step. The image is
  // emptied first, so nothing of the frame before can show up in a golden.
  void Render(milliseconds step) {
    now += step;
    frame = {};
    game->RenderFrame(frame, display);
  }
  void Send(int button, ZqHardwareEvent event) { game->HandleEvent(display, Fendral::Button{button}, event); }
  void Start() {
    Render(milliseconds(0));
    Send(1, ZqHardwareEvent::Press);
    ASSERT_EQ(game->GetState(), Breakout::Serve);
  }
};

TEST_F(BreakoutGameTest, ThePaddleCarriesTheServedBallAndStopsInsideTheBoard) {
  Start();
  // The paddle is 14 pixels wide around x 160, the middle of the board. The ball sits 159 - 153 =
  // 6 pixels in from its left edge, and this offset must hold while it is carried.
  EXPECT_EQ(game->Paddle().left, 153u);
  EXPECT_EQ(game->Paddle().right, 167u);
  EXPECT_EQ(game->Ball().left, 159u);
  EXPECT_EQ(game->Ball().top, 234u);
  EXPECT_EQ(game->Bricks().bricks.size(), 60u);
  Render(milliseconds(20));
  ExpectMatchesGolden(frame, "breakout_fendral_serve");
  Send(4, ZqHardwareEvent::Press);
  Send(0, ZqHardwareEvent::Release);  // not the moving button: the paddle goes on
  // 50 frames of 20 ms make one second, so the paddle goes from 153 to 103 and the ball to 103 + 6
  // = 109.
  for (int i = 0; i < 50; ++i) Render(milliseconds(20));
  EXPECT_EQ(game->Paddle().left, 103u) << "50 pixels in one second";
  EXPECT_EQ(game->Ball().left, 109u) << "the ball rides on the paddle";
  // Button 4 is still held. At 50 pixels a second this pause is worth 3000 pixels, so only the
  // stop at the margin keeps the paddle on the board.
  Render(milliseconds(60000));  // a long pause
  EXPECT_EQ(game->Paddle().left, 1u);
  Send(4, ZqHardwareEvent::Release);
  Send(0, ZqHardwareEvent::Press);
  Render(milliseconds(60000));
  EXPECT_EQ(game->Paddle().right, 319u);
  Send(0, ZqHardwareEvent::Release);
}

TEST_F(BreakoutGameTest, ServesBouncesClearsBricksAndEndsWhenTheBallIsLost) {
  Start();
  Send(2, ZqHardwareEvent::Press);
  ASSERT_EQ(game->GetState(), Breakout::InPlay);
  // The side comes from the random draw, so the next position is worked out from it: 165 or 153
  // after six steps.
  const int64_t servedDx = game->Dx();
  EXPECT_TRUE(servedDx == 1 || servedDx == -1);
  EXPECT_EQ(game->Dy(), -1);
  Render(milliseconds(100));
  EXPECT_EQ(game->Ball().left, uint64_t(159 + 6 * servedDx)) << "45 degrees, 5.5 steps rounded up in 0.1 s";
  EXPECT_EQ(game->Ball().top, 228u);
  bool middleShown = false;
  // The cap of 20000 frames, 400 s of game time, ends the loop if the ball is never lost; the
  // state check after it then fails.
  for (int i = 0; i < 20000 && game->GetState() == Breakout::InPlay; ++i) {
    const uint64_t before = game->Bricks().destroyed;
    // A player who follows the ball for the first bricks, then lets it go.
    const bool follow = game->Bricks().destroyed < 3;
    const uint64_t ball = game->Ball().left + 1;
    const uint64_t paddle = game->Paddle().left + 7;
    // Both buttons are let go before each decision, so at most one is down during a frame.
    Send(0, ZqHardwareEvent::Release);
    Send(4, ZqHardwareEvent::Release);
    // The middles are compared with 2 pixels of play: a ball at 100 moves a paddle at 103 but not
    // one at 102. The 2 is added on one side because subtracting from these unsigned values could
    // wrap below zero.
    if (follow && ball + 2 < paddle) Send(4, ZqHardwareEvent::Press);
    if (follow && ball > paddle + 2) Send(0, ZqHardwareEvent::Press);
    if (!follow && paddle > 20) Send(4, ZqHardwareEvent::Press);
    Render(milliseconds(20));
    EXPECT_LE(game->Bricks().destroyed, before + 1) << "at most one brick a step";
    EXPECT_GE(game->Ball().left, 1u);
    EXPECT_LE(game->Ball().right, 319u);
    if (!middleShown && game->Bricks().destroyed == 3) {
      ExpectMatchesGolden(frame, "breakout_fendral_playing");
      const auto& ball = game->Ball();
      EXPECT_EQ(FindColourBox(frame, {197, 74, 189}, {0, 0, 319, 236}),
                Box(int64_t(ball.left), int64_t(ball.top), int64_t(ball.right), int64_t(ball.bottom)))
          << "the ball where the run predicts it";
      middleShown = true;
    }
  }
  ASSERT_TRUE(middleShown);
  Render(milliseconds(20));
  ASSERT_EQ(game->GetState(), Breakout::GameOverLocked);
  EXPECT_GE(game->Bricks().destroyed, 3u);
  EXPECT_EQ(game->Score(), 10 * game->Bricks().destroyed);
  Send(1, ZqHardwareEvent::Press);
  EXPECT_EQ(game->GetState(), Breakout::GameOverLocked);
  Render(milliseconds(1600));
  EXPECT_EQ(game->GetState(), Breakout::GameOver);
  // A frame of no length draws the state just reached, whichever side of the drawing the change
  // fell on in the frame before.
  Render(milliseconds(0));
  ExpectMatchesGolden(frame, "breakout_fendral_game_over");
  Send(1, ZqHardwareEvent::Press);
  EXPECT_EQ(game->GetState(), Breakout::Start);
  Render(milliseconds(2000));
  ExpectMatchesGolden(frame, "breakout_fendral_start");
  Send(0, ZqHardwareEvent::Press);
  EXPECT_EQ(closes, 1);
}

// The first brick hit falls alone and sends the ball back down.
TEST_F(BreakoutGameTest, TheFirstBrickHitFallsAloneAndSendsTheBallDown) {
  Start();
  Send(2, ZqHardwareEvent::Press);
  // The ball just below the boundary of bricks 0 and 1 of the lowest row (y 70 to 80).
  for (int i = 0; i < 400 && game->Bricks().destroyed == 0; ++i) Render(milliseconds(20));
  // The loop stops at the first frame with a brick gone, so a 2 here would mean that two fell
  // together.
  EXPECT_EQ(game->Bricks().destroyed, 1u);
  EXPECT_EQ(game->Dy(), 1) << "bounced back down";
}

}  // namespace
