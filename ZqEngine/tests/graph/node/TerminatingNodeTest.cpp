/*
 * Drives terminating nodes by hand and compares what leaves their mono and stereo signals. An
 * EmissionRecorder listens to both signals and appends each delivery to one list, so the tests see
 * the order across the signals as well as samples and timestamps. Some tests call the emit methods
 * directly; the stepping tests feed a DetachedTerminatingNode from a GeneratorNode, give it a time
 * range and a sample period, and advance it with PullAndEmit. Frame ids must not fall from one
 * step to the next on the same sources.
 */
#include <core/graph/node/DetachedTerminatingNode.h>

#include "GraphTestNodes.h"

#include <core/graph/node/TerminatingNode.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <string>
#include <vector>

namespace {

// What the node's two signals delivered, in order.
struct Emission {
  std::string signal;
  std::vector<float> left;
  std::vector<float> right;  // empty for the mono signal
  long long timestampNs;
  bool operator==(const Emission&) const = default;
};

class EmissionRecorder {
 public:
  // Both callbacks capture this, so the recorder must stay at one address while it is connected.
  // The samples are copied into vectors during the call, so the recorder keeps no pointer into the
  // emitter's buffers.
  explicit EmissionRecorder(TerminatingNode& node)
      : mono(node.ConnectToOutputSamples([this](const float* samples, long long count, ZqTimestamp timestamp) {
          emissions.push_back({"mono", {samples, samples + count}, {}, timestamp.GetNanoSeconds()});
        })),
        stereo(node.ConnectToStereoOutputSamples(
            [this](const float* left, const float* right, long long count, ZqTimestamp timestamp) {
              emissions.push_back({"stereo", {left, left + count}, {right, right + count}, timestamp.GetNanoSeconds()});
            })) {}

