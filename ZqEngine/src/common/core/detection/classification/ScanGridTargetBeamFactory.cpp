#include <core/detection/classification/ScanGridTargetBeamFactory.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/ScanGridPoint.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <limits>
#include <vector>

struct ScanGridTargetBeamFactory::Beams {
  struct Entry {
    ZqPoint3<float> position;
    std::shared_ptr<TargetBeam::OnBeamData> callback;
  };
  mutable std::mutex mutex;
  // Held while a callback runs, so that a beam's destruction waits for its delivery.
  std::mutex delivery;
  uint64_t next = 0;
  std::unordered_map<uint64_t, Entry> entries;
};

namespace {

class ScanGridTargetBeam : public TargetBeam {
 public:
  ScanGridTargetBeam(std::shared_ptr<ScanGridTargetBeamFactory::Beams> beams, uint64_t id)
      : mBeams(std::move(beams)), mId(id) {}
  ~ScanGridTargetBeam() override {
    std::shared_ptr<OnBeamData> callback;
    {
      std::lock_guard<std::mutex> lock(mBeams->mutex);
      const auto found = mBeams->entries.find(mId);
      if (found == mBeams->entries.end()) return;
      callback = std::move(found->second.callback);
      mBeams->entries.erase(found);
    }
    // A delivery under way holds the callback's lock: wait for it, then nothing more reaches it.
    std::lock_guard<std::mutex> lock(mBeams->delivery);
    *callback = nullptr;
  }
  void Move(const ZqPoint3<float>& position) override {
    std::lock_guard<std::mutex> lock(mBeams->mutex);
    const auto found = mBeams->entries.find(mId);
    if (found != mBeams->entries.end()) found->second.position = position;
  }

 private:
  std::shared_ptr<ScanGridTargetBeamFactory::Beams> mBeams;
  uint64_t mId;
};

// The index of the grid point whose direction is nearest to the position; -1 without points.
long Nearest(const ScanGrid& grid, const ZqPoint3<float>& position) {
  long best = -1;
  float bestAngle = std::numeric_limits<float>::max();
  for (const auto& point : grid.GetScanGridPoints()) {
    if (!point) continue;
    const float angle = point->GetPosition().Angle(position).Rad();
    if (angle < bestAngle) {
      bestAngle = angle;
      best = point->GetIndex();
    }
  }
  return best;
}

}  // namespace

ScanGridTargetBeamFactory::ScanGridTargetBeamFactory() : mBeams(std::make_shared<Beams>()) {}

ScanGridTargetBeamFactory::~ScanGridTargetBeamFactory() = default;

std::unique_ptr<TargetBeam> ScanGridTargetBeamFactory::Create(const ZqPoint3<float>& position,
                                                              TargetBeam::OnBeamData callback) const {
  std::lock_guard<std::mutex> lock(mBeams->mutex);
  const uint64_t id = mBeams->next++;
  mBeams->entries.emplace(id, Beams::Entry{position, std::make_shared<TargetBeam::OnBeamData>(std::move(callback))});
  return std::make_unique<ScanGridTargetBeam>(mBeams, id);
}

void ScanGridTargetBeamFactory::Deliver(const ScanGridBeamformedData& data) const {
  if (!data.scanGrid) return;
  std::vector<std::pair<long, std::shared_ptr<TargetBeam::OnBeamData>>> targets;
  {
    std::lock_guard<std::mutex> lock(mBeams->mutex);
    for (const auto& [id, entry] : mBeams->entries) targets.emplace_back(Nearest(*data.scanGrid, entry.position), entry.callback);
  }
  for (const auto& [index, callback] : targets) {
    if (index < 0 || static_cast<size_t>(index) >= data.points.size()) continue;
    const std::vector<float>& signal = data.points[static_cast<size_t>(index)].signal;
    auto bytes = std::make_shared<ZqHeapDataBlock>(signal.size() * sizeof(float), std::nullopt);
    if (!signal.empty()) std::memcpy(bytes->Data(), signal.data(), signal.size() * sizeof(float));
    const auto block = std::make_shared<const AudioProcessingBlock>(
        data.timestamp, StreamEvent{}, bytes, AudioProcessingBlock::kAudioDataTypeFloat, data.sampleRate, 1,
        static_cast<long long>(signal.size()));
    std::lock_guard<std::mutex> lock(mBeams->delivery);
    if (*callback) (*callback)(block);
  }
}

size_t ScanGridTargetBeamFactory::BeamCount() const {
  std::lock_guard<std::mutex> lock(mBeams->mutex);
  return mBeams->entries.size();
}
