#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/thread/ZqMoveOnlyFunction.h>

#include <memory>
#include <unordered_map>

class ProcessingBlock;

// A listening beam aimed at one target candidate whose audio goes to a callback. Destroying it
// stops its audio.
class TargetBeam {
 public:
  using OnBeamData = zqf::move_only_function<void(const std::shared_ptr<const ProcessingBlock>&)>;

  virtual ~TargetBeam() = default;
  // Re-aims the beam at a focal point.
  virtual void Move(const ZqPoint3<float>& position) = 0;
};

// Makes target beams of one signal path.
class TargetBeamFactory {
 public:
  virtual ~TargetBeamFactory() = default;
  // A beam aimed at position that hands each block of its audio to callback.
  virtual std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position,
                                             TargetBeam::OnBeamData callback) const = 0;
};

// The beams of a detector's candidates, at most one each, made by the factory (which must outlive
// the manager). Unknown or duplicate candidates are logged as errors and change nothing. No lock:
// one thread at a time.
class TargetBeamManager {
 public:
  explicit TargetBeamManager(TargetBeamFactory& factory);
  ~TargetBeamManager();
  TargetBeamManager(const TargetBeamManager&) = delete;
  TargetBeamManager& operator=(const TargetBeamManager&) = delete;

  // The beam is made before the table is consulted: the factory's exceptions pass on, and the
  // second beam of a candidate is made and discarded.
  void AddCandidateBeam(const CandidateIdentifier& candidate, const ZqPoint3<float>& position,
                        TargetBeam::OnBeamData callback);
  void MoveCandidateBeam(const CandidateIdentifier& candidate, const ZqPoint3<float>& position);
  void RemoveCandidateBeam(const CandidateIdentifier& candidate);

  bool HasCandidateBeam(const CandidateIdentifier& candidate) const { return mBeams.count(candidate) != 0; }
  size_t BeamCount() const { return mBeams.size(); }

 private:
  TargetBeamFactory& mFactory;
  std::unordered_map<CandidateIdentifier, std::unique_ptr<TargetBeam>> mBeams;
};
