/*
 * Drives a selection object through manual and automatic choices and checks what it remembers
 * after each one. RunSteps applies a list of steps to one selection in order, so a step starts
 * from whatever the previous one left. After each step the state made from the selection is held
 * against the same expectations and sent through its key-value form.
 */
#include <core/listening/graph/SingleMicrophoneSelection.h>

#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace single_microphone_selection_test {

namespace {

using State = SingleMicrophoneListeningState;

// Two different positions make a skipped choice visible: the selection then still holds the old
// one.
const ZqPoint3<float> kFirst{0.1f, 0.2f, 0.0f};
const ZqPoint3<float> kSecond{-0.3f, 0.0f, 0.05f};

// One choice and what the selection holds after it.
struct Step {
  const char* name;
  std::function<bool(SingleMicrophoneSelection&)> choose;  // true when the choice applied
  bool applied;
  int mode;
  std::string microphone;
  int arrayGroup;
  ZqPoint3<float> position;
};

// With the default of two arrays the valid indices are 0 and 1, so a step that passes 5 is out of
// range.
bool Manual(SingleMicrophoneSelection& s, const std::string& name, const ZqPoint3<float>& position, int index,
            int arrays = 2) {
  return s.SelectManual(name, position, index, arrays);
}

// SelectAutomatic is wrapped to fit the signature that Step expects. The wrapper returns true
// without asking, so applied proves nothing for these steps.
bool Automatic(SingleMicrophoneSelection& s) {
  s.SelectAutomatic();
  return true;
}

void RunSteps(const std::vector<Step>& steps) {
  SingleMicrophoneSelection selection;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The choice has to run before the getters, and once only, since repeating it could change the
    // answer.
    EXPECT_EQ(step.choose(selection), step.applied);
    EXPECT_EQ(selection.GetMode(), step.mode);
    EXPECT_EQ(selection.GetMicrophoneName(), step.microphone);
    EXPECT_EQ(selection.GetArrayGroupIndex(), step.arrayGroup);
    EXPECT_EQ(selection.GetMicrophonePosition(), step.position);
    // The state carries the same and reads back from its key-value form as an equal state.
    const auto state = selection.GetState();
    EXPECT_EQ(state->GetMode(), step.mode);
    EXPECT_EQ(state->GetMicrophoneName(), step.microphone);
    EXPECT_EQ(state->GetArrayGroupIndex(), step.arrayGroup);
    EXPECT_EQ(state->GetMicrophonePosition(), step.position);
    const auto back = State::CreateState(state->AsList());
    // After manual and then automatic the state still holds a position that its list form drops,
    // so back has a zero position. They are equal because positions are not compared.
    EXPECT_TRUE(back->IsEqual(state));
    EXPECT_EQ(back->AsList(), state->AsList());
  }
}

}  // namespace

TEST(SingleMicrophoneSelectionTest, StartsAutomatic) {
  SingleMicrophoneSelection selection;
  const auto state = selection.GetState();
  EXPECT_EQ(state->AsList(), ZqKeyValueList().Add(ZqKeyValuePair("mode", ZqValue("automatic"))));
  EXPECT_EQ(state->GetArrayGroupIndex(), -1);
  EXPECT_EQ(state->GetMicrophonePosition(), (ZqPoint3<float>{0, 0, 0}));
}

// An index outside the range falls back to 0 and not to the nearest valid one: 2 of 2 gives 0,
// while 2 of 3 stays 2. The choice is still accepted, even when there are no arrays.
TEST(SingleMicrophoneSelectionTest, KeepsArrayIndicesInsideTheGroup) {
  struct Case {
    int given;
    int arrays;
    int remembered;
  };
  for (const Case& c :
       {Case{5, 2, 0}, Case{-3, 2, 0}, Case{1, 2, 1}, Case{0, 2, 0}, Case{2, 2, 0}, Case{2, 3, 2}, Case{1, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.given) + " of " + std::to_string(c.arrays));
    // Each case needs a fresh selection, because a repeated name and index would make SelectManual
    // return false.
    SingleMicrophoneSelection selection;
    EXPECT_TRUE(selection.SelectManual("M1", kFirst, c.given, c.arrays));
    EXPECT_EQ(selection.GetArrayGroupIndex(), c.remembered);
  }
}

// A choice is skipped when its name and index equal the remembered ones; a new position alone does
// not count. Index 5 is remembered as 0, and as 5 is not 0 the same choice applies once more and
// updates the position.
TEST(SingleMicrophoneSelectionTest, AppliesOnlyChangedManualChoices) {
  RunSteps({
      {"first manual choice", [](auto& s) { return Manual(s, "M1", kFirst, 1); }, true, State::Manual, "M1", 1, kFirst},
      {"same name and index", [](auto& s) { return Manual(s, "M1", kSecond, 1); }, false, State::Manual, "M1", 1,
       kFirst},
      {"same name, other index", [](auto& s) { return Manual(s, "M1", kSecond, 0); }, true, State::Manual, "M1", 0,
       kSecond},
      {"other name", [](auto& s) { return Manual(s, "M2", kFirst, 0); }, true, State::Manual, "M2", 0, kFirst},
      {"out-of-range index applies", [](auto& s) { return Manual(s, "M2", kSecond, 5); }, true, State::Manual, "M2", 0,
       kSecond},
      {"and applies again, compared as given", [](auto& s) { return Manual(s, "M2", kFirst, 5); }, true, State::Manual,
       "M2", 0, kFirst},
  });
}

// Going automatic empties the name and sets the index to -1, so choosing M4 with index 1 again
// counts as a change.
TEST(SingleMicrophoneSelectionTest, AutomaticForgetsTheChoiceButNotThePosition) {
  RunSteps({
      {"automatic from the start", Automatic, true, State::Automatic, "", -1, (ZqPoint3<float>{0, 0, 0})},
      {"manual", [](auto& s) { return Manual(s, "M4", kSecond, 1); }, true, State::Manual, "M4", 1, kSecond},
      {"automatic", Automatic, true, State::Automatic, "", -1, kSecond},
      {"the same manual choice applies again", [](auto& s) { return Manual(s, "M4", kSecond, 1); }, true, State::Manual,
       "M4", 1, kSecond},
  });
  // The automatic state after a manual choice equals a fresh automatic one.
  SingleMicrophoneSelection used, fresh;
  used.SelectManual("M4", kSecond, 1, 2);
  used.SelectAutomatic();
  EXPECT_TRUE(used.GetState()->IsEqual(fresh.GetState()));
  EXPECT_EQ(used.GetState()->GetMicrophonePosition(), kSecond);
}

}  // namespace single_microphone_selection_test
