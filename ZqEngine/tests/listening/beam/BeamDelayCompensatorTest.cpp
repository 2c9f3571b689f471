/*
 * Beams with noise suppression deliver later than the rest, and these tests check which registered
 * beams are delayed to match them. A test sets up its beams, registers them with the compensator,
 * switches suppression on their output nodes and reads back which nodes report a delay. The
 * expected pattern depends on the registered beams alone, so removing a beam must change it as
 * well.
 */
#include <core/listening/beam/BeamDelayCompensator.h>

#include "listening/beam/ListeningBeamFixture.h"
#include "support/ZqNoiseSuppressionModelResources.h"

#include <core/audio/output/OutputEffectNode.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Looks for the delay by its description, so the result says that a beam waits but not for how
// long.
bool Compensates(const ZqBeam& beam) {
  for (const auto& delay : beam.GetOutputEffectNode()->GetProcessingDelays()) {
    if (delay.description == "Delay effect") return true;
  }
  return false;
}

// Needs a beam that is set up, since a beam that is down has no output node.
void SetSuppression(ZqBeam& beam, bool enabled) {
  beam.GetOutputEffectNode()->SetNoiseSuppressionConfig({enabled, 0.5f, false, 100.0f});
}

// Beams with noise suppression (the model is written among the protected resources, so the
// output nodes have it), one terminating node each.
struct Beams {
  explicit Beams(const std::vector<bool>& suppression) {
    EXPECT_TRUE(ZqNoiseSuppressionModelResources::WriteStore()) << ZqNoiseSuppressionModelResources::kNotWritten;
    for (size_t i = 0; i < suppression.size(); ++i) {
      // SetupGraph takes the node by reference, so each one is held by pointer and stays in place
      // while the vector grows.
      terminating.push_back(std::make_unique<OutputTestNode>(std::vector<std::string>{"left", "right"}));
      auto beam = f.MakeBeam(ZqBeam::DAS, "beam" + std::to_string(i));
      beam->SetupGraph(f.rig.Synced(), *terminating.back());
      SetSuppression(*beam, suppression[i]);
      beams.push_back(beam);
    }
  }
  ~Beams() {
    // TerminateGraph throws on a beam that is down, so the beams in this list must stay up until
    // here.
    for (auto& beam : beams) beam->TerminateGraph();
  }
  std::vector<bool> Compensation() const {
    std::vector<bool> result;
    for (const auto& beam : beams) result.push_back(Compensates(*beam));
    return result;
  }

  // Declared first and so destroyed last, after the beams and nodes that were built on its rig.
  ListeningBeamFixture f;
  std::vector<std::unique_ptr<OutputTestNode>> terminating;
  std::vector<std::shared_ptr<ZqBeam>> beams;
};

}  // namespace

TEST(BeamDelayCompensatorTest, BeamsWithoutSuppressionWaitForThoseWithIt) {
  struct Case {
    std::vector<bool> suppression;
    std::vector<bool> compensation;
  };
  // A beam waits when it has no suppression itself and another one has: {false, true, false} gives
  // {true, false, true}. With suppression on all beams or on none, nobody waits.
  const std::vector<Case> cases = {
      {{false, false}, {false, false}},
      {{true, false}, {false, true}},
      {{true, true}, {false, false}},
      {{false, true, false}, {true, false, true}},
      {{true}, {false}},
  };
  for (const auto& c : cases) {
    Beams b(c.suppression);
    BeamDelayCompensator compensator;
    for (const auto& beam : b.beams) compensator.AddBeamToCompensation(beam);
    EXPECT_EQ(b.Compensation(), c.compensation) << c.suppression.size();
  }
}

TEST(BeamDelayCompensatorTest, FollowsSuppressionChangesOfRegisteredBeams) {
  Beams b({false, false});
  BeamDelayCompensator compensator;
  for (const auto& beam : b.beams) compensator.AddBeamToCompensation(beam);
  SetSuppression(*b.beams[0], true);
  EXPECT_EQ(b.Compensation(), (std::vector<bool>{false, true}));
  SetSuppression(*b.beams[0], false);
  EXPECT_EQ(b.Compensation(), (std::vector<bool>{false, false}));
}

TEST(BeamDelayCompensatorTest, RemovingTheSuppressedBeamReleasesTheOthers) {
  Beams b({true, false, false});
  BeamDelayCompensator compensator;
  for (const auto& beam : b.beams) compensator.AddBeamToCompensation(beam);
  EXPECT_EQ(b.Compensation(), (std::vector<bool>{false, true, true}));
  compensator.RemoveBeamFromCompensation(b.beams[0]);
  EXPECT_EQ(b.Compensation(), (std::vector<bool>{false, false, false}));
  // The removed beam no longer counts, and its own setting is left alone.
  compensator.RemoveBeamFromCompensation(b.beams[1]);
  SetSuppression(*b.beams[1], true);
  EXPECT_FALSE(Compensates(*b.beams[2]));
  // Its suppression is already on, so it goes off first to make the second call a real change.
  SetSuppression(*b.beams[0], false);
  SetSuppression(*b.beams[0], true);
  EXPECT_FALSE(Compensates(*b.beams[2]));
}

TEST(BeamDelayCompensatorTest, ABeamRegisteredTwiceIsHeldOnce) {
  Beams b({false, false});
  BeamDelayCompensator compensator;
  compensator.AddBeamToCompensation(b.beams[0]);
  compensator.AddBeamToCompensation(b.beams[0]);
  compensator.AddBeamToCompensation(b.beams[1]);
  compensator.RemoveBeamFromCompensation(b.beams[0]);
  // Removed once, it is gone: its suppression no longer makes the other beam wait.
  SetSuppression(*b.beams[0], true);
  EXPECT_FALSE(Compensates(*b.beams[1]));
  // A change on the beam that is still registered must not bring the removed one, whose
  // suppression is on, back into the count.
  SetSuppression(*b.beams[1], true);
  SetSuppression(*b.beams[1], false);
  EXPECT_FALSE(Compensates(*b.beams[1]));
}

TEST(BeamDelayCompensatorTest, ABeamThatIsNotSetUpCountsAsWithoutSuppression) {
  Beams b({true});
  // Kept out of b.beams, whose destructor would try to terminate it.
  auto down = b.f.MakeBeam(ZqBeam::DAS, "down");
  BeamDelayCompensator compensator;
  compensator.AddBeamToCompensation(down);
  compensator.AddBeamToCompensation(b.beams[0]);
  EXPECT_FALSE(Compensates(*b.beams[0]));
  compensator.RemoveBeamFromCompensation(down);
}
