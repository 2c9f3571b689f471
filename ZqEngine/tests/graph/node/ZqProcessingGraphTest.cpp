/*
 * Builds small graphs of generator, pass-through, summing and recording nodes and checks how sinks
 * pull blocks through them. A pull starts at a sink, asks each connected source for a frame id,
 * and a source either answers from its cached block or runs its node's pull function, which may
 * pull further sinks. The generator's call count and frame list reveal how often that function
 * really ran. Frame ids must not fall on any one source, so the tests count upwards and build new
 * nodes for each case. Sequential and parallel pulls are compared for order, errors and caching.
 */
#include <core/graph/node/ZqProcessingNode.h>

#include "GraphTestNodes.h"

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The message spells out the signature of PullSources and is compared in full, so a change of its
// wording has to be repeated here.
const std::string kPullSourcesText =
    "runtime_error: ZqProcessingSink::PulledVector ZqProcessingSink::PullSources(const uint64_t, bool) source is "
    "zeroed, lifetime management is wrong";

// Each pulled entry refers to its source weakly. The result of lock() is used unchecked, so the
// nodes that own the sources must still be alive when this is called.
std::vector<std::string> Identifiers(const ZqProcessingSink::PulledVector& pulled) {
  std::vector<std::string> identifiers;
  for (const auto& [source, block] : pulled) {
    identifiers.push_back(source.lock()->GetSourceIdentifier());
  }
  return identifiers;
}

TEST(ZqProcessingGraphTest, SharedSourceIsComputedOncePerFrameAcrossSinks) {
  struct Case {
    std::vector<unsigned long long> frames;
    bool parallel;
    int expectedCalls;
  };
  // The expected calls are the number of distinct frames: {1, 1, 2, 2, 3} gives 3. {0, 0, 5} gives
  // 2, so frame 0 is computed like any other and is not mistaken for an already cached one.
  for (const Case& c : {Case{{1}, false, 1}, Case{{1, 1, 2, 2, 3}, false, 3}, Case{{0, 0, 5}, false, 2},
                        Case{{1, 1, 2, 2, 3}, true, 3}, Case{{123, 124, 124, 125}, true, 3}}) {
    SCOPED_TRACE(::testing::Message() << "frames " << c.frames.size() << " parallel " << c.parallel);
    GeneratorNode generator({{"gen", 0.5f}});
    // Two paths into each of two sinks, so the parallel form has two sources to spread.
    PassThroughNode first("first");
    PassThroughNode second("second");
    RecordingNode end({{"left", true}, {"right", true}});
    first.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("gen"));
    second.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("gen"));
    for (const char* sink : {"left", "right"}) {
      // Both sources are called "out", so sorting by identifier cannot tell them apart. The checks
      // below compare blocks that are all the same object and therefore hold in either order.
      end.GetProcessingSink(sink)->ConnectToSource(first.GetProcessingSource("out"));
      end.GetProcessingSink(sink)->ConnectToSource(second.GetProcessingSource("out"));
    }
    for (unsigned long long frame : c.frames) {
      auto left = end.GetProcessingSink("left")->PullSources(frame, c.parallel);
      auto right = end.GetProcessingSink("right")->PullSources(frame, c.parallel);
      ASSERT_EQ(left.size(), 2u);
      ASSERT_EQ(right.size(), 2u);
      // Every sink of the frame receives the one block the generator computed.
      EXPECT_EQ(left[0].second.get(), right[1].second.get());
      // Pointer equality, not equal samples, is what shows that the block was shared rather than
      // computed again.
      EXPECT_EQ(left[1].second.get(), right[0].second.get());
      EXPECT_EQ(left[0].second.get(), left[1].second.get());
      EXPECT_EQ(left[0].second->GetTimestamp().GetNanoSeconds(), static_cast<long long>(frame));
    }
    EXPECT_EQ(generator.Calls(), c.expectedCalls);
  }
}

