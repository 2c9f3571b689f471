#include <core/detection/classification/TargetBeam.h>

#include <zqf/log/ZqLog.h>

TargetBeamManager::TargetBeamManager(TargetBeamFactory& factory) : mFactory(factory) {}

TargetBeamManager::~TargetBeamManager() = default;

void TargetBeamManager::AddCandidateBeam(const CandidateIdentifier& candidate, const ZqPoint3<float>& position,
                                         TargetBeam::OnBeamData callback) {
  std::unique_ptr<TargetBeam> beam = mFactory.Create(position, std::move(callback));
  if (!mBeams.emplace(candidate, std::move(beam)).second) {
    ZqPrintError("%s trying to add already-existent candidate beam: %s",
                 "void TargetBeamManager::AddCandidateBeam(const CandidateIdentifier &, const ZqPoint3f &, "
                 "TargetBeam::OnBeamData)",
                 candidate.c_str());
  }
}

void TargetBeamManager::MoveCandidateBeam(const CandidateIdentifier& candidate, const ZqPoint3<float>& position) {
  const auto found = mBeams.find(candidate);
  if (found == mBeams.end()) {
    ZqPrintError("%s trying to move non-existent candidate beam: %s",
                 "void TargetBeamManager::MoveCandidateBeam(const CandidateIdentifier &, const ZqPoint3f &)",
                 candidate.c_str());
    return;
  }
  found->second->Move(position);
}

void TargetBeamManager::RemoveCandidateBeam(const CandidateIdentifier& candidate) {
  const auto found = mBeams.find(candidate);
  if (found == mBeams.end()) {
    ZqPrintError("%s trying to remove non-existent candidate beam: %s",
                 "void TargetBeamManager::RemoveCandidateBeam(const CandidateIdentifier &)", candidate.c_str());
    return;
  }
  mBeams.erase(found);
}
