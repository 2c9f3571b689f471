/*
 * Tests how CombiningBeamBlocksTapNode listens in on several beams and sums their blocks. A test
 * adds fake beams to the node and pulls blocks through them with Deliver; the node sees each block
 * as it passes, and once as many have arrived as beams are tapped it emits their sum, which a
 * Recorder collects. The emission happens inside the pull that completes the set, so errors also
 * surface there. Further tests cover removal, a beam replacing its processing node, refused beams,
 * destruction and pulls from several threads.
 */
#include "MixingTestNodes.h"

#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/audio/mixing/ZqTappableBeam.h>

#include <zqf/signal/ZqSignal.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A beam whose processing node has one source "out" handing out the block set by the test; a
// type change replaces the node.
class FakeBeam : public ZqTappableBeam {
 public:
  explicit FakeBeam(std::string key, std::vector<std::string> sources = {"out"})
      : mKey(std::move(key)), mSources(std::move(sources)) {
    // Builds the first node right away, so GetProcessingBeam has a node to return before any type
    // change.
    Rebuild();
  }

  std::string Key() const override { return mKey; }
  std::shared_ptr<ZqProcessingNode> GetProcessingBeam() const override {
    // ChangeType may swap the pointer, so it is copied under the lock; the caller's copy keeps the
    // old node alive after a swap.
    std::lock_guard lock(mMutex);
    return mNode;
  }
  ZqConnection ConnectToBeamformerTypeChanged(std::function<void()> slot) override {
    return mTypeChanged.connect(std::move(slot));
  }

  void ChangeType() {
    // The node is replaced before the signal fires, so a slot that asks for the processing beam
    // gets the new one. Rebuild has released the mutex by then; holding it here would deadlock a
    // slot that calls GetProcessingBeam on this thread.
    Rebuild();
    mTypeChanged();
  }
  // Shows whether a tap still listens for type changes, which the tests use to check that
  // connections are cleaned up.
  size_t TypeSlots() const { return mTypeChanged.num_slots(); }

  // Pulls the beam's source for the frame with a block of the samples; returns what it hands on.
  std::shared_ptr<const ProcessingBlock> Deliver(unsigned long long frame,
                                                 std::shared_ptr<const ProcessingBlock> block) {
    std::shared_ptr<ScriptedNode> node;
    {
      // Held only to copy the pointer. The pull below runs the tap's slots, and those must be free
      // to call back into this beam.
      std::lock_guard lock(mMutex);
      node = mNode;
    }
    node->SetBlock(mSources.front(), block);
    return node->GetProcessingSource(mSources.front())->PullData(frame);
  }

 private:
  void Rebuild() {
    std::lock_guard lock(mMutex);
    mNode = std::make_shared<ScriptedNode>(mSources);
  }

  std::string mKey;
  std::vector<std::string> mSources;
  mutable std::mutex mMutex;
  std::shared_ptr<ScriptedNode> mNode;
  ZqSignal<void()> mTypeChanged;
};

