// Seeded runs: the food cells follow from libstdc++'s uniform_int_distribution over
// std::mt19937; another standard library may place the food elsewhere.
#include <zqf/handheld/SnakeGame.h>
#include <zqf/handheld/ZqGameEnvironment.h>

#include "handheld/ZqGamePictureCheck.h"
#include "handheld/ZqScreenTestSupport.h"

#include <limits>

namespace {

using std::chrono::milliseconds;
using Snake = SnakeGame<Fendral>;

// Cells of 10 pixels give columns 0 to 31 and rows 1 to 24. Rows count upwards: row 24 has its top
// at pixel 0 and row 1 at pixel 230.
BoardGrid FendralGrid() { return BoardGrid(0, 0, 320, 240, 10); }

// Moves of the body alone: whole cells from speed, time and the carried rest, walls, long pauses.
TEST(SnakeBodyTest, MovesByWholeCellsAndStopsAtTheWalls) {
  const BoardGrid grid = FendralGrid();
  struct Case {
    const char* what;
    Snake::Cell head;
    int32_t direction;
    double dt;
    Snake::Cell expectedHead;
    bool dead;
    float remainder;
  };
  // Directions 0 to 3 are up, right, down and left. Cells moved are speed * time, rounded, and the
  // difference is carried: 0.25 s at speed 5 is 1.25, so one cell and a rest of 0.25, while 0.1 s
  // is 0.5, so one cell and a rest of -0.5. A crash leaves the head on its last valid cell, and
  // even an infinite time must end there.
  const Case cases[] = {
      {"a quarter second at speed 5", {16, 12}, 0, 0.25, {16, 13}, false, 0.25f},
      {"a half rounds away from zero", {16, 12}, 1, 0.1, {17, 12}, false, -0.5f},
      {"the top row is the last", {16, 24}, 0, 0.2, {16, 24}, true, 0.0f},
      {"row 0 is off the board", {16, 1}, 2, 0.2, {16, 1}, true, 0.0f},
      {"column -1 is off the board", {0, 5}, 3, 0.2, {0, 5}, true, 0.0f},
      {"column 32 is off the board", {31, 5}, 1, 0.2, {31, 5}, true, 0.0f},
      {"a clock going back moves nothing", {16, 12}, 0, -3.0, {16, 12}, false, 0.0f},
      {"a very long pause ends at the wall", {16, 12}, 0, 1e300, {16, 24}, true, 0.0f},
      {"an infinite pause ends at the wall",
       {16, 12},
       0,
       std::numeric_limits<double>::infinity(),
       {16, 24},
       true,
       0.0f},
  };
  for (const Case& c : cases) {
    Snake::SnakeBody body;
    body.direction = c.direction;
    body.body = {c.head};
    body.Move(c.dt, grid);
    EXPECT_EQ(body.body.front(), c.expectedHead) << c.what;
    EXPECT_EQ(body.dead, c.dead) << c.what;
    EXPECT_EQ(body.body.size(), 1u) << c.what;
    // The rest is not compared after a crash, so the 0.0f in those rows carries no expectation.
    if (!c.dead) {
      EXPECT_FLOAT_EQ(body.remainder, c.remainder) << c.what;
    }
  }
  Snake::SnakeBody bad;
  // A direction outside 0 to 3 is refused with an exception instead of being wrapped round.
  bad.direction = 4;
  bad.body = {{3, 3}};
  EXPECT_THROW(bad.Move(0.2, grid), std::runtime_error);
}

TEST(SnakeBodyTest, GrowsWhileGrowthIsPendingAndCanRunIntoItself) {
  const BoardGrid grid = FendralGrid();
  Snake::SnakeBody body;
  body.body = {{10, 10}};
  // Each cell moved uses up one pending cell by keeping the tail in place, so one cell becomes
  // five after four steps.
  body.pendingGrowth = 4;
  body.Move(0.8, grid);  // four cells up
  EXPECT_EQ(body.body.size(), 5u);
  EXPECT_EQ(body.pendingGrowth, 0u);
  // From (10, 14) the head goes to (11, 14), (11, 13) and (10, 13). The tail has by then moved up
  // to (10, 13) as well, so five cells are just enough for a collision.
  for (int turn = 0; turn < 3; ++turn) {
    body.direction = (body.direction + 1) % 4;
    body.Move(0.2, grid);
  }
  EXPECT_EQ(body.body.size(), 5u);
  EXPECT_TRUE(body.HitsItself());
  EXPECT_FALSE(body.dead);
}

// The game on the test display, seeded and on the display's virtual clock.
struct SnakeGameTest : ::testing::Test {
  ZqScreenSprites sprites;
  ZqScreenRig<Fendral> rig;
  // The clock reads the rig's display, so the rig has to be declared before the environment and
  // the game after both.
  ZqScopedGameEnvironment environment{7, [this] { return std::chrono::steady_clock::time_point(rig.display.Now()); }};
  std::shared_ptr<Snake> game = std::make_shared<Snake>(0, 0, 320, 240, 10);

