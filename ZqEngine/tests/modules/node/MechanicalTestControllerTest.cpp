/*
 * Drives the operator's button, buzzer, colour, alignment and edge checks on both hardware types,
 * and looks at the result sent and the pixels drawn. A rig builds the screen with callbacks that
 * record buzzer patterns, redraws and the close, and then feeds it button events directly, with no
 * real display or event queue. Key tables per hardware type let one test body run on both. The
 * steps run in a fixed order, so each test has to answer the earlier pages before it can look at a
 * later one.
 */
#include <gtest/gtest.h>
#include <modules/node/MechanicalTestController.h>
#include <zqf/image/ZqImgDrawing.h>

#include "ZqNodeScreenTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A display that only counts redraw requests; the screen under test draws into frames that the
// test hands it.
template <typename Hardware>
struct CountingDisplay : ZqDisplayDevice {
  uint32_t GetWidth() const override { return Hardware::kDisplayWidth; }
  uint32_t GetHeight() const override { return Hardware::kDisplayHeight; }
  void TriggerRedraw() override { ++redraws; }
  // Takes no callback and hands out no usable timer, so nothing timed by the display ever happens
  // here: each change of the screen comes from an event that the test sends.
  int32_t SetTimeout(std::chrono::milliseconds, bool, std::function<void(ZqDisplayDevice&)>) override { return -1; }
  bool CancelTimeout(int32_t) override { return false; }
  bool SupportsBrightness() const override { return false; }
  void SetBrightness(Brightness) override {}
  Brightness GetBrightness() override { return Brightness::Full; }
  int redraws = 0;
};

bool Is(ZqImg::Color colour, uint8_t red, uint8_t green, uint8_t blue) { return IsColour(colour, red, green, blue); }

// The buttons of one hardware type, as the operator uses them.
template <typename Hardware>
struct Keys;
template <>
struct Keys<uWDU> {
  // The numbers are button indices, except pattern, which is the buzzer pattern expected when the
  // extra button is pressed on the buzzer page. One index can serve in several places: here button
  // 2 is both yes and the last of the sequence.
  static constexpr int yes = 2, no = 0, extra = 1, pattern = 2;
  // Order in which the screen asks for the buttons. Names() runs parallel to it, so button 1 is
  // reported first, as "Lower left".
  static std::vector<int> Sequence() { return {1, 0, 2}; }
  static std::vector<std::string> Names() { return {"Lower left", "Upper left", "Upper right"}; }
};
template <>
struct Keys<Fendral> {
  static constexpr int yes = 1, no = 2, extra = 3, pattern = 17;
  static std::vector<int> Sequence() { return {0, 1, 2, 3, 4}; }
  static std::vector<std::string> Names() {
    return {"Upper right", "Mid-upper right", "Mid lower-right", "Lower right", "Upper left"};
  }
};

// The screen on a counting display, with a state whose actions are recorded, closing into a flag.
template <typename Hardware>
struct Rig {
  using Screen = MechanicalTestController<Hardware>;
  CountingDisplay<Hardware> display;
  // The executor runs each function at once on the calling thread, so the actions that a press
  // causes are already recorded when Press returns.
  std::shared_ptr<WduState> state =
      std::make_shared<WduState>([](std::function<void()> f) { f(); }, WduState::ServerInformation{"unit", {}}, 0);
  std::shared_ptr<Screen> screen = std::make_shared<Screen>(state);
  std::vector<int> patterns;
  std::vector<WduState::Action> actions;
  std::vector<WduState::HapticFeedbackStatus> statusWhilePlaying;
  int closes = 0;
  int redraws = 0;
  std::vector<MechanicalTestResult> results;
  // Declared after state and actions: the state exists when the slot is connected, and the
  // connection is destroyed before the vector that its slot writes to.
  ZqScopedConnection actionConnection{
      state->ConnectToActionTriggered([this](WduState::Action a) { actions.push_back(a); })};

  Rig() {
    screen->Init(
        display,
        [this](typename Hardware::BuzzerPattern p) {
          patterns.push_back(static_cast<int>(p));
          // Read inside the callback, because the level is raised just for the playing and lowered
          // again before the press returns.
          statusWhilePlaying.push_back(state->GetHapticFeedbackStatus());
        },
        [this] {
          // Runs while the screen is still handling the closing press. Unless the test holds
          // another pointer, the rig gives up its reference in the middle of that call, so the
          // screen must not depend on the rig to stay alive until HandleEvent returns.
          ++closes;
          screen.reset();  // the navigation stack lets go of the screen
        },
        [this] { ++redraws; });
  }
  void Send(int button, ZqHardwareEvent event = ZqHardwareEvent::Press) {
    // After the close the screen is null, and a further press is a test failure instead of a null
    // access. The assertion leaves only this function; the test body goes on.
    ASSERT_TRUE(screen);
    screen->HandleEvent(display, typename Hardware::Button{button}, event);
  }
  void Press(int button) { Send(button); }
  ZqScreenFrame<Hardware> Render() {
    ZqScreenFrame<Hardware> frame;
    screen->RenderFrame(frame, display);
    return frame;
  }
  // Hides the interface, brings it back and answers the current colour.
  void AnswerColour(bool yes) {
    // Three presses make one answer. For a rejected colour on uWDU they are 1 (hide), 2 (bring
    // back), 0 (no).
    Press(Keys<Hardware>::extra);
    Press(Keys<Hardware>::yes);  // only brings the interface back
    Press(yes ? Keys<Hardware>::yes : Keys<Hardware>::no);
  }
};