// Collects the combined blocks from the moment it is built. The slot captures this, so a recorder
// has to stay where it was constructed.
struct Recorder {
  explicit Recorder(CombiningBeamBlocksTapNode& node)
      : connection(node.ConnectToCombinedBlock([this](std::shared_ptr<ProcessingBlock> block) {
          std::lock_guard lock(mutex);
          blocks.push_back(std::move(block));
        })) {}
  std::vector<std::shared_ptr<ProcessingBlock>> Blocks() {
    std::lock_guard lock(mutex);
    return blocks;
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<ProcessingBlock>> blocks;
  // Declared last, so it connects after the mutex and vector exist and disconnects before they are
  // destroyed.
  ZqScopedConnection connection;
};

// One pull in a scripted sequence; beam is an index into the row's beams.
struct Arrival {
  size_t beam;
  std::vector<float> samples;
  long long timestampNs;
};

// The two emitted vectors run in parallel: entry i of each describes the i-th combined block.
struct CombineCase {
  std::string name;
  size_t beams;
  std::vector<Arrival> arrivals;
  std::vector<std::vector<float>> emitted;
  std::vector<long long> emittedTimestamps;
};

TEST(CombiningBeamBlocksTapNodeTest, CombinesOneBlockPerTappedBeam) {
  // An emitted block carries the timestamp of the arrival that completed its set. In the row with
  // two sets, 1 + 2 + 4 = 7 is emitted at 3 and 8 + 16 + 32 = 56 at 6, whatever order the beams
  // deliver in.
  const std::vector<CombineCase> cases = {
      {"two beams", 2, {{0, {1, 2, 3}, 10}, {1, {10, 20, 30}, 20}}, {{11, 22, 33}}, {20}},
      {"one beam, each block at once", 1, {{0, {1, 2}, 10}, {0, {3, 4}, 20}}, {{1, 2}, {3, 4}}, {10, 20}},
      {"three beams, nothing before the third", 3, {{0, {1}, 1}, {1, {2}, 2}}, {}, {}},
      {"three beams, two sets",
       3,
       {{0, {1}, 1}, {1, {2}, 2}, {2, {4}, 3}, {2, {8}, 4}, {0, {16}, 5}, {1, {32}, 6}},
       {{7}, {56}},
       {3, 6}},
      {"arrivals are counted, not matched by beam", 2, {{0, {1}, 1}, {0, {2}, 2}}, {{3}}, {2}},
  };
  for (const CombineCase& row : cases) {
    auto node = std::make_shared<CombiningBeamBlocksTapNode>();
    Recorder recorder(*node);
    std::vector<std::shared_ptr<FakeBeam>> beams;
    for (size_t i = 0; i < row.beams; ++i) {
      beams.push_back(std::make_shared<FakeBeam>("beam" + std::to_string(i)));
      node->AddTapBeam(beams.back());
    }
    EXPECT_EQ(node->GetTapBeamCount(), row.beams) << row.name;
    std::vector<std::shared_ptr<const ProcessingBlock>> delivered;
    unsigned long long frame = 1;
    for (const Arrival& arrival : row.arrivals) {
      auto block = MakeSamples(arrival.samples, StreamEvent::Continuing, arrival.timestampNs);
      // Tapping must not disturb the beam's own consumer, which gets the very same block object
      // back.
      EXPECT_EQ(beams[arrival.beam]->Deliver(frame++, block), block) << row.name;
      delivered.push_back(block);
    }
    const auto emitted = recorder.Blocks();
    ASSERT_EQ(emitted.size(), row.emitted.size()) << row.name;
    for (size_t i = 0; i < emitted.size(); ++i) {
      EXPECT_EQ(SamplesOf(emitted[i]), row.emitted[i]) << row.name << " set " << i;
      EXPECT_EQ(emitted[i]->GetTimestamp(), ZqTimestamp(row.emittedTimestamps[i])) << row.name << " set " << i;
      for (const auto& block : delivered) {
        EXPECT_NE(emitted[i], block) << row.name << ": the emitted block is a copy";
      }
    }
    // The blocks handed downstream are unchanged.
    for (size_t i = 0; i < delivered.size(); ++i) {
      EXPECT_EQ(SamplesOf(delivered[i]), row.arrivals[i].samples) << row.name << " arrival " << i;
    }
  }
}

TEST(CombiningBeamBlocksTapNodeTest, IgnoresANullBlock) {
  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  Recorder recorder(*node);
  auto beam = std::make_shared<FakeBeam>("a");
  node->AddTapBeam(beam);
  // With one beam tapped, any counted block would be emitted at once, so the empty recorder proves
  // that null is not counted.
  node->AddBlockAndEmitIfCombined(nullptr);
  EXPECT_TRUE(recorder.Blocks().empty());
  beam->Deliver(1, MakeSamples({5}));
  ASSERT_EQ(recorder.Blocks().size(), 1u);
}

TEST(CombiningBeamBlocksTapNodeTest, RefusesASetOfDifferentSizesAndGoesOnWithTheNext) {
  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  Recorder recorder(*node);
  auto a = std::make_shared<FakeBeam>("a");
  auto b = std::make_shared<FakeBeam>("b");
  node->AddTapBeam(a);
  node->AddTapBeam(b);
  a->Deliver(1, MakeSamples({1, 2}));
  try {
    // This block completes the set, so the size error leaves through b's own pull.
    b->Deliver(1, MakeSamples({1, 2, 3}));
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Left and right channel have different sizes");
  }
  EXPECT_TRUE(recorder.Blocks().empty());
  // The failed set is gone as a whole. Had a block of it stayed behind, this delivery alone would
  // complete a set.
  a->Deliver(2, MakeSamples({1, 1}));
  b->Deliver(2, MakeSamples({2, 2}));
  const auto emitted = recorder.Blocks();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(SamplesOf(emitted[0]), (std::vector<float>{3, 3}));
}

TEST(CombiningBeamBlocksTapNodeTest, DropsLeftoversOfARemovedBeam) {
  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  Recorder recorder(*node);
  auto a = std::make_shared<FakeBeam>("a");
  auto b = std::make_shared<FakeBeam>("b");
  auto c = std::make_shared<FakeBeam>("c");
  node->AddTapBeam(a);
  node->AddTapBeam(b);
  node->AddTapBeam(c);
  a->Deliver(1, MakeSamples({100}));
  b->Deliver(1, MakeSamples({200}));
  // Two blocks are pending and the count falls to two, yet the removal itself emits nothing.
  node->RemoveTapBeam("c");
  EXPECT_EQ(node->GetTapBeamCount(), 2u);
  EXPECT_EQ(c->TypeSlots(), 0u);
  c->Deliver(1, MakeSamples({1000}));  // no longer tapped
  // The first block after the removal completes a set with the newest leftover.
  a->Deliver(2, MakeSamples({1}));
  // The sum before this was 200 + 1 = 201, with the older leftover 100 dropped; now 2 waits for 4
  // and gives 6. The 1000 from the removed beam shows up in neither.
  b->Deliver(2, MakeSamples({2}));
  a->Deliver(3, MakeSamples({4}));
  const auto emitted = recorder.Blocks();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(SamplesOf(emitted[0]), (std::vector<float>{201}));
  EXPECT_EQ(SamplesOf(emitted[1]), (std::vector<float>{6}));
  node->RemoveTapBeam("unknown");
  EXPECT_EQ(node->GetTapBeamCount(), 2u);
}

TEST(CombiningBeamBlocksTapNodeTest, FollowsABeamThroughATypeChange) {
  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  Recorder recorder(*node);
  auto a = std::make_shared<FakeBeam>("a");
  auto b = std::make_shared<FakeBeam>("b");
  node->AddTapBeam(a);
  node->AddTapBeam(b);
  // Deliver now pulls from the new node, so the sum below only appears if the tap has moved there.
  // A beam tapped twice would complete a set by itself.
  a->ChangeType();
  EXPECT_EQ(node->GetTapBeamCount(), 2u);
  a->Deliver(1, MakeSamples({1}));
  b->Deliver(1, MakeSamples({2}));
  ASSERT_EQ(recorder.Blocks().size(), 1u);
  EXPECT_EQ(SamplesOf(recorder.Blocks()[0]), (std::vector<float>{3}));
}

TEST(CombiningBeamBlocksTapNodeTest, RefusesBeamsItCannotTap) {
  // Lives on the stack with no shared_ptr owner, so the node cannot obtain a weak reference to
  // itself. The refusal must leave neither a counted beam nor a type slot behind.
  CombiningBeamBlocksTapNode unowned;
  auto beam = std::make_shared<FakeBeam>("a");
  EXPECT_THROW(unowned.AddTapBeam(beam), std::bad_weak_ptr);
  EXPECT_THROW(unowned.ConnectToProcessingBeam(beam), std::bad_weak_ptr);
  EXPECT_EQ(unowned.GetTapBeamCount(), 0u);
  EXPECT_EQ(beam->TypeSlots(), 0u);

  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  // A beam with two sources is refused too, again without leaving anything connected.
  auto twoSources = std::make_shared<FakeBeam>("b", std::vector<std::string>{"x", "y"});
  EXPECT_THROW(node->AddTapBeam(twoSources), std::out_of_range);
  EXPECT_EQ(node->GetTapBeamCount(), 0u);
  EXPECT_EQ(twoSources->TypeSlots(), 0u);
}

TEST(CombiningBeamBlocksTapNodeTest, DisconnectsEverythingWhenDestroyed) {
  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  auto beam = std::make_shared<FakeBeam>("a");
  node->AddTapBeam(beam);
  EXPECT_EQ(beam->TypeSlots(), 1u);
  // Drops the last owner, which shows that the taps do not keep the node alive. The pull and type
  // change that follow must run without reaching it.
  node.reset();
  EXPECT_EQ(beam->TypeSlots(), 0u);
  beam->Deliver(1, MakeSamples({1}));
  beam->ChangeType();
}

// Beams pulled on threads of their own: every set sums to the same total.
TEST(CombiningBeamBlocksTapNodeTest, CombinesBlocksArrivingOnSeveralThreads) {
  auto node = std::make_shared<CombiningBeamBlocksTapNode>();
  Recorder recorder(*node);
  const size_t beamCount = 4;
  const unsigned long long frames = 200;
  std::vector<std::shared_ptr<FakeBeam>> beams;
  for (size_t i = 0; i < beamCount; ++i) {
    beams.push_back(std::make_shared<FakeBeam>("beam" + std::to_string(i)));
    node->AddTapBeam(beams.back());
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < beamCount; ++i) {
    threads.emplace_back([&beams, i] {
      // Sets are filled by arrival, so one may hold two blocks of the same beam and none of
      // another. Identical blocks make the sum the same anyway, and 4 * 200 arrivals give exactly
      // 200 sets.
      for (unsigned long long frame = 1; frame <= frames; ++frame) {
        beams[i]->Deliver(frame, MakeSamples({1, 2, 3, 4}));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto emitted = recorder.Blocks();
  ASSERT_EQ(emitted.size(), frames);
  for (const auto& block : emitted) {
    EXPECT_EQ(SamplesOf(block), (std::vector<float>{4, 8, 12, 16}));
  }
}

}  // namespace