  // Declared before the connections, so it exists before a callback can run and is destroyed only
  // after both connections are.
  std::vector<Emission> emissions;
  ZqScopedConnection mono;
  ZqScopedConnection stereo;
};

TEST(TerminatingNodeTest, EmitsStereoAndMonoInOrder) {
  TerminatingNode node("Audio engine", {}, {{"Left sink", false}, {"Right sink", false}});
  EmissionRecorder recorder(node);
  const std::vector<float> left{0.5f, 0.5f, 0.5f};
  const std::vector<float> right{0.25f, 0.25f, -1.0f};
  node.EmitOutputSamples(left.data(), right.data(), 3, ZqTimestamp(77));
  const std::vector<float> mono{0.5f, -0.25f};
  node.EmitMonoOutputSamples(mono.data(), 2, ZqTimestamp(78));
  node.EmitOutputSamples(nullptr, nullptr, 0, ZqTimestamp(79));
  // Stereo input fires the stereo signal first, then a mono sum that is not halved: 0.5 + 0.25 =
  // 0.75 and 0.5 - 1.0 = -0.5. Mono input fires mono first, then half of each sample on both
  // channels: 0.5 becomes 0.25 left and right, so the two add up to the mono value again. A call
  // with zero samples and null pointers still fires both signals.
  EXPECT_EQ(recorder.emissions, (std::vector<Emission>{
                                    {"stereo", left, right, 77},
                                    {"mono", {0.75f, 0.75f, -0.5f}, {}, 77},
                                    {"mono", mono, {}, 78},
                                    {"stereo", {0.25f, -0.125f}, {0.25f, -0.125f}, 78},
                                    {"stereo", {}, {}, 79},
                                    {"mono", {}, {}, 79},
                                }));
  // A negative count throws, unlike zero, which is a valid empty emission.
  EXPECT_EQ(ZqThrownText([&] { node.EmitMonoOutputSamples(mono.data(), -1, ZqTimestamp()); }),
            "invalid_argument: TerminatingNode::EmitMonoOutputSamples: negative sample count -1");
}

TEST(TerminatingNodeTest, ListenersStopWithTheirConnections) {
  TerminatingNode node("Mono", {}, {{"Mono sink", false}});
  std::vector<float> samples{1.0f};
  auto recorder = std::make_unique<EmissionRecorder>(node);
  node.EmitMonoOutputSamples(samples.data(), 1, ZqTimestamp());
  // One mono call fires both signals, hence two entries.
  EXPECT_EQ(recorder->emissions.size(), 2u);
  // Destroying the recorder ends both connections. The callbacks hold a raw this, so the emission
  // that follows must not reach them.
  recorder.reset();
  node.EmitMonoOutputSamples(samples.data(), 1, ZqTimestamp());
}

TEST(TerminatingNodeTest, DetachedNodeHasTwoSingleSourceSinks) {
  DetachedTerminatingNode node;
  EXPECT_EQ(node.GetProcessingNodeName(), "DetachedTerminatingNode");
  EXPECT_EQ(node.ListProcessingSinks(), (std::vector<std::string>{"left", "right"}));
  EXPECT_TRUE(node.ListProcessingSources().empty());
  // With two sinks the empty name selects neither, and the lookup throws.
  EXPECT_EQ(ZqThrownText([&] { node.GetProcessingSink(""); }), "out_of_range: map::at");
  GeneratorNode generator({{"a", 1.0f}, {"b", 2.0f}});
  node.GetProcessingSink("left")->ConnectToSource(generator.GetProcessingSource("a"));
  EXPECT_EQ(ZqThrownText([&] { node.GetProcessingSink("left")->ConnectToSource(generator.GetProcessingSource("b")); }),
            "runtime_error: void ZqProcessingSink::ConnectToSource(std::shared_ptr<ZqProcessingSource>)Trying to "
            "connect multiple sources to a sink that does not handle multisource input");
  // A new node has a default range and a period of zero, so both have to be set before stepping.
  EXPECT_EQ(node.GetTimeRange(), ZqTimeRange());
  EXPECT_EQ(node.GetSamplePeriod().GetNanoSeconds(), 0);
}

// Blocks of 10 samples, one per frame, sample period 1 µs, block of frame f starting at
// f * 10 µs; left samples are their index, right ones minus their index.
TEST(TerminatingNodeTest, DetachedStepEmitsOnlyTheStretchInsideTheRange) {
  constexpr long long kPeriodNs = 1000;
  constexpr int kSamples = 10;
  struct Case {
    std::string name;
    long long rangeStartNs;
    long long rangeEndNs;
    unsigned long long frame;
    int rightSamples;
    long long expectedFirst;  // -1: nothing emitted
    long long expectedCount;
  };
  // Frame 3 covers 30000 to 40000 ns. A range starting at 34000 drops (34000 - 30000) / 1000 = 4
  // samples and leaves 6; one ending at 37000 keeps 7. A start at 32500 falls on index 2.5, which
  // rounds to 3 and leaves 7. A range starting at 40000 begins exactly where the block ends, so
  // nothing is emitted.
  for (const Case& c : {
           Case{"wholly inside", 0, 1000000, 3, kSamples, 0, 10},
           Case{"wholly before", 50000, 90000, 3, kSamples, -1, 0},
           Case{"wholly after", 0, 20000, 3, kSamples, -1, 0},
           Case{"starts before the range", 34000, 1000000, 3, kSamples, 4, 6},
           Case{"ends after the range", 0, 37000, 3, kSamples, 0, 7},
           Case{"range inside the block", 32000, 35000, 3, kSamples, 2, 3},
           Case{"touches the range end only", 40000, 50000, 3, kSamples, -1, 0},
           Case{"half a sample rounds away from zero", 32500, 1000000, 3, kSamples, 3, 7},
           Case{"shorter right block bounds the count", 0, 1000000, 3, 6, 0, 6},
       }) {
    SCOPED_TRACE(c.name);
    GeneratorNode generator({{"l", 0.0f}, {"r", 0.0f}});
    *generator.behaviour = [&](const std::string& identifier, unsigned long long frame) {
      const bool left = identifier == "l";
      const int count = left ? kSamples : c.rightSamples;
      auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(count) * sizeof(float));
      float* samples = static_cast<float*>(data->Data());
      for (int i = 0; i < count; ++i) {
        samples[i] = left ? static_cast<float>(i) : -static_cast<float>(i);
      }
      return std::make_shared<const AudioProcessingBlock>(
          ZqTimestamp(static_cast<long long>(frame) * kSamples * kPeriodNs), StreamEvent{}, data,
          AudioProcessingBlock::kAudioDataTypeFloat, 1e6, 1, count);
    };
    DetachedTerminatingNode node;
    node.GetProcessingSink("left")->ConnectToSource(generator.GetProcessingSource("l"));
    node.GetProcessingSink("right")->ConnectToSource(generator.GetProcessingSource("r"));
    node.SetTimeRange(ZqTimeRange(ZqTimestamp(c.rangeStartNs), ZqTimestamp(c.rangeEndNs)));
    node.SetSamplePeriod(ZqTimeInterval(kPeriodNs));
    EmissionRecorder recorder(node);

    EXPECT_EQ(node.PullAndEmit(c.frame), c.expectedCount);
    // A miss fires no signal at all, whereas EmitOutputSamples with zero samples fires both with
    // empty data.
    if (c.expectedFirst < 0) {
      EXPECT_TRUE(recorder.emissions.empty());
      continue;
    }
    std::vector<float> left;
    std::vector<float> right;
    for (long long i = c.expectedFirst; i < c.expectedFirst + c.expectedCount; ++i) {
      left.push_back(static_cast<float>(i));
      right.push_back(-static_cast<float>(i));
    }
    ASSERT_EQ(recorder.emissions.size(), 2u);
    // The timestamp belongs to the first emitted sample, not to the block: with 4 samples cut off
    // it is 30000 + 4 * 1000 = 34000 ns.
    const long long timestamp = static_cast<long long>(c.frame) * kSamples * kPeriodNs + c.expectedFirst * kPeriodNs;
    EXPECT_EQ(recorder.emissions[0], (Emission{"stereo", left, right, timestamp}));
    // The mono samples are sums of i and -i, thus zero, so only their time and number are
    // compared.
    EXPECT_EQ(recorder.emissions[1].timestampNs, timestamp);
    EXPECT_EQ(recorder.emissions[1].left.size(), static_cast<size_t>(c.expectedCount));
  }
}

