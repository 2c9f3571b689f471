#pragma once

#include <core/detection/classification/TargetBeam.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

struct ScanGridBeamformedData;

// The target beams of a live detector, taken from its own scanner: each scan result's
// delay-and-sum signal of the grid direction nearest a beam's focal point is handed to the
// beam's callback as a mono float block at the scanner's beamformer rate. The owner hands every
// scan result to Deliver (on the scanner's thread, where the pipeline runs). A beam that is
// destroyed gets nothing more, also from a Deliver under way on another thread.
class ScanGridTargetBeamFactory : public TargetBeamFactory {
 public:
  ScanGridTargetBeamFactory();
  ~ScanGridTargetBeamFactory() override;

  std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position, TargetBeam::OnBeamData callback) const override;
  void Deliver(const ScanGridBeamformedData& data) const;
  size_t BeamCount() const;

  struct Beams;

 private:
  std::shared_ptr<Beams> mBeams;
};
