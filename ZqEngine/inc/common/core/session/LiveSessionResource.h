#pragma once

#include <core/session/SessionResource.h>
#include <core/session/SourceSelection.h>

#include <memory>
#include <mutex>
#include <string>

// The live sources of a session: the synchroniser of the connected arrays' streams. All
// operations may be called from any thread.
class LiveSessionResource : public SessionResource, public SourceSelection {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.LiveSessionResource";

  std::string GetId() const override { return kResourceKey; }
  std::string GetSourceName() const override { return kResourceKey; }
  void SetServerConnection(std::shared_ptr<ZqServerConnection>) override {}
  void ClearServerConnection() override {}
  void StartRelay() override {}
  void StopRelay() override {}
  std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const override;
  void SetStreamDataSynchronizer(std::shared_ptr<StreamDataSynchronizer> synchronizer);

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
};
