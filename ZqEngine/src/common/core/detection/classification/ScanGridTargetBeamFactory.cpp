#include <core/detection/classification/ScanGridTargetBeamFactory.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/spatialscanner/ScanGridPoint.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

struct ScanGridTargetBeamFactory::Beams {
  // What reaches one beam's callback, used under the delivery lock: the callback and the samples
  // that do not fill a block yet, with the time of the first of them.
  struct Output {
    TargetBeam::OnBeamData callback;
    std::vector<float> pending;
    ZqTimestamp pendingStart;
  };
  struct Entry {
    ZqPoint3<float> position;
    std::shared_ptr<Output> output;
  };
  size_t blockLength = 256;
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
    std::shared_ptr<ScanGridTargetBeamFactory::Beams::Output> output;
    {
      std::lock_guard<std::mutex> lock(mBeams->mutex);
      const auto found = mBeams->entries.find(mId);
      if (found == mBeams->entries.end()) return;
      output = std::move(found->second.output);
      mBeams->entries.erase(found);
    }
    // A delivery under way holds the delivery lock: wait for it, then nothing more reaches it.
    std::lock_guard<std::mutex> lock(mBeams->delivery);
    output->callback = nullptr;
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

ScanGridTargetBeamFactory::ScanGridTargetBeamFactory(size_t blockLength) : mBeams(std::make_shared<Beams>()) {
  mBeams->blockLength = blockLength == 0 ? 1 : blockLength;
}

ScanGridTargetBeamFactory::~ScanGridTargetBeamFactory() = default;

std::unique_ptr<TargetBeam> ScanGridTargetBeamFactory::Create(const ZqPoint3<float>& position,
                                                              TargetBeam::OnBeamData callback) const {
  std::lock_guard<std::mutex> lock(mBeams->mutex);
  const uint64_t id = mBeams->next++;
  auto output = std::make_shared<Beams::Output>();
  output->callback = std::move(callback);
  mBeams->entries.emplace(id, Beams::Entry{position, std::move(output)});
  return std::make_unique<ScanGridTargetBeam>(mBeams, id);
}

void ScanGridTargetBeamFactory::Deliver(const ScanGridBeamformedData& data) const {
  if (!data.scanGrid || data.sampleRate <= 0.0) return;
  std::vector<std::pair<long, std::shared_ptr<Beams::Output>>> targets;
  {
    std::lock_guard<std::mutex> lock(mBeams->mutex);
    for (const auto& [id, entry] : mBeams->entries) {
      targets.emplace_back(Nearest(*data.scanGrid, entry.position), entry.output);
    }
  }
  const size_t length = mBeams->blockLength;
  const auto timeOf = [&](size_t samples) {
    return ZqTimeInterval(static_cast<long long>(std::llround(static_cast<double>(samples) * 1e9 / data.sampleRate)));
  };
  std::lock_guard<std::mutex> lock(mBeams->delivery);
  for (const auto& [index, output] : targets) {
    if (index < 0 || static_cast<size_t>(index) >= data.points.size() || !output->callback) continue;
    const std::vector<float>& signal = data.points[static_cast<size_t>(index)].signal;
    // Samples left over from the last scan count only when this scan follows on from them.
    if (output->pending.empty() || output->pendingStart + timeOf(output->pending.size()) != data.timestamp) {
      output->pending.clear();
      output->pendingStart = data.timestamp;
    }
    output->pending.insert(output->pending.end(), signal.begin(), signal.end());
    size_t used = 0;
    for (; used + length <= output->pending.size() && output->callback; used += length) {
      auto bytes = std::make_shared<ZqHeapDataBlock>(length * sizeof(float), std::nullopt);
      std::memcpy(bytes->Data(), output->pending.data() + used, length * sizeof(float));
      const auto block = std::make_shared<const AudioProcessingBlock>(
          output->pendingStart + timeOf(used), StreamEvent{}, bytes, AudioProcessingBlock::kAudioDataTypeFloat,
          data.sampleRate, 1, static_cast<long long>(length));
      output->callback(block);
    }
    output->pendingStart = output->pendingStart + timeOf(used);
    output->pending.erase(output->pending.begin(), output->pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

size_t ScanGridTargetBeamFactory::BeamCount() const {
  std::lock_guard<std::mutex> lock(mBeams->mutex);
  return mBeams->entries.size();
}
