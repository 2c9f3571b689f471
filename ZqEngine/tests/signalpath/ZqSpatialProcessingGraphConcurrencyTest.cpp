#include "SignalPathTestSupport.h"

#include <zqf/thread/ZqReadWriteLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zq_spatial_processing_graph_concurrency_test {

namespace {

// Frame ids rise across every puller: the test's source node refuses older frames.
std::atomic<unsigned long long> gNextFrame{123};

// Pulls the terminating node as the endpoint's audio thread does, under the shared side of
// the graph lock, until told to stop; counts the pulls that delivered audio.
class Puller {
 public:
  Puller(AudioEndpoint& endpoint, ZqProcessingNode& node)
      : mThread([this, &endpoint, &node] {
          while (!mStop) {
            const unsigned long long frame = gNextFrame++;
            ZqReadWriteLock::AutoReadLock lock(endpoint.GetGraphLock());
            for (const std::string& sink : node.ListProcessingSinks()) {
              if (!PullSink(node, sink, frame).empty()) {
                ++mDelivered;
              }
            }
          }
        }) {}
  ~Puller() {
    mStop = true;
    mThread.join();
  }
  int Delivered() const { return mDelivered; }

 private:
  std::atomic<bool> mStop{false};
  std::atomic<int> mDelivered{0};
  std::thread mThread;
};

TEST(ZqSpatialProcessingGraphConcurrencyTest, SetUpAndTearDownWhileTheTerminatingNodeIsPulled) {
  AudioEndpoint endpoint;
  auto synchronizer = MakeSynchronizer({"first"});
  auto terminating = MakeTerminatingNode(2);
  auto beams = std::make_shared<ScriptedNode>(std::vector<std::string>{"L"});
  beams->SetBlock("L", MakeSamples({0.5f, 0.25f}));
  for (bool speechMuting : {false, true}) {
    OpenGraph graph("Test graph", &endpoint,
                    speechMuting ? ZqSpatialProcessingGraph::MuteOnSpeechOn : ZqSpatialProcessingGraph::MuteOnSpeechOff,
                    true, true);
    Puller puller(endpoint, *terminating);
    for (int round = 0; round < 20; ++round) {
      graph.SetupGraph(synchronizer, *terminating);
      {
        // Wired as a beam wires itself: under the exclusive side of the graph lock.
        ZqReadWriteLock::AutoReadWriteLock lock(endpoint.GetGraphLock());
        graph.GetMixer()
            ->GetProcessingSink(StereoMixingNode::kLeftSink)
            ->ConnectToSource(beams->GetProcessingSource("L"));
      }
      std::this_thread::yield();
      {
        ZqReadWriteLock::AutoReadWriteLock lock(endpoint.GetGraphLock());
        graph.GetMixer()
            ->GetProcessingSink(StereoMixingNode::kLeftSink)
            ->DisconnectFromSource(beams->GetProcessingSource("L"));
      }
      graph.SetSpeedupFactor(1.0 + round % 2);
      graph.TerminateGraph();
    }
  }
}

}  // namespace

}  // namespace zq_spatial_processing_graph_concurrency_test