TEST(ZqProcessingGraphTest, RefusesFrameIdsBelowTheLastOne) {
  struct Case {
    unsigned long long last;
    unsigned long long current;
    std::string expected;
  };
  const std::string prefix =
      "runtime_error: std::shared_ptr<const ProcessingBlock> ZqProcessingSource::PullData(const uint64_t) pullId "
      "should be (non-strictly) increasing. (current)";
  // The largest 64-bit value is accepted as a frame id and printed unsigned, so it is not reserved
  // as a marker for "nothing pulled yet". One step below the last id is enough to be refused.
  for (const Case& c : {Case{7, 5, prefix + "5, (last)7"}, Case{1, 0, prefix + "0, (last)1"},
                        Case{18446744073709551615ull, 18446744073709551614ull,
                             prefix + "18446744073709551614, (last)18446744073709551615"}}) {
    SCOPED_TRACE(c.expected);
    GeneratorNode generator({{"gen", 1.0f}});
    auto source = generator.GetProcessingSource("gen");
    auto cached = source->PullData(c.last);
    EXPECT_EQ(ZqThrownText([&] { source->PullData(c.current); }), c.expected);
    // The refused pull changed nothing: the last frame is still answered from the cache.
    EXPECT_EQ(source->PullData(c.last).get(), cached.get());
    // One call in total: the refused pull threw before it reached the pull function, and the
    // repeated one came from the cache.
    EXPECT_EQ(generator.Calls(), 1);
  }
}

// A null block is left out of the pulled list, so callers get fewer entries than there are
// connections. It is not cached either: pulling frame 3 twice runs the function twice, while a
// real block would have been computed once.
TEST(ZqProcessingGraphTest, EmptyBlocksContributeNothingAndAreComputedAgain) {
  GeneratorNode generator({{"gen", 1.0f}});
  *generator.behaviour = [](const std::string&, unsigned long long) { return nullptr; };
  RecordingNode end({{"in", true}});
  end.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("gen"));
  for (bool parallel : {false, true}) {
    EXPECT_TRUE(end.GetProcessingSink("in")->PullSources(3, parallel).empty());
  }
  EXPECT_EQ(generator.Frames(), (std::vector<unsigned long long>{3, 3}));
}

TEST(ZqProcessingGraphTest, SinkWithoutSourcesPullsNothing) {
  RecordingNode end({{"in", true}});
  for (bool parallel : {false, true}) {
    EXPECT_TRUE(end.GetProcessingSink("in")->PullSources(1, parallel).empty());
  }
}

// A sequential pull returns entries in the order of connection, a parallel one sorted by source
// identifier, which makes its result independent of which job ends first. The sort compares
// characters by code: "a" comes before its extension "ab", and the capitals "A" and "B" before
// "a".
TEST(ZqProcessingGraphTest, ParallelPullsAreOrderedByIdentifierSequentialOnesByConnection) {
  struct Case {
    std::vector<std::string> connectionOrder;
    bool parallel;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{{"b", "a", "c"}, false, {"b", "a", "c"}}, Case{{"b", "a", "c"}, true, {"a", "b", "c"}},
                        Case{{"c", "ab", "a", "b"}, true, {"a", "ab", "b", "c"}},
                        Case{{"B", "a", "A"}, true, {"A", "B", "a"}}, Case{{"b"}, true, {"b"}}}) {
    SCOPED_TRACE(::testing::Message() << "parallel " << c.parallel << " first " << c.connectionOrder.front());
    std::vector<GeneratorNode::Output> outputs;
    for (const auto& identifier : c.connectionOrder) {
      outputs.push_back({identifier, 1.0f});
    }
    GeneratorNode generator(outputs);
    RecordingNode end({{"in", true}});
    for (const auto& identifier : c.connectionOrder) {
      end.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource(identifier));
    }
    // The second frame shows that pulling leaves the order of the connections untouched.
    for (unsigned long long frame : {1ull, 2ull}) {
      EXPECT_EQ(Identifiers(end.GetProcessingSink("in")->PullSources(frame, c.parallel)), c.expected);
    }
  }
}

