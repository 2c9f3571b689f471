#pragma once

#include <core/session/SessionResource.h>

#include <memory>
#include <mutex>
#include <string>

class SourceSelection;
class ZqSpatialProcessingGraph;

// The live listening graph of a session and the source resource that feeds it. All operations
// may be called from any thread.
class SignalPathSessionResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.SignalPathSessionResource";

  explicit SignalPathSessionResource(std::shared_ptr<ZqSpatialProcessingGraph> signalPath);

  std::string GetId() const override { return kResourceKey; }
  // The session's live listening graph.
  std::shared_ptr<ZqSpatialProcessingGraph> GetSignalPath() const;
  // The selected source resource; empty when none is selected.
  std::shared_ptr<SourceSelection> GetSelectedResource() const;
  void SelectResource(std::shared_ptr<SourceSelection> resource);

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<ZqSpatialProcessingGraph> mSignalPath;
  std::shared_ptr<SourceSelection> mSelected;
};