TEST(TerminatingNodeTest, DetachedStepNeedsBothChannelsAndAPeriod) {
  GeneratorNode generator({{"l", 0.5f}, {"r", 0.25f}});
  DetachedTerminatingNode node;
  node.SetTimeRange(ZqTimeRange(ZqTimestamp(0LL), ZqTimestamp(1000000LL)));
  EmissionRecorder recorder(node);
  node.GetProcessingSink("left")->ConnectToSource(generator.GetProcessingSource("l"));
  // The period is still zero here, yet the step returns 0 instead of throwing: a missing channel
  // ends the step before the period matters.
  EXPECT_EQ(node.PullAndEmit(123), 0);
  node.GetProcessingSink("right")->ConnectToSource(generator.GetProcessingSource("r"));
  EXPECT_EQ(ZqThrownText([&] { node.PullAndEmit(124); }),
            "runtime_error: DetachedTerminatingNode: sample period must be positive");
  node.SetSamplePeriod(ZqTimeInterval(1000));
  // The block is stamped 125 ns and its four samples span 4000 ns, so it lies wholly inside the
  // range and is emitted uncut.
  EXPECT_EQ(node.PullAndEmit(125), 4);
  EXPECT_TRUE(recorder.emissions.size() == 2u && recorder.emissions[1].left == std::vector<float>(4, 0.75f));
}

}  // namespace