// While a ScopedInlinePulls lives, a parallel pull runs its jobs on the calling thread. The jobs
// then run in connection order c, a, b, yet the result is still sorted a, b, c, so callers see the
// same list as from a truly parallel pull.
TEST(ZqProcessingGraphTest, ParallelPullsUnderInlinePullsRunOnTheCallingThreadInIdentifierOrder) {
  GeneratorNode generator({{"c", 1.0f}, {"a", 2.0f}, {"b", 3.0f}});
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> pulls;
  *generator.behaviour = [&](const std::string& identifier, unsigned long long frame) {
    // The lock keeps the list intact even if the pulls were to run on other threads, in which case
    // the checks on the thread ids would report it.
    std::lock_guard lock(mutex);
    pulls.emplace_back(identifier, std::this_thread::get_id());
    return MakeFloatBlock(1.0f, 4, frame);
  };
  RecordingNode end({{"in", true}});
  for (const char* identifier : {"c", "a", "b"}) {
    end.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource(identifier));
  }
  {
    // Scopes nest: the end of the inner one must not switch parallel jobs back on while this one
    // is alive.
    const ZqProcessingSink::ScopedInlinePulls outer;
    {
      const ZqProcessingSink::ScopedInlinePulls inner;
      EXPECT_EQ(Identifiers(end.GetProcessingSink("in")->PullSources(1, true)),
                (std::vector<std::string>{"a", "b", "c"}));
    }
    // Still inline while the outer scope lives.
    EXPECT_EQ(Identifiers(end.GetProcessingSink("in")->PullSources(2, true)),
              (std::vector<std::string>{"a", "b", "c"}));
  }
  // Pulled in connection order, each on the calling thread.
  std::lock_guard lock(mutex);
  // Three sources times two frames; i % 3 maps each entry to its place in the connection order.
  ASSERT_EQ(pulls.size(), 6u);
  for (size_t i = 0; i < pulls.size(); ++i) {
    EXPECT_EQ(pulls[i].first, (std::vector<std::string>{"c", "a", "b"})[i % 3]) << i;
    EXPECT_EQ(pulls[i].second, std::this_thread::get_id()) << i;
  }
}

// Four branches ask for the same generator source at the same frame, possibly at the same time.
// Each must get the block, but only one may compute it.
TEST(ZqProcessingGraphTest, ParallelPullThroughADiamondComputesTheSharedSourceOnce) {
  GeneratorNode generator({{"gen", 0.25f}});
  std::vector<std::unique_ptr<PassThroughNode>> branches;
  SummingNode sum(true);
  for (int i = 0; i < 4; ++i) {
    branches.push_back(std::make_unique<PassThroughNode>("branch" + std::to_string(i)));
    branches.back()->GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("gen"));
    sum.GetProcessingSink("in")->ConnectToSource(branches.back()->GetProcessingSource("out"));
  }
  RecordingNode end({{"in", false}});
  end.GetProcessingSink("in")->ConnectToSource(sum.GetProcessingSource("out"));
  for (unsigned long long frame = 1; frame <= 20; ++frame) {
    auto pulled = end.GetProcessingSink("in")->PullSources(frame, true);
    ASSERT_EQ(pulled.size(), 1u);
    // Four branches of 0.25 add up to exactly 1.0 in float; with one branch lost the sum would be
    // 0.75.
    EXPECT_EQ(FirstSample(pulled.front().second), 1.0f);
  }
  // One call per frame for 20 frames, although 80 branch pulls reached the generator.
  EXPECT_EQ(generator.Calls(), 20);
}

