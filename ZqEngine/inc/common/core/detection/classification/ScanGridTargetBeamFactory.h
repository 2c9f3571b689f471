#pragma once

#include <core/detection/classification/TargetBeam.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

struct ScanGridBeamformedData;

// The target beams of a live detector, taken from its own scanner: each scan result's
// delay-and-sum signal of the grid direction nearest a beam's focal point is handed to the
// beam's callback in mono float blocks of blockLength samples at the scanner's beamformer rate
// (samples short of a block wait for the next scan when it follows on in time). The owner hands every
// scan result to Deliver (on the scanner's thread, where the pipeline runs). A beam that is
// destroyed gets nothing more, also from a Deliver under way on another thread.
class ScanGridTargetBeamFactory : public TargetBeamFactory {
 public:
  explicit ScanGridTargetBeamFactory(size_t blockLength = 256);
  ~ScanGridTargetBeamFactory() override;

  std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position, TargetBeam::OnBeamData callback) const override;
  void Deliver(const ScanGridBeamformedData& data) const;
  size_t BeamCount() const;

  struct Beams;

 private:
  std::shared_ptr<Beams> mBeams;
};