template <typename Hardware>
class MechanicalTestControllerTest : public ::testing::Test {};
using HardwareTypes = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(MechanicalTestControllerTest, HardwareTypes);

// A scripted operator: buttons (a wrong one first), buzzer played twice with vibration off,
// colours with red rejected, lines and edges; one result with the answers given.
TYPED_TEST(MechanicalTestControllerTest, ScriptedOperatorGetsOneResultWithTheAnswersGiven) {
  using K = Keys<TypeParam>;
  Rig<TypeParam> rig;
  // With vibration off, playing has to switch it on and off again, which is what the list of
  // actions below checks.
  rig.state->SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::Off);
  ZqScopedConnection connection{
      rig.screen->ConnectToResult([&rig](MechanicalTestResult result) { rig.results.push_back(result); })};
  const std::vector<int> sequence = K::Sequence();
  // For uWDU this is button 0 while button 1 is expected. The press records nothing but still asks
  // for one redraw, unlike the release below.
  rig.Press(sequence[1]);  // not the expected one: ignored
  EXPECT_TRUE(rig.screen->Result().buttonResults.empty());
  EXPECT_EQ(rig.redraws, 1);
  rig.Send(sequence[0], ZqHardwareEvent::Release);  // releases never count nor redraw
  EXPECT_TRUE(rig.screen->Result().buttonResults.empty());
  EXPECT_EQ(rig.redraws, 1);
  // The wrong press has not moved the sequence on, so it starts from its first button; the last
  // correct press opens the buzzer page.
  for (int button : sequence) rig.Press(button);
  ASSERT_EQ(rig.screen->CurrentStep(), MechanicalTestController<TypeParam>::Step::Buzzer);

  rig.Press(K::extra);
  rig.Press(K::extra);
  EXPECT_EQ(rig.patterns, (std::vector<int>{K::pattern, K::pattern}));
  EXPECT_EQ(rig.statusWhilePlaying.size(), 2u);
  // Two actions for each press, level 2 before the pattern and off after it. The second press
  // repeats the pair, so the first one did restore the state.
  EXPECT_EQ(rig.actions, (std::vector<WduState::Action>{
                             WduState::Action::SetHapticFeedbackLevel2, WduState::Action::DisableHapticFeedback,
                             WduState::Action::SetHapticFeedbackLevel2, WduState::Action::DisableHapticFeedback}));
  rig.Press(K::yes);

  ASSERT_EQ(rig.screen->CurrentStep(), MechanicalTestController<TypeParam>::Step::ScreenColor);
  rig.Press(K::yes);  // before the first "Hide the UI": ignored
  EXPECT_TRUE(rig.screen->Result().screenColorResults.empty());
  // The answers follow the page order black, red, blue, green, white, so the second one rejects
  // red.
  for (bool answer : {true, false, true, true, true}) rig.AnswerColour(answer);
  rig.Press(K::no);   // lines not aligned
  rig.Press(K::yes);  // edges visible
  ASSERT_EQ(rig.screen->CurrentStep(), MechanicalTestController<TypeParam>::Step::Completed);
  // Reaching the last page sends nothing yet; the result goes out with the press that closes it.
  EXPECT_TRUE(rig.results.empty());
  rig.Press(K::extra);

  ASSERT_EQ(rig.results.size(), 1u);
  EXPECT_EQ(rig.closes, 1);
  // Null because the close callback dropped the rig's pointer, so the result is read from the copy
  // that the slot stored.
  EXPECT_FALSE(rig.screen);
  const MechanicalTestResult& result = rig.results[0];
  const std::vector<std::string> names = K::Names();
  ASSERT_EQ(result.buttonResults.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(result.buttonResults[i].name, names[i]);
    EXPECT_TRUE(result.buttonResults[i].working);
  }
  const std::vector<std::pair<std::string, bool>> colours = {
      {"black", true}, {"red", false}, {"blue", true}, {"green", true}, {"white", true}};
  ASSERT_EQ(result.screenColorResults.size(), colours.size());
  for (size_t i = 0; i < colours.size(); ++i) {
    EXPECT_EQ(result.screenColorResults[i].name, colours[i].first);
    EXPECT_EQ(result.screenColorResults[i].correct, colours[i].second);
  }
  EXPECT_TRUE(result.buzzerWorking);
  EXPECT_FALSE(result.buttonsAligned);
  EXPECT_TRUE(result.edgesVisible);
}