// A listening beam's shape: a parallel pull whose four sources pull three sources in parallel
// themselves; every frame sums to 4 x (1 + 2 + 4).
struct NestedParallelGraph {
  // The members are declared further down but are fully constructed before this body runs. The
  // four inner nodes all connect to the same three generator sources, so those are shared between
  // parallel jobs.
  NestedParallelGraph() {
    for (int i = 0; i < 4; ++i) {
      inner.push_back(std::make_unique<SummingNode>(true));
      for (const char* identifier : {"a", "b", "c"}) {
        inner.back()->GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource(identifier));
      }
      outer.GetProcessingSink("in")->ConnectToSource(inner.back()->GetProcessingSource("out"));
    }
    end.GetProcessingSink("in")->ConnectToSource(outer.GetProcessingSource("out"));
  }

  // The frames 1 to frames whose sum was not 28.
  int WrongFrames(unsigned long long frames) {
    // Frames start at 1 on every call, and the sources refuse ids below the last one, so a graph
    // can go through this only once for more than one frame.
    int wrong = 0;
    for (unsigned long long frame = 1; frame <= frames; ++frame) {
      // Only this outermost pull is sequential; the outer node and the inner ones were built with
      // parallel pulls, which is where the nesting happens.
      const auto pulled = end.GetProcessingSink("in")->PullSources(frame, false);
      // The size is tested first, so an empty pull counts as wrong and front() is not reached. The
      // sums are small whole numbers and exact in float: a lost source "a" in one inner node would
      // give 27 instead of 28.
      wrong += pulled.size() == 1 && FirstSample(pulled.front().second) == 28.0f ? 0 : 1;
    }
    return wrong;
  }

  GeneratorNode generator{{{"a", 1.0f}, {"b", 2.0f}, {"c", 4.0f}}};
  std::vector<std::unique_ptr<SummingNode>> inner;
  SummingNode outer{true};
  RecordingNode end{{{"in", false}}};
};

