#pragma once

#include <core/detection/classification/TargetBeam.h>

#include <memory>
#include <string>

class DetachedSignalPath;

// A delay-and-sum beam in a detached signal path, kept there under a random 12-character key:
// every block its output effect node's left source gives is handed to the callback, on the
// thread that pulls the path. The path must be set up before a beam is made.
class OfflineProcessingTargetBeam : public TargetBeam {
 public:
  // Throws std::runtime_error "0 sources found." when the path's synchroniser has no synced
  // source (or the path is down); the path's errors pass on.
  OfflineProcessingTargetBeam(std::shared_ptr<DetachedSignalPath> path, const ZqPoint3<float>& position,
                              OnBeamData callback);
  // Erases the beam from the path.
  ~OfflineProcessingTargetBeam() override;

  // Aims every controllable point of the beam; nothing when the path no longer holds it.
  void Move(const ZqPoint3<float>& position) override;
  std::string GetUniqueIdentifier() const { return mIdentifier; }

 private:
  // Shared with the tap: released when the beam goes, so that a late block calls nothing.
  struct Sink;
  std::shared_ptr<Sink> mSink;
  std::shared_ptr<DetachedSignalPath> mPath;
  std::string mIdentifier;
};

// Makes the target beams of the offline detection, all in one detached signal path.
class OfflineProcessingTargetBeamFactory : public TargetBeamFactory {
 public:
  explicit OfflineProcessingTargetBeamFactory(std::shared_ptr<DetachedSignalPath> path);
  std::unique_ptr<TargetBeam> Create(const ZqPoint3<float>& position, TargetBeam::OnBeamData callback) const override;

 private:
  std::shared_ptr<DetachedSignalPath> mPath;
};
