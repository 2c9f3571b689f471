#pragma once

#include <startup/ProductConfiguration.h>

#include <condition_variable>
#include <mutex>

// The application's start-up: registers its user interface and runs on the main thread until
// SIGINT or SIGTERM asks it to stop.
class CameraProductConfiguration : public ProductConfiguration {
 public:
  void RegisterProductModules(ZqEngine& engine) override;
  // Waits on the main thread until Stop.
  void Run() override;
  void OnTerminate() override;
  // SIGINT and SIGTERM stop the run loop; other signals get the default treatment.
  void HandleSignal(int signal) override;

  // Ends Run (also before it has started).
  void Stop();

 private:
  std::mutex mLock;
  std::condition_variable mStopped;
  bool mStopRequested = false;
};