// Each thread drives a graph of its own, so frame ids rise steadily per graph while nested
// parallel pulls from four threads overlap.
TEST(ZqProcessingGraphTest, ParallelPullsInsideParallelPullsFromSeveralThreadsDeliverEverySource) {
  std::vector<std::unique_ptr<NestedParallelGraph>> graphs;
  for (int g = 0; g < 4; ++g) {
    graphs.push_back(std::make_unique<NestedParallelGraph>());
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (auto& graph : graphs) {
    // The reference stays valid because the vector of graphs is not changed until the threads are
    // joined. An exception leaving this function would end the whole process instead of failing
    // the test.
    threads.emplace_back([&wrong, &graph] { wrong += graph->WrongFrames(300); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& graph : graphs) {
    // Each graph has three sources computed once per frame, 900 calls, although four inner nodes
    // pull each of them.
    EXPECT_EQ(graph->generator.Calls(), 3 * 300);
  }
}

TEST(ZqProcessingGraphTest, FailureOfAParallelJobIsRaisedOnThePullingThread) {
  struct Case {
    std::string failing;  // the source whose pull throws
    std::string expected;
  };
  // The failing source is once the first and once the last of the three, so the error must come
  // through wherever the job stands in the list.
  for (const Case& c : {Case{"a", "runtime_error: pull of a failed"}, Case{"c", "runtime_error: pull of c failed"}}) {
    SCOPED_TRACE(c.failing);
    GeneratorNode generator({{"a", 1.0f}, {"b", 2.0f}, {"c", 3.0f}});
    *generator.behaviour = [&](const std::string& identifier,
                               unsigned long long frame) -> std::shared_ptr<const ProcessingBlock> {
      // Only frame 2 fails, so the frames before and after it show the sink working normally with
      // the same connections.
      if (identifier == c.failing && frame == 2) {
        throw std::runtime_error("pull of " + identifier + " failed");
      }
      return MakeFloatBlock(1.0f, 4, frame);
    };
    RecordingNode end({{"in", true}});
    for (const char* identifier : {"a", "b", "c"}) {
      end.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource(identifier));
    }
    EXPECT_EQ(end.GetProcessingSink("in")->PullSources(1, true).size(), 3u);
    // The exception reaches the caller of PullSources with its type and text intact, even when the
    // job ran on another thread.
    EXPECT_EQ(ZqThrownText([&] { end.GetProcessingSink("in")->PullSources(2, true); }), c.expected);
    // The graph goes on with the next frame.
    EXPECT_EQ(Identifiers(end.GetProcessingSink("in")->PullSources(3, true)),
              (std::vector<std::string>{"a", "b", "c"}));
  }
}

TEST(ZqProcessingGraphTest, StaleFrameInAParallelJobIsRaisedOnThePullingThread) {
  GeneratorNode generator({{"a", 1.0f}, {"b", 2.0f}});
  RecordingNode end({{"in", true}});
  end.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("a"));
  end.GetProcessingSink("in")->ConnectToSource(generator.GetProcessingSource("b"));
  // Pulling "b" directly moves its last frame id to 9, while "a" has none yet. The sink's pull of
  // frame 4 is thus stale for one source only, and that is enough to make the whole pull throw.
  generator.GetProcessingSource("b")->PullData(9);
  EXPECT_EQ(ZqThrownText([&] { end.GetProcessingSink("in")->PullSources(4, true); }),
            "runtime_error: std::shared_ptr<const ProcessingBlock> ZqProcessingSource::PullData(const uint64_t) pullId "
            "should be (non-strictly) increasing. (current)4, (last)9");
}

// An update carries the number of connections left after the change. Connecting a and b gives 1
// and 2, disconnecting them gives 1 and 0. The same source may be connected twice to a
// multi-source sink and then counts twice; one disconnect removes one of the two. A refused step
// sends no update.
TEST(ZqProcessingGraphTest, NotifiesTheNodeOfEveryConnectionChange) {
  enum Op { Connect, Disconnect };
  struct Step {
    Op op;
    std::string sink;
    std::string source;
  };
  // The steps of a case run in order on one node, and expected lists the updates of all of them
  // together.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
    std::string failure;  // of the last step
  };
  const std::string connectFailure =
      "runtime_error: void ZqProcessingSink::ConnectToSource(std::shared_ptr<ZqProcessingSource>)Trying to connect "
      "multiple sources to a sink that does not handle multisource input";
  const std::string disconnectFailure =
      "runtime_error: void ZqProcessingSink::DisconnectFromSource(std::shared_ptr<ZqProcessingSource>)Source not "
      "found in connection list";
  for (const Case& c : {
           Case{"counts up and down",
                {{Connect, "multi", "a"},
                 {Connect, "multi", "b"},
                 {Disconnect, "multi", "a"},
                 {Disconnect, "multi", "b"}},
                {"multi<-a:1", "multi<-b:2", "multi<-a:1", "multi<-b:0"},
                ""},
           Case{"same source twice, one disconnect removes one",
                {{Connect, "multi", "a"}, {Connect, "multi", "a"}, {Disconnect, "multi", "a"}},
                {"multi<-a:1", "multi<-a:2", "multi<-a:1"},
                ""},
           Case{"second source on a single sink",
                {{Connect, "single", "a"}, {Connect, "single", "b"}},
                {"single<-a:1"},
                connectFailure},
           Case{"disconnect of an unknown source",
                {{Connect, "single", "a"}, {Disconnect, "single", "b"}},
                {"single<-a:1"},
                disconnectFailure},
           Case{"reconnect after disconnect on a single sink",
                {{Connect, "single", "a"}, {Disconnect, "single", "a"}, {Connect, "single", "b"}},
                {"single<-a:1", "single<-a:0", "single<-b:1"},
                ""},
       }) {
    SCOPED_TRACE(c.name);
    GeneratorNode generator({{"a", 1.0f}, {"b", 2.0f}});
    RecordingNode node({{"multi", true}, {"single", false}});
    std::string failure;
    for (const Step& step : c.steps) {
      auto sink = node.GetProcessingSink(step.sink);
      auto source = generator.GetProcessingSource(step.source);
      // Overwritten at each step, so after the loop it holds the outcome of the last one. An
      // earlier step that threw would show as an update absent from the list.
      failure = ZqThrownText(
          [&] { step.op == Connect ? sink->ConnectToSource(source) : sink->DisconnectFromSource(source); });
    }
    EXPECT_EQ(node.updates, c.expected);
    // ZqThrownText returns "(nothing thrown)" when the call succeeds, which an empty failure in
    // the table stands for.
    EXPECT_EQ(failure, c.failure.empty() ? "(nothing thrown)" : c.failure);
  }
}