// A screen kept alive past its close (the pop not yet done) sends nothing more on further presses.
TYPED_TEST(MechanicalTestControllerTest, ResultGoesOutOnceAndNotWithoutTheClosingPage) {
  using K = Keys<TypeParam>;
  Rig<TypeParam> rig;
  // A second owner, so the screen outlives the reset in the close callback and can be pressed
  // again.
  auto kept = rig.screen;
  int sent = 0;
  ZqScopedConnection connection{kept->ConnectToResult([&sent](MechanicalTestResult) { ++sent; })};
  for (int button : K::Sequence()) rig.Press(button);
  rig.Press(K::no);
  for (int i = 0; i < 5; ++i) rig.AnswerColour(true);
  rig.Press(K::yes);
  rig.Press(K::yes);
  // Closes the last page. The extra button does so in the scripted test; here yes does.
  rig.Press(K::yes);
  // Goes straight to the screen, since the rig's own pointer is null by now and Send would fail.
  kept->HandleEvent(rig.display, typename TypeParam::Button{K::yes}, ZqHardwareEvent::Press);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(rig.closes, 1);

  // Left before the end: nothing is sent.
  Rig<TypeParam> early;
  int earlySent = 0;
  ZqScopedConnection earlyConnection{
      early.screen->ConnectToResult([&earlySent](MechanicalTestResult) { ++earlySent; })};
  early.Press(K::Sequence()[0]);
  early.screen.reset();
  EXPECT_EQ(earlySent, 0);
}

// Probes of the frames: the expected button's label, the colour pages and their title colour,
// the alignment lines and the edge dashes.
TYPED_TEST(MechanicalTestControllerTest, FramesShowEachStep) {
  using K = Keys<TypeParam>;
  constexpr int kWidth = int(TypeParam::kDisplayWidth);
  constexpr int kHeight = int(TypeParam::kDisplayHeight);
  Rig<TypeParam> rig;
  const std::string unit = std::is_same_v<TypeParam, uWDU> ? "uwdu" : "fendral";
  auto frame = rig.Render();
  ExpectMatchesGolden(frame, "mechanical_" + unit + "_buttons");
  // A row inside the grey header. The same pixel shows later that a colour page covers the header
  // too.
  const int headerY = std::is_same_v<TypeParam, uWDU> ? 19 : 25;
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, kWidth / 2, headerY), 95, 95, 95));
  for (int button : K::Sequence()) rig.Press(button);
  frame = rig.Render();
  ExpectMatchesGolden(frame, "mechanical_" + unit + "_buzzer");
  rig.Press(K::yes);
  frame = rig.Render();
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, kWidth / 2, kHeight / 2), 0, 0, 255));  // the question box
  const std::vector<std::array<int, 3>> fills = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
  for (const auto& fill : fills) {
    // Picks red and white, the fills with full red, while the question is still on screen. The
    // green part tells the file names apart: red gives colour_0, white gives colour_255.
    if (fill[0] == 255) ExpectMatchesGolden(rig.Render(), "mechanical_" + unit + "_colour_" + std::to_string(fill[1]));
    rig.Press(K::extra);
    frame = rig.Render();
    EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, kWidth / 2, kHeight / 2), fill[0], fill[1], fill[2]));
    EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, kWidth / 2, headerY), fill[0], fill[1], fill[2]));  // no header
    // The first press after hiding is used up by bringing the interface back, so this no rejects
    // nothing; the yes below is the answer.
    rig.Press(K::no);
    rig.Press(K::yes);
  }
  frame = rig.Render();
  ExpectMatchesGolden(frame, "mechanical_" + unit + "_alignment");
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, 1, std::is_same_v<TypeParam, uWDU> ? 28 : 19), 0, 0, 0));
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, 1, 60), 255, 255, 255));
  rig.Press(K::yes);
  frame = rig.Render();
  // The probes fit dashes of five pixels with gaps of two: 0 to 4 black, 5 and 6 white, 7 to 11
  // black, 12 white. The right edge is probed for the same rhythm downwards, white at 5 and black
  // at 7.
  for (int x : {0, 4, 7, 11}) EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, x, 0), 0, 0, 0)) << x;
  for (int x : {5, 6, 12}) EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, x, 0), 255, 255, 255)) << x;
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, kWidth - 1, 7), 0, 0, 0));
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, kWidth - 1, 5), 255, 255, 255));
  EXPECT_TRUE(Is(PixelAt<TypeParam>(frame, 0, kHeight - 1), 0, 0, 0));
  ExpectMatchesGolden(frame, "mechanical_" + unit + "_edges");
  rig.Press(K::yes);
  ExpectMatchesGolden(rig.Render(), "mechanical_" + unit + "_completed");
}

}  // namespace