  // At speed 5 a frame of 50 ms is a quarter of a cell, so a cell takes four frames.
  SnakeGameTest() { rig.display.SetFramePeriod(milliseconds(50)); }

  // Turns the snake toward the food: the column first, then the row, never straight back.
  void Steer() {
    const auto head = game->Snake().body.front();
    const auto food = game->Food();
    int32_t wanted = game->Snake().direction;
    if (food.first > head.first) {
      wanted = 1;
    } else if (food.first < head.first) {
      wanted = 3;
    } else if (food.second > head.second) {
      wanted = 0;
    } else if (food.second < head.second) {
      wanted = 2;
    }
    // Counts clockwise quarter turns, with 4 added because % keeps a negative sign in C++. From 0
    // to 3 gives 3, which one counterclockwise press does; from 3 to 0 gives 1.
    int32_t turns = (wanted - game->Snake().direction + 4) % 4;
    if (turns == 3) {
      rig.Press(4);
    } else if (turns > 0) {
      rig.Press(0);  // a reversal turns once now and once at the next frame
    }
  }
};

TEST_F(SnakeGameTest, GrowsOnFoodEndsOnTheWallAndShowsItsScore) {
  rig.Push(game);
  ExpectMatchesGolden(rig.LastFrame(), "snake_fendral_start");
  rig.display.Advance(milliseconds(1600));  // the texts have faded in
  ExpectMatchesGolden(rig.LastFrame(), "snake_fendral_start_texts");
  rig.Press(2);
  ASSERT_EQ(game->GetState(), Snake::Playing);
  EXPECT_EQ(game->Snake().body.size(), 1u);

  // Eat three foods.
  for (int frame = 0; frame < 2000 && game->Snake().body.size() < 17; ++frame) {
    // Steering comes before each frame, so it uses the head and food as they are now. The frame
    // limit turns an endless chase into a failed assertion.
    Steer();
    rig.display.Advance(milliseconds(50));
    ASSERT_EQ(game->GetState(), Snake::Playing) << "frame " << frame;
    const auto head = game->Snake().body.front();
    ASSERT_TRUE(head.first >= 0 && head.first < 32 && head.second >= 1 && head.second <= 24);
  }
  // Five cells of starting length and four for each of three foods make 17.
  ASSERT_EQ(game->Snake().body.size(), 17u) << "three foods eaten";
  EXPECT_EQ(game->Score(), 120);
  ExpectMatchesGolden(rig.LastFrame(), "snake_fendral_playing");
  const auto food = game->Food();
  EXPECT_GE(food.first, 2);
  EXPECT_LE(food.second, 23);

  // Straight into the wall on the left: face left, never passing the body.
  while (game->Snake().direction != 3) {
    // One counterclockwise turn per frame: from up it takes one press, from right two. The game
    // may end on the way, hence the break.
    rig.Press(4);
    rig.display.Advance(milliseconds(50));
    if (game->GetState() != Snake::Playing) break;
  }
  for (int frame = 0; frame < 400 && game->GetState() == Snake::Playing; ++frame) {
    rig.display.Advance(milliseconds(50));
  }
  ASSERT_NE(game->GetState(), Snake::Playing);
  EXPECT_GE(game->Snake().body.size(), 17u);
  // Right after the end a press must do nothing, so that a key meant for steering does not skip
  // the result. Two seconds later the same button leads back to the start.
  rig.Press(1);  // locked: ignored
  EXPECT_EQ(game->GetState(), Snake::GameOverLocked);
  rig.display.Advance(milliseconds(2000));
  EXPECT_EQ(game->GetState(), Snake::GameOver);
  ExpectMatchesGolden(rig.LastFrame(), "snake_fendral_game_over");
  rig.Press(1);
  EXPECT_EQ(game->GetState(), Snake::Start);
  rig.display.Advance(milliseconds(2000));
  rig.Press(0);  // leaves the game
  rig.display.Advance(milliseconds(1000));
  // The one remaining owner is the test's own pointer. A callback or timer still holding the game
  // would raise the count.
  EXPECT_EQ(game.use_count(), 1) << "the navigation has let go of the game";
}

// Five cells turned three times in a row run into their own body: the game ends without a wall.
TEST_F(SnakeGameTest, EndsWhenTheSnakeRunsIntoItself) {
  rig.Push(game);
  rig.Press(1);
  rig.display.Advance(milliseconds(1000));  // five cells long, going up
  ASSERT_EQ(game->Snake().body.size(), 5u);
  for (int turn = 0; turn < 3; ++turn) {
    rig.Press(0);
    rig.display.Advance(milliseconds(200));
  }
  // Half a cell's time more, so that the collision is noticed even if the third move falls late in
  // its step.
  rig.display.Advance(milliseconds(100));
  EXPECT_NE(game->GetState(), Snake::Playing);
  EXPECT_FALSE(game->Snake().dead) << "not a wall";
  EXPECT_TRUE(game->Snake().HitsItself());
  // The middle of the head's cell: for cell (15, 12) this is pixel (155, 125).
  EXPECT_TRUE(IsColour(PixelAt<Fendral>(rig.LastFrame(), 10 * game->Snake().body.front().first + 5,
                                        240 - 10 * game->Snake().body.front().second + 5),
                       255, 0, 0))
      << "the snake turns red";
  const auto head = game->Snake().body.front();
  const int left = 10 * head.first;
  const int top = 240 - 10 * head.second;
  // The search is limited to the head's cell, because other red cells of the body would widen the
  // box found.
  EXPECT_EQ(FindColourBox(rig.LastFrame(), {255, 0, 0}, {left, top, left + 10, top + 10}),
            Box(left + 1, top + 1, left + 9, top + 9))
      << "the head's inner square where the run predicts it";
}

TEST_F(SnakeGameTest, TurnsTakeEffectAtTheNextMoveAndAddUp) {
  rig.Push(game);
  rig.Press(1);
  rig.Press(0);
  EXPECT_EQ(game->Snake().direction, 1);
  // A press changes the direction at once, but no time passes between the presses, so the head
  // stays in place while the turns add up.
  for (int i = 0; i < 3; ++i) rig.Press(0);
  EXPECT_EQ(game->Snake().direction, 0) << "four clockwise turns are up again";
  rig.Press(4);
  EXPECT_EQ(game->Snake().direction, 3);
  rig.display.Advance(milliseconds(200));
  // The snake starts at (16, 12), and 200 ms is one cell, taken in the last direction, left.
  EXPECT_EQ(game->Snake().body.front(), (Snake::Cell{15, 12}));
}

}  // namespace