TEST(ZqProcessingGraphTest, RefusesAnEmptySourceToConnect) {
  RecordingNode node({{"in", true}});
  EXPECT_EQ(ZqThrownText([&] { node.GetProcessingSink("in")->ConnectToSource(nullptr); }),
            "invalid_argument: void ZqProcessingSink::ConnectToSource(std::shared_ptr<ZqProcessingSource>) source is "
            "empty");
  // The null source is refused before the node is notified.
  EXPECT_TRUE(node.updates.empty());
}

// A connection does not keep the source's node alive. The entry stays in the sink after the node
// is destroyed, and both kinds of pull throw rather than skip it.
TEST(ZqProcessingGraphTest, PullOfASourceWhoseNodeIsGoneFailsUntilItIsDisconnected) {
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    GeneratorNode kept({{"kept", 1.0f}});
    auto gone = std::make_unique<GeneratorNode>(std::vector<GeneratorNode::Output>{{"gone", 2.0f}});
    RecordingNode end({{"in", true}});
    end.GetProcessingSink("in")->ConnectToSource(kept.GetProcessingSource("kept"));
    end.GetProcessingSink("in")->ConnectToSource(gone->GetProcessingSource("gone"));
    gone.reset();
    EXPECT_EQ(ZqThrownText([&] { end.GetProcessingSink("in")->PullSources(1, parallel); }), kPullSourcesText);
    // A disconnect drops entries whose source is gone as well.
    end.GetProcessingSink("in")->DisconnectFromSource(kept.GetProcessingSource("kept"));
    // The count is 0, not 1: removing "kept" also cleared the entry of the destroyed source, so
    // the next pull finds no connections and succeeds with an empty result.
    EXPECT_EQ(end.updates.back(), "in<-kept:0");
    EXPECT_TRUE(end.GetProcessingSink("in")->PullSources(2, parallel).empty());
  }
}

// An empty name works as a shortcut only when the node has exactly one sink or source; with two or
// none the lookup throws. Names are case-sensitive, so "Left" does not find "left". The text
// "map::at" is the wording of libstdc++ for a missing key.
TEST(ZqProcessingGraphTest, LooksSourcesAndSinksUpByName) {
  struct Case {
    std::vector<std::string> sinks;
    std::string lookup;
    std::string expected;  // the identifier found, or the failure
  };
  for (const Case& c :
       {Case{{"only"}, "", "only"}, Case{{"only"}, "only", "only"},
        Case{{"left", "right"}, "", "out_of_range: map::at"}, Case{{}, "", "out_of_range: map::at"},
        Case{{"left", "right"}, "Left", "out_of_range: map::at"}, Case{{"left", "right"}, "right", "right"}}) {
    SCOPED_TRACE(c.lookup + " among " + std::to_string(c.sinks.size()));
    std::vector<std::pair<std::string, bool>> sinks;
    std::vector<GeneratorNode::Output> sources;
    for (const auto& name : c.sinks) {
      sinks.emplace_back(name, false);
      sources.push_back({name, 1.0f});
    }
    RecordingNode sinkNode(sinks);
    GeneratorNode sourceNode(sources);
    std::string found;
    std::string failure = ZqThrownText([&] { found = sinkNode.GetProcessingSink(c.lookup)->GetSinkIdentifier(); });
    // The failure is looked at first, because a lookup that throws leaves found as it was.
    EXPECT_EQ(failure == "(nothing thrown)" ? found : failure, c.expected);
    failure = ZqThrownText([&] { found = sourceNode.GetProcessingSource(c.lookup)->GetSourceIdentifier(); });
    EXPECT_EQ(failure == "(nothing thrown)" ? found : failure, c.expected);
  }
}

