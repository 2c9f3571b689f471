#pragma once

// A listening beam on a simulated array: a platform of the chosen hardware (noise suppression
// exists on 64-bit Arm), the source rig and a terminating node with a left and a right sink.

#include "listening/beamformer/BeamRig.h"
#include "listening/graph/ListeningTestNodes.h"
#include "support/ZqTestTempFolder.h"

#include <core/listening/beam/ZqBeam.h>

#include <zqf/platform/ZqPlatform.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HardwareTestPlatform : public ZqPlatform {
 public:
  explicit HardwareTestPlatform(std::string machine) : mMachine(std::move(machine)) {}
  // A folder of this process's own: a shared one could be written by other tests at once.
  std::filesystem::path GetDirectory(const SystemDirectory&) const override {
    static const ZqTestTempFolder folder;
    return folder.Path();
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/nonexistent"; }
  std::string GetHardwareName() const override { return mMachine; }

 private:
  std::string mMachine;
};

// A terminating node that remembers how many sources each sink holds.
class CountingTerminatingNode : public OutputTestNode {
 public:
  CountingTerminatingNode() : OutputTestNode({"left", "right"}) {}
  void ConnectedSourcesUpdated(const std::string& sink, const std::string&, long long count) override {
    counts[sink] = count;
  }
  std::map<std::string, long long> counts;
};

struct ListeningBeamFixture {
  explicit ListeningBeamFixture(const std::string& machine = "x86_64", int microphones = 4)
      : platform(machine), rig(Line(microphones)) {}

  static std::vector<ZqPoint3<float>> Line(int count) {
    std::vector<ZqPoint3<float>> positions;
    for (int i = 0; i < count; ++i) positions.emplace_back(0.05f * static_cast<float>(i), 0.0f, 0.0f);
    return positions;
  }

  std::shared_ptr<ZqBeam> MakeBeam(ZqBeam::BeamformerType type, const std::string& key = "beam") {
    return std::make_shared<ZqBeam>(key, type, BeamformingComplexity::Full, &rig.endpoint, 1, rig.Configuration());
  }

  std::shared_ptr<ZqBeam> UpBeam(ZqBeam::BeamformerType type, const std::string& key = "beam") {
    auto beam = MakeBeam(type, key);
    beam->SetupGraph(rig.Synced(), terminating);
    return beam;
  }

  HardwareTestPlatform platform;
  ZqScopedPlatformOverride platformOverride{platform};
  BeamRig rig;
  // Feeds periods of a point source in front of the array.
  void Feed(int periods) {
    const PointSourceSignal signal{{0.0f, 0.0f, 1.0f}, rig.microphones, 343.0};
    for (int i = 0; i < periods; ++i) rig.Feed(signal);
  }

  CountingTerminatingNode terminating;
};
