#pragma once

#include <core/session/SessionResource.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <string>

class AudioEndpoint;
class SignalPathSessionResource;
class ZqKeyValueList;
class ZqSoundVisualization;

// Owns the session's one sound visualisation and keeps it on the selected source: each new
// selection of the signal path tears it down and, when the main source holds a microphone array,
// sets it up again on that source. The visualisation object lives as long as the resource, so
// views and exporters keep one object across source changes. Takes no commands.
//
// Threads: selections arrive on the thread that changed them; the set-ups and tear-downs of
// selections and of the session's end run one at a time. The endpoint outlives the resource.
class PlottingResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.PlottingSessionResource";

  // A visualisation that computes on its own thread, at automatic resolution.
  explicit PlottingResource(AudioEndpoint* endpoint);
  ~PlottingResource() override;
  PlottingResource(const PlottingResource&) = delete;
  PlottingResource& operator=(const PlottingResource&) = delete;

  std::string GetId() const override { return kResourceKey; }
  // Follows the session's signal path resource. Throws std::invalid_argument "Session::
  // GetSessionResource no with key: com.brellix.session.SignalPathSessionResource" without one.
  void SetupForSession(Session& session) override;
  // Tears the visualisation down and stops following the selection.
  void SessionWillTerminate() override;
  // Forgets the signal path resource.
  void SessionDidTerminate() override;

  // Tears down, then sets up on the main source when it holds a microphone array. The list is
  // not read. Errors of the set-up pass to the caller.
  void SourceSelectionChanged(ZqKeyValueList selection);
  std::shared_ptr<ZqSoundVisualization> GetSoundVisualization() const { return mVisualization; }

 private:
  struct Guard;

  void FollowSelection();

  const std::shared_ptr<Guard> mGuard;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  ZqScopedConnection mSelectionConnection;
  const std::shared_ptr<ZqSoundVisualization> mVisualization;
  AudioEndpoint* const mEndpoint;
};