// Identifiers are listed sorted, not in the order given. When one occurs twice, the later entry
// replaces the earlier one with all its settings: "z" ends up accepting several sources, and "b"
// runs the second function only.
TEST(ZqProcessingGraphTest, ListsIdentifiersInOrderAndKeepsTheLastDuplicate) {
  int calledFirst = 0;
  int calledSecond = 0;
  ZqProcessingNode node("node",
                        {{"b",
                          [&](unsigned long long) {
                            ++calledFirst;
                            return nullptr;
                          }},
                         {"a", [](unsigned long long) { return nullptr; }},
                         {"b",
                          [&](unsigned long long) {
                            ++calledSecond;
                            return nullptr;
                          }}},
                        {{"z", false}, {"y", true}, {"z", true}});
  EXPECT_EQ(node.GetProcessingNodeName(), "node");
  EXPECT_EQ(node.ListProcessingSources(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(node.ListProcessingSinks(), (std::vector<std::string>{"y", "z"}));
  EXPECT_TRUE(node.GetProcessingSink("z")->SupportsMultipleSources());
  node.GetProcessingSource("b")->PullData(1);
  EXPECT_EQ(calledFirst, 0);
  EXPECT_EQ(calledSecond, 1);
  // The source refers back to the very node that owns it, not to a copy.
  EXPECT_EQ(&node.GetProcessingSource("a")->GetProcessingNode(), &node);
}

TEST(ZqProcessingGraphTest, TapsSeeEveryComputedBlockOnce) {
  GeneratorNode generator({{"gen", 1.0f}});
  auto source = generator.GetProcessingSource("gen");
  // Frame 1 is computed before the tap is connected, so the repeated pull of it below comes from
  // the cache and does not reach the tap.
  source->PullData(1);
  std::vector<long long> tapped;
  ZqConnection connection = source->ConnectTapSignal([&](std::shared_ptr<const ProcessingBlock> block) {
    // A tap is also called when the pull function returned null, so it has to check the block
    // before use; -1 records that case here.
    tapped.push_back(block ? block->GetTimestamp().GetNanoSeconds() : -1);
  });
  for (unsigned long long frame : {1ull, 2ull, 2ull, 3ull}) {
    source->PullData(frame);
  }
  *generator.behaviour = [](const std::string&, unsigned long long) { return nullptr; };
  source->PullData(4);
  // Of the pulls 1, 2, 2, 3 only the first 2 and the 3 were computed while the tap was connected;
  // frame 4 adds the null block.
  EXPECT_EQ(tapped, (std::vector<long long>{2, 3, -1}));
  connection.Disconnect();
  source->PullData(5);
  EXPECT_EQ(tapped.size(), 3u);
}

TEST(ZqProcessingGraphTest, ProcessingDelaysAddUpInTime) {
  struct Case {
    long long sampleCount;
    double sampleRateHz;
    long long expectedPeriodNs;
    long long expectedDelayNs;
  };
  // The sample period is rounded to whole nanoseconds before it is multiplied. At 48000 Hz,
  // 20833.33 becomes 20833, and 256 samples give 256 * 20833 = 5333248 ns, not 5333333. At 44100
  // Hz, 22675.74 rounds up to 22676. A negative sample count gives a negative delay.
  for (const Case& c : {Case{0, 48000.0, 20833, 0}, Case{1, 48000.0, 20833, 20833}, Case{256, 48000.0, 20833, 5333248},
                        Case{10, 44100.0, 22676, 226760}, Case{-3, 1000.0, 1000000, -3000000}}) {
    SCOPED_TRACE(c.sampleCount);
    ZqProcessingNode::ProcessingDelay delay{
        c.sampleCount, ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(c.sampleRateHz), "Delay effect", true};
    EXPECT_EQ(delay.samplePeriod.GetNanoSeconds(), c.expectedPeriodNs);
    EXPECT_EQ(delay.GetDelay().GetNanoSeconds(), c.expectedDelayNs);
  }
  RecordingNode plain({});
  // A node that does not report delays of its own has an empty list.
  EXPECT_TRUE(plain.GetProcessingDelays().empty());
}

}  // namespace
