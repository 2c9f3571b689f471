/*
 * Checks the state object that holds a microphone selection: reading it from a key-value list,
 * writing it back, comparing it, describing it as text and refusing to interpolate it. Most tests
 * walk a table of cases and name the current case in the failure trace. Manual() builds the full
 * four-key list used as the reference form, and Without() takes one key out of it, so a faulty
 * list differs from a good one in a single place. Lists become states either by type name through
 * the scene state registry or directly through CreateState.
 */
#include <core/listening/graph/SingleMicrophoneListeningState.h>

#include <core/scene/ZqSceneStateRegistry.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "scene/ZqSharedState.h"
#include "support/ZqErrorText.h"

#include <memory>
#include <string>
#include <vector>

namespace single_microphone_listening_state_test {

namespace {

using State = SingleMicrophoneListeningState;

// The coordinates are plus or minus powers of two, so they are exact as floats and can be compared
// for equality after a trip through the key-value form.
const ZqPoint3<float> kPosition{0.125f, -0.5f, 0.03125f};

// modeText replaces just the mode value, which lets a test spoil the mode while the other three
// keys stay valid.
ZqKeyValueList Manual(const std::string& modeText = "manual") {
  return ZqKeyValueList()
      .Add(ZqKeyValuePair("mode", ZqValue(modeText)))
      .Add(ZqKeyValuePair("selectedMicrophoneName", ZqValue(std::string("M7"))))
      .Add(ZqKeyValuePair("selectedMicrophonePosition", ZqPoint3Serializer<float>::AsValue(kPosition)))
      .Add(ZqKeyValuePair("selectedArrayGroup", ZqValue(2)));
}

// Takes the list by value and returns it, so it can be used inline on the temporary that Manual()
// returns.
ZqKeyValueList Without(ZqKeyValueList list, const std::string& key) {
  list.Remove(key);
  return list;
}

}  // namespace

// A missing mode key means automatic, and in automatic mode the other keys are not taken over: the
// third case supplies M7 and group 2, yet the state holds an empty name, a zero position and -1.
TEST(SingleMicrophoneListeningStateTest, ReadsItsKeyValueForm) {
  struct Case {
    const char* name;
    ZqKeyValueList list;
    int mode;
    std::string microphone;
    ZqPoint3<float> position;
    int arrayGroup;
  };
  const std::vector<Case> cases = {
      {"empty list", ZqKeyValueList(), State::Automatic, "", {0, 0, 0}, -1},
      {"automatic",
       ZqKeyValueList().Add(ZqKeyValuePair("mode", ZqValue("automatic"))),
       State::Automatic,
       "",
       {0, 0, 0},
       -1},
      {"automatic ignores the manual keys", Without(Manual(), "mode"), State::Automatic, "", {0, 0, 0}, -1},
      {"manual", Manual(), State::Manual, "M7", kPosition, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created by type name, so the test also depends on the state type being registered under
    // exactly this name.
    const auto created = ZqSceneStateRegistry::GetInstance().CreateSceneState("SingleMicrophoneListeningState", c.list);
    // A cast to a reference throws std::bad_cast if the registry hands back another type, so a
    // wrong type cannot reach the checks below.
    const auto& state = dynamic_cast<const State&>(*created);
    EXPECT_EQ(state.GetStateType(), "SingleMicrophoneListeningState");
    EXPECT_EQ(state.GetMode(), c.mode);
    EXPECT_EQ(state.GetMicrophoneName(), c.microphone);
    EXPECT_EQ(state.GetMicrophonePosition(), c.position);
    EXPECT_EQ(state.GetArrayGroupIndex(), c.arrayGroup);
  }
}

// Writing keeps what the mode needs: the automatic state built with M3 and group 4 comes out as
// the mode key alone. Mode 5, which is neither of the two named modes, comes out as manual with
// all four keys.
TEST(SingleMicrophoneListeningStateTest, RoundTripsThroughItsKeyValueForm) {
  struct Case {
    const char* name;
    State state;
    ZqKeyValueList expected;
  };
  const std::vector<Case> cases = {
      {"automatic keeps only the mode", State(State::Automatic, "M3", kPosition, 4),
       ZqKeyValueList().Add(ZqKeyValuePair("mode", ZqValue("automatic")))},
      {"manual", State(State::Manual, "M7", kPosition, 2), Manual()},
      {"another mode is written as manual", State(5, "M7", kPosition, 2), Manual()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZqKeyValueList list = c.state.AsList();
    EXPECT_EQ(list, c.expected);
    const auto back = State::CreateState(list);
    // The list is the stable form. Mode 5 reads back as manual, and writing that again still gives
    // the same list.
    EXPECT_EQ(back->AsList(), list);
    EXPECT_TRUE(back->IsEqual(ZqSharedState(c.state)));
  }
}

// An unknown mode text is refused by the state's constructor with a runtime_error, while a missing
// manual key fails in the list lookup with an invalid_argument. The mode text is case-sensitive,
// and an empty text is an error although a missing mode key is not.
TEST(SingleMicrophoneListeningStateTest, RefusesBadLists) {
  const std::string signature =
      "SingleMicrophoneListeningState::SingleMicrophoneListeningState(const ZqKeyValueList &)";
  struct Case {
    const char* name;
    ZqKeyValueList list;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"capitalised mode", Manual("Manual"),
       "runtime_error: " + signature + ": unknown state parameter value (mode=Manual"},
      {"empty mode", Manual(""), "runtime_error: " + signature + ": unknown state parameter value (mode="},
      {"no name", Without(Manual(), "selectedMicrophoneName"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: selectedMicrophoneName"},
      {"no position", Without(Manual(), "selectedMicrophonePosition"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: selectedMicrophonePosition"},
      {"no array group", Without(Manual(), "selectedArrayGroup"),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: selectedArrayGroup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, exception type included, so a new wording in the list's lookup
    // error breaks these cases too.
    EXPECT_EQ(ZqThrownText([&] { State::CreateState(c.list); }), c.expected);
  }
}

// The mode is left out of the comparison as well as the position: a manual state with an empty
// name and group -1 equals an automatic one with the same fields.
TEST(SingleMicrophoneListeningStateTest, ComparesNamesAndArrayGroupsOnly) {
  struct Case {
    const char* name;
    State a;
    State b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"two automatic with different leftovers", State(State::Automatic, "", kPosition, -1),
       State(State::Automatic, "", {0, 0, 0}, -1), true},
      {"manual, positions differ", State(State::Manual, "M1", kPosition, 0), State(State::Manual, "M1", {0, 0, 0}, 0),
       true},
      {"manual, names differ", State(State::Manual, "M1", kPosition, 0), State(State::Manual, "M2", kPosition, 0),
       false},
      {"manual, array groups differ", State(State::Manual, "M1", kPosition, 0),
       State(State::Manual, "M1", kPosition, 1), false},
      {"automatic against a fresh automatic after a manual choice", State(State::Automatic, "", kPosition, -1),
       State(State::Automatic, "", {0, 0, 0}, -1), true},
      {"manual against automatic with the same fields", State(State::Manual, "", kPosition, -1),
       State(State::Automatic, "", kPosition, -1), true},
      {"manual against automatic", State(State::Manual, "M1", kPosition, 0), State(State::Automatic, "", kPosition, -1),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.IsEqual(ZqSharedState(c.b)), c.equal);
    // Asked the other way round too, since the answer must not depend on which state does the
    // comparing.
    EXPECT_EQ(c.b.IsEqual(ZqSharedState(c.a)), c.equal);
  }
}

TEST(SingleMicrophoneListeningStateTest, DescribesItselfAndRefusesInterpolation) {
  const State automatic(State::Automatic, "", kPosition, -1);
  const State manual(State::Manual, "M7", ZqPoint3<float>{0.5f, 0.25f, -1.0f}, 1);
  EXPECT_EQ(automatic.ToString(), "Single Microphone listening in automatic selection mode");
  const ZqPoint3<float> position{0.5f, 0.25f, -1.0f};
  // The coordinates are formatted by the point's own ToString(16), so this check follows that
  // format instead of fixing it.
  EXPECT_EQ(manual.ToString(),
            "Single Microphone listening with mic: M7 (arrayIndex: 1, " + position.ToString(16) + ")");
  EXPECT_FALSE(manual.SupportsInterpolation());
  const auto target = std::make_shared<const State>(automatic);
  EXPECT_EQ(ZqThrownText([&] { manual.Interpolate(target, 0.5); }),
            "runtime_error: SingleMicrophoneListeningState instance cannot be interpolated.");
}

}  // namespace single_microphone_listening_state_test
