/*
 * Runs SpatialController with TestControllable points through adding, removing, moving, capturing
 * and restoring, and checks the thrown texts, the logged warnings and the signals that result.
 * Adding a point gives it a type, the type decides its key, "main" or "reference", and the
 * controller holds at most one point per key. GetState copies the held points into a
 * SpatialControllerState. SetState and SetStateWithNoFail write such a state back to whatever
 * points are held at that moment, the first strictly and the second leniently.
 */
#include "SpatialTestControllable.h"

#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace spatial_controller_test {

namespace {

using PointType = SpatialControllable::PointType;
using Point = ZqPoint3<float>;

// The three key errors stop right before the key, so a test appends the one it expects, as in
// kAddError + "main".
const std::string kAddError =
    "runtime_error: void SpatialController::AddSpatialControllable(std::shared_ptr<SpatialControllable>, "
    "SpatialControllable::PointType) there is already a controllable with key ";
const std::string kRemoveError =
    "runtime_error: void SpatialController::RemoveSpatialControllable(std::shared_ptr<SpatialControllable>) there "
    "is no controllable with key ";
const std::string kLookupError =
    "runtime_error: std::shared_ptr<SpatialControllable> SpatialController::GetSpatialControllable(const "
    "std::string &) const there is no controllable with key ";
// Used for the thrown errors and also for the logged warning of SetState, which both begin with
// this signature.
const std::string kSetStateSignature =
    "void SpatialController::SetState(std::shared_ptr<const SpatialControllerState>)";

// Joins the keys in the order the controller lists them, for example "main,reference", so one
// string comparison covers both content and order. With no points held the result is empty.
std::string Keys(const SpatialController& controller) {
  std::string keys;
  for (const auto& controllable : controller.GetSpatialControllables()) {
    keys += (keys.empty() ? "" : ",") + controllable->GetKey();
  }
  return keys;
}

std::shared_ptr<const SpatialControllerState> State(SpatialControllerState::Points points) {
  return std::make_shared<SpatialControllerState>(std::move(points));
}

// Three of the four types share the key "main"; only NoiseReferenceNoise goes to "reference".
TEST(SpatialControllerTest, PointTypesHaveTheirTextsAndKeys) {
  struct Case {
    PointType type;
    std::string text;
    std::string key;
    bool main;
  };
  const Case cases[] = {
      {SpatialControllable::RegularSteering, "RegularSteering", "main", true},
      {SpatialControllable::AutoNoiseCancelling, "AutoNoiseCancelling", "main", true},
      {SpatialControllable::NoiseReferenceMain, "NoiseReferenceMain", "main", true},
      {SpatialControllable::NoiseReferenceNoise, "NoiseReferenceNoise", "reference", false},
  };
  for (const auto& c : cases) {
    // A new controller for each row, because three of the rows use "main" and the second of them
    // would otherwise be refused.
    SpatialController controller;
    auto point = std::make_shared<TestControllable>();
    controller.AddSpatialControllable(point, c.type);
    EXPECT_EQ(point->GetPointType(), c.type) << c.text;
    EXPECT_EQ(point->GetPointTypeString(), c.text);
    EXPECT_EQ(point->GetKey(), c.key) << c.text;
    EXPECT_EQ(controller.GetSpatialControllableCount(), 1u) << c.text;
    EXPECT_EQ(controller.GetSpatialControllable(c.key), point) << c.text;
    EXPECT_EQ(controller.HasMainControllable(), c.main) << c.text;
    if (c.main) {
      EXPECT_EQ(controller.GetMainControllable(), point) << c.text;
    } else {
      // The error names GetSpatialControllable, not GetMainControllable: a missing main point is
      // reported as a failed lookup of the key "main".
      EXPECT_EQ(ZqThrownText([&] { controller.GetMainControllable(); }), kLookupError + "main") << c.text;
    }
  }
}

// A type outside the four named ones does not stop the add, and the point gets the key "main". The
// error appears only when the type's text is needed, either directly or by GetState, which stores
// that text for each point.
TEST(SpatialControllerTest, RefusesUnknownPointTypes) {
  SpatialController controller;
  auto point = std::make_shared<TestControllable>();
  controller.AddSpatialControllable(point, static_cast<PointType>(7));
  EXPECT_EQ(point->GetKey(), "main");
  EXPECT_EQ(ZqThrownText([&] { point->GetPointTypeString(); }),
            "runtime_error: const std::string &SpatialControllable::GetPointTypeString() const Unknown point type.");
  EXPECT_EQ(ZqThrownText([&] { controller.GetState(); }),
            "runtime_error: const std::string &SpatialControllable::GetPointTypeString() const Unknown point type.");
}

TEST(SpatialControllerTest, HoldsAtMostOnePointPerKey) {
  struct Case {
    std::vector<PointType> types;
    std::string keys;    // held afterwards, in key order
    std::string thrown;  // by the last add
  };
  // The first three rows use two different keys, in either order, and both points are held. The
  // others clash on a key, even when the types differ, as RegularSteering and NoiseReferenceMain
  // do.
  const Case cases[] = {
      {{SpatialControllable::RegularSteering, SpatialControllable::NoiseReferenceNoise},
       "main,reference",
       "(nothing thrown)"},
      {{SpatialControllable::NoiseReferenceNoise, SpatialControllable::AutoNoiseCancelling},
       "main,reference",
       "(nothing thrown)"},
      {{SpatialControllable::NoiseReferenceMain, SpatialControllable::NoiseReferenceNoise},
       "main,reference",
       "(nothing thrown)"},
      {{SpatialControllable::RegularSteering, SpatialControllable::RegularSteering}, "main", kAddError + "main"},
      {{SpatialControllable::RegularSteering, SpatialControllable::NoiseReferenceMain}, "main", kAddError + "main"},
      {{SpatialControllable::NoiseReferenceNoise, SpatialControllable::NoiseReferenceNoise},
       "reference",
       kAddError + "reference"},
  };
  for (const auto& c : cases) {
    SpatialController controller;
    // Connected before the first add, so that each successful add is logged.
    ControllerSignalLog log(controller);
    std::vector<std::shared_ptr<TestControllable>> points;
    std::string thrown;
    for (const auto type : c.types) {
      points.push_back(std::make_shared<TestControllable>());
      // Overwritten on each round, so after the loop it holds the outcome of the last add only,
      // which is the one the table describes.
      thrown = ZqThrownText([&] { controller.AddSpatialControllable(points.back(), type); });
    }
    EXPECT_EQ(thrown, c.thrown) << c.keys;
    EXPECT_EQ(Keys(controller), c.keys);
    // A refused point has its type and key all the same, and no signal is fired for it.
    EXPECT_EQ(points.back()->GetPointType(), c.types.back()) << c.keys;
    EXPECT_EQ(points.back()->GetKey(),
              c.types.back() == SpatialControllable::NoiseReferenceNoise ? "reference" : "main");
    // Each accepted add fires one signal, so the number of events must equal the number of points
    // held: two without a clash, one with it.
    EXPECT_EQ(log.Take().size(), controller.GetSpatialControllableCount()) << c.keys;
    // The held points keep their places.
    for (const auto& key : {"main", "reference"}) {
      // Looking up a key that is not held throws, so only keys the row expects are asked for.
      if (c.keys.find(key) != std::string::npos) {
        EXPECT_EQ(controller.GetSpatialControllable(key)->GetKey(), key);
      }
    }
  }
}

// The reference is added first and still listed second, so the order comes from the keys and not
// from the adds.
TEST(SpatialControllerTest, ListsPointsInKeyOrder) {
  SpatialController controller;
  auto reference = std::make_shared<TestControllable>();
  auto main = std::make_shared<TestControllable>();
  controller.AddSpatialControllable(reference, SpatialControllable::NoiseReferenceNoise);
  controller.AddSpatialControllable(main, SpatialControllable::AutoNoiseCancelling);
  std::vector<std::shared_ptr<SpatialControllable>> listed;
  for (const auto& point : controller.GetSpatialControllables()) {
    listed.push_back(point);
  }
  EXPECT_EQ(listed, (std::vector<std::shared_ptr<SpatialControllable>>{main, reference}));
  // Keys are matched by exact case.
  EXPECT_EQ(ZqThrownText([&] { controller.GetSpatialControllable("Main"); }), kLookupError + "Main");
}

// A point is removed only if it is the very object held under its key; having the right key is not
// enough. Failed removals throw, change nothing and fire no signal.
TEST(SpatialControllerTest, RemovesOnlyTheHeldPoint) {
  SpatialController controller;
  auto main = std::make_shared<TestControllable>();
  auto reference = std::make_shared<TestControllable>();
  auto refused = std::make_shared<TestControllable>();
  auto stranger = std::make_shared<TestControllable>();
  controller.AddSpatialControllable(main, SpatialControllable::RegularSteering);
  controller.AddSpatialControllable(reference, SpatialControllable::NoiseReferenceNoise);
  // This refused add is needed for its side effect: it leaves the point with the key "main"
  // although the controller never holds it.
  EXPECT_NE(ZqThrownText([&] { controller.AddSpatialControllable(refused, SpatialControllable::RegularSteering); }),
            "(nothing thrown)");
  // Connected after the adds, so the log sees only what the removals fire.
  ControllerSignalLog log(controller);

  struct Case {
    std::shared_ptr<SpatialControllable> point;
    std::string thrown;
    std::string keysAfter;
  };
  // The rows act on one controller and build on each other, so their order matters. Removing main
  // a second time fails because the row before it has already taken it out, although the point
  // still carries its key.
  const Case cases[] = {
      {stranger, kRemoveError, "main,reference"},
      // Carries the key "main" from its refused add, but is not the point held there.
      {refused, kRemoveError + "main", "main,reference"},
      {nullptr, kRemoveError, "main,reference"},
      {main, "(nothing thrown)", "reference"},
      {main, kRemoveError + "main", "reference"},
      {reference, "(nothing thrown)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { controller.RemoveSpatialControllable(c.point); }), c.thrown) << c.keysAfter;
    EXPECT_EQ(Keys(controller), c.keysAfter);
    // Each row expects just its own events, which relies on Take emptying the log.
    EXPECT_EQ(log.Take(),
              c.thrown == "(nothing thrown)" ? std::vector<std::string>{"controllables"} : std::vector<std::string>{})
        << c.keysAfter;
  }
  EXPECT_FALSE(controller.HasMainControllable());
}

// A change of membership fires "controllables" alone; a move of a held point fires "moved" and
// then "state". Points that are not held yet, or no longer, can move without the controller
// announcing anything.
TEST(SpatialControllerTest, AnnouncesAddsRemovesAndMovesInOrder) {
  SpatialController controller;
  ControllerSignalLog log(controller);
  auto main = std::make_shared<TestControllable>(Point(0, 0, 1));
  auto reference = std::make_shared<TestControllable>(Point(1, 0, 0));

  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> events;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> moved = {"moved", "state"};
  const std::vector<std::string> changed = {"controllables"};
  // The steps share the points and the controller and must run in this order. "set unchanged
  // point" repeats the (0, 1, 2) of "move main", so nothing fires. The last step expects one pair
  // of events and not two, so adding main again must not leave it connected twice.
  const Step steps[] = {
      {"move before add", [&] { main->SetFocalPoint(Point(0, 0, 2)); }, none},
      {"add main", [&] { controller.AddSpatialControllable(main, SpatialControllable::RegularSteering); }, changed},
      {"add reference", [&] { controller.AddSpatialControllable(reference, SpatialControllable::NoiseReferenceNoise); },
       changed},
      {"move main", [&] { main->SetFocalPoint(Point(0, 1, 2)); }, moved},
      {"move reference", [&] { reference->SetFocalPoint(Point(2, 0, 0)); }, moved},
      {"set unchanged point", [&] { main->SetFocalPoint(Point(0, 1, 2)); }, none},
      {"remove main", [&] { controller.RemoveSpatialControllable(main); }, changed},
      {"move removed main", [&] { main->SetFocalPoint(Point(0, 1, 3)); }, none},
      {"move reference again", [&] { reference->SetFocalPoint(Point(3, 0, 0)); }, moved},
      {"re-add main", [&] { controller.AddSpatialControllable(main, SpatialControllable::AutoNoiseCancelling); },
       changed},
      {"move re-added main", [&] { main->SetFocalPoint(Point(0, 1, 4)); }, moved},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(log.Take(), step.events) << step.name;
  }
}

// A point can live longer than the controller it was added to, so destroying the controller has to
// cut the connection to the point's signal. Otherwise the later move would call into a dead
// object.
TEST(SpatialControllerTest, PointsOutliveTheirController) {
  auto main = std::make_shared<TestControllable>();
  int moves = 0;
  {
    SpatialController controller;
    controller.AddSpatialControllable(main, SpatialControllable::RegularSteering);
    controller.mFocalPointMoved.connect([&](SpatialController*) { ++moves; });
    main->SetFocalPoint(Point(1, 2, 3));
  }
  // The controller is gone here. The count must stay at the one move made inside the block, and
  // the point must have no slots left.
  main->SetFocalPoint(Point(3, 2, 1));
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(main->mFocalPointChanged.num_slots(), 0u);
}

// Each point is moved by a single thread, so the threads meet only in the controller and its
// signals.
TEST(SpatialControllerTest, AnnouncesMovesFromSeveralThreads) {
  SpatialController controller;
  auto main = std::make_shared<TestControllable>();
  auto reference = std::make_shared<TestControllable>();
  controller.AddSpatialControllable(main, SpatialControllable::RegularSteering);
  controller.AddSpatialControllable(reference, SpatialControllable::NoiseReferenceNoise);
  // Both movers can run these slots at the same moment, and a plain int could lose increments.
  std::atomic<int> moved{0};
  std::atomic<int> stateChanged{0};
  controller.mFocalPointMoved.connect([&](SpatialController*) { ++moved; });
  controller.mStateChanged.connect([&] { ++stateChanged; });

  constexpr int kMoves = 300;
  auto mover = [](std::shared_ptr<TestControllable> point) {
    for (int i = 1; i <= kMoves; ++i) {
      // x changes on each round, because setting the same point again fires nothing and would make
      // the total fall short.
      point->SetFocalPoint(Point(float(i), 0, 1));
    }
  };
  std::thread first(mover, main);
  std::thread second(mover, reference);
  first.join();
  second.join();
  // Read only after both joins, when all moves are done: 2 * 300 = 600 of each signal, none lost
  // and none doubled.
  EXPECT_EQ(moved.load(), 2 * kMoves);
  EXPECT_EQ(stateChanged.load(), 2 * kMoves);
}

TEST(SpatialControllerTest, CapturesPointsAsState) {
  SpatialController controller;
  // A controller without points still gives a state, an empty one, and not null.
  EXPECT_TRUE(controller.GetState()->GetPoints().empty());
  // The test keeps no pointer of its own, so the controller has to keep the point alive; further
  // down it is reached through GetMainControllable.
  controller.AddSpatialControllable(std::make_shared<TestControllable>(Point(1, 2, 3)),
                                    SpatialControllable::NoiseReferenceMain);
  controller.AddSpatialControllable(std::make_shared<TestControllable>(Point(-4, 5, 0.25f)),
                                    SpatialControllable::NoiseReferenceNoise);
  const auto state = controller.GetState();
  ASSERT_EQ(state->GetPoints().size(), 2u);
  EXPECT_EQ(state->GetPoints().at("main").type, "NoiseReferenceMain");
  EXPECT_EQ(state->GetPoints().at("main").point, Point(1, 2, 3));
  EXPECT_EQ(state->GetPoints().at("reference").type, "NoiseReferenceNoise");
  EXPECT_EQ(state->GetPoints().at("reference").point, Point(-4, 5, 0.25f));
  // A captured state is a copy: later moves leave it alone.
  controller.GetMainControllable()->SetFocalPoint(Point(9, 9, 9));
  EXPECT_EQ(state->GetPoints().at("main").point, Point(1, 2, 3));
}

// A controller with a noise-cancelling pair at (0,0,1) and (1,0,0).
struct PairFixture {
  // The points are declared after the controller, but all member initialisers run before this
  // body, so both exist when they are added.
  PairFixture() {
    controller.AddSpatialControllable(main, SpatialControllable::AutoNoiseCancelling);
    controller.AddSpatialControllable(reference, SpatialControllable::NoiseReferenceNoise);
  }
  SpatialController controller;
  std::shared_ptr<TestControllable> main = std::make_shared<TestControllable>(Point(0, 0, 1));
  std::shared_ptr<TestControllable> reference = std::make_shared<TestControllable>(Point(1, 0, 0));
};

// SetState goes through the held points and looks up each one's key in the state. A missing key
// logs a warning and leaves the point where it is, a different type throws, and entries without a
// held point are passed over.
TEST(SpatialControllerTest, RestoresStatesStrictly) {
  struct Case {
    const char* name;
    SpatialControllerState::Points points;
    std::string thrown;
    std::size_t warnings;
    Point main;
    Point reference;
  };
  // In "nothing matches" both held points lack an entry, hence two warnings. When main has the
  // wrong type, the error comes before reference is reached, so neither point moves. Points set
  // before an error are not put back.
  const Case cases[] = {
      {"both points",
       {{"main", {"AutoNoiseCancelling", Point(0, 3, 0)}}, {"reference", {"NoiseReferenceNoise", Point(0, 0, 7)}}},
       "(nothing thrown)",
       0,
       Point(0, 3, 0),
       Point(0, 0, 7)},
      {"reference missing",
       {{"main", {"AutoNoiseCancelling", Point(0, 3, 0)}}},
       "(nothing thrown)",
       1,
       Point(0, 3, 0),
       Point(1, 0, 0)},
      {"nothing matches",
       {{"other", {"RegularSteering", Point(0, 3, 0)}}},
       "(nothing thrown)",
       2,
       Point(0, 0, 1),
       Point(1, 0, 0)},
      {"extra entry ignored",
       {{"main", {"AutoNoiseCancelling", Point(0, 3, 0)}},
        {"reference", {"NoiseReferenceNoise", Point(0, 0, 7)}},
        {"zeta", {"RegularSteering", Point(5, 5, 5)}}},
       "(nothing thrown)",
       0,
       Point(0, 3, 0),
       Point(0, 0, 7)},
      {"main of another type",
       {{"main", {"RegularSteering", Point(0, 3, 0)}}, {"reference", {"NoiseReferenceNoise", Point(0, 0, 7)}}},
       "runtime_error: " + kSetStateSignature + " point type does not match",
       0,
       Point(0, 0, 1),
       Point(1, 0, 0)},
      // main comes first in key order and keeps its new place.
      {"reference of another type",
       {{"main", {"AutoNoiseCancelling", Point(0, 3, 0)}}, {"reference", {"NoiseReferenceMain", Point(0, 0, 7)}}},
       "runtime_error: " + kSetStateSignature + " point type does not match",
       0,
       Point(0, 3, 0),
       Point(1, 0, 0)},
  };
  for (const auto& c : cases) {
    // Points keep what a row sets, even when it throws, so each row starts from a new pair at (0,
    // 0, 1) and (1, 0, 0).
    PairFixture fixture;
    ZqLogCapture log;
    EXPECT_EQ(ZqThrownText([&] { fixture.controller.SetState(State(c.points)); }), c.thrown) << c.name;
    EXPECT_EQ(log.Count(kSetStateSignature + " point does not match"), c.warnings) << c.name;
    EXPECT_EQ(fixture.main->mPoint, c.main) << c.name;
    EXPECT_EQ(fixture.reference->mPoint, c.reference) << c.name;
  }
  PairFixture fixture;
  // Null is an error here, while SetStateWithNoFail ignores it.
  EXPECT_EQ(ZqThrownText([&] { fixture.controller.SetState(nullptr); }),
            "invalid_argument: " + kSetStateSignature + " the state is null");
}

// The lenient restore takes over positions by key without looking at types, and then scales the
// reference to main's distance from the origin, keeping its direction.
TEST(SpatialControllerTest, RestoresStatesLeniently) {
  struct Case {
    const char* name;
    bool withMain;
    SpatialControllerState::Points points;
    Point main;
    Point reference;
  };
  // In the first row main ends at distance 2, so the reference (0, 0, 5) becomes (0, 0, 5) * 2 / 5
  // = (0, 0, 2). The second state has no reference, so the held (1, 0, 0) is stretched to main's
  // distance of 4. A reference at the origin has no direction to scale along and stays there,
  // while a main at the origin has distance 0 and draws the reference to it.
  const Case cases[] = {
      {"reference takes main's distance",
       true,
       {{"main", {"RegularSteering", Point(0, 2, 0)}}, {"reference", {"NoiseReferenceNoise", Point(0, 0, 5)}}},
       Point(0, 2, 0),
       Point(0, 0, 2)},
      {"types are not compared", true, {{"main", {"SomethingElse", Point(0, 0, 4)}}}, Point(0, 0, 4), Point(4, 0, 0)},
      {"empty state still scales the reference", true, {}, Point(0, 0, 1), Point(1, 0, 0)},
      {"reference at the origin stays there",
       true,
       {{"main", {"RegularSteering", Point(0, 3, 0)}}, {"reference", {"NoiseReferenceNoise", Point(0, 0, 0)}}},
       Point(0, 3, 0),
       Point(0, 0, 0)},
      {"main at the origin pulls the reference in",
       true,
       {{"main", {"RegularSteering", Point(0, 0, 0)}}},
       Point(0, 0, 0),
       Point(0, 0, 0)},
      {"without main the reference keeps its distance",
       false,
       {{"main", {"RegularSteering", Point(0, 2, 0)}}, {"reference", {"NoiseReferenceNoise", Point(0, 0, 5)}}},
       Point(0, 0, 1),
       Point(0, 0, 5)},
  };
  for (const auto& c : cases) {
    PairFixture fixture;
    if (!c.withMain) {
      // The fixture still owns the removed point, so its position can be checked below: it must
      // stay at (0, 0, 1) although the state has an entry for "main".
      fixture.controller.RemoveSpatialControllable(fixture.main);
    }
    fixture.controller.SetStateWithNoFail(State(c.points));
    EXPECT_EQ(fixture.main->mPoint, c.main) << c.name;
    // Scaling can round, so the reference gets a small tolerance; main is taken over as it is and
    // compared exactly.
    EXPECT_NEAR(fixture.reference->mPoint.x, c.reference.x, 1e-6f) << c.name;
    EXPECT_NEAR(fixture.reference->mPoint.y, c.reference.y, 1e-6f) << c.name;
    EXPECT_NEAR(fixture.reference->mPoint.z, c.reference.z, 1e-6f) << c.name;
  }
  PairFixture fixture;
  fixture.controller.SetStateWithNoFail(nullptr);
  // Counting the sets shows more than positions would: writing the old values back would leave the
  // points in place but still raise the count.
  EXPECT_EQ(fixture.main->mSetCount + fixture.reference->mSetCount, 0);
}

TEST(SpatialControllerTest, KeepsPointsAcrossARebuild) {
  // What a beam does when its beamformer type changes: capture, rebuild, restore leniently.
  SpatialController controller;
  // Its distance is 5, since 3 * 3 + 4 * 4 = 25; the reference is expected to end up at that
  // distance.
  controller.AddSpatialControllable(std::make_shared<TestControllable>(Point(0, 3, 4)),
                                    SpatialControllable::RegularSteering);
  // Has to be captured before the removal, as GetState sees only the points held at the time.
  const auto before = controller.GetState();
  // The old main must go first, or adding the new one under the same key would be refused.
  controller.RemoveSpatialControllable(controller.GetMainControllable());
  auto main = std::make_shared<TestControllable>();
  auto reference = std::make_shared<TestControllable>(Point(0, 0, 1));
  controller.AddSpatialControllable(main, SpatialControllable::NoiseReferenceMain);
  controller.AddSpatialControllable(reference, SpatialControllable::NoiseReferenceNoise);
  // SetState would throw here, because the state says RegularSteering and the new main is
  // NoiseReferenceMain.
  controller.SetStateWithNoFail(before);
  EXPECT_EQ(main->mPoint, Point(0, 3, 4));
  // The state has no entry for the reference, so it keeps its direction along z and is only
  // stretched from 1 to 5.
  EXPECT_EQ(reference->mPoint, Point(0, 0, 5));
}

}  // namespace

}  // namespace spatial_controller_test
