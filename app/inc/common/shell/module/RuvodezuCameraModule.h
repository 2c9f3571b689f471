#pragma once

#include <shell/module/SimulatorOptions.h>

#include <core/engine/ProductMainModule.h>
#include <core/signalpath/SignalPathProvider.h>
#include <core/ui/FileOpenHandler.h>

#include <zqf/signal/ZqConnection.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class LiveAutomaticRecordingLog;
class LiveDetection;
class Session;
class SignalPath;
class ZqEngine;

// The acoustic camera's main module (product id 0): its identity, file extensions and flags;
// the modules it loads; the one live signal path, which it owns and offers to the sessions
// (SignalPathProvider); the resources of every new session; the hand-over of the session and the
// engine to the window controllers once the application has started; and the files the platform
// asks the application to open (FileOpenHandler; URLs are ignored).
//
// It also plays the program's simulated array (the demo simulation unless the command line
// names another or turns it off) once every module has loaded. The simulated array opens on a
// pool thread, so the program starts and answers its signals meanwhile; the unloading of the
// modules gives the opening up and waits for it.
//
// Threads: the main thread (installation, loading, the session and application signals); the
// recording attributes may be asked from any thread.
class RuvodezuCameraModule : public ProductMainModule, public FileOpenHandler, public SignalPathProvider {
 public:
  static constexpr const char* kModuleId = "com.brellix.RuvodezuCameraModule";

  // programData: the program's read-only data (the demo simulation's folder lies there). With
  // privacyProtection the signal path mutes the listening beams on speech.
  explicit RuvodezuCameraModule(SimulatorOptions simulator = {}, std::filesystem::path programData = {},
                                bool privacyProtection = false);
  ~RuvodezuCameraModule() override;

  // Stores the engine and makes the signal path on the audio endpoint.
  void OnModuleInstall(ZqEngine& engine) override;
  // Takes the signal path down and releases it, and cuts the connections.
  void OnModuleRemove() override;
  // Connects the session filler and the application's start and end; starts the simulated array.
  void OnModulesLoaded() override;
  // Gives a simulated array that is still opening up and waits for it.
  void OnModulesWillBeUnLoaded() override;
  std::string GetModuleId() override;
  // "Ruvodezu Camera".
  std::string GetModuleName() override;
  // The audio engine, the source discovery, the firmware upgrader, the storage, the user
  // interface and the task manager, in this order.
  std::list<std::string> GetModuleDependencies() override;
  // The product main module's role, then the signal-path provider's.
  std::list<std::string> GetModuleRoles() override;
  void SetConfigParameters(ProductConfigurationParameters& parameters) override;

  // Empty before install and after removal.
  std::shared_ptr<SignalPath> GetSignalPath() override;
  // Routes the file to the preset loading, a scenes bundle's recording or the source browser
  // (ZQLFileOpenRouter).
  void OpenFile(const std::string& path) override;

  // The live detection of the product's live sources; null before the modules are loaded, after
  // they are unloaded and when it is switched off or could not start.
  LiveDetection* GetLiveDetection() const { return mLiveDetection.get(); }
  // The session filled last; empty before the first.
  std::shared_ptr<Session> GetSession() const { return mSession; }
  // The session filler: the application's resources added to the new session.
  void FillSession(const std::shared_ptr<Session>& session);
  // Hands the session and the engine to the product controller and becomes the file-open
  // handler; then tells why the simulation the command line named could not be opened, if so.
  void ApplicationStarted();
  // Withdraws the file-open handler and clears the product controller's session.
  void ApplicationEnded();

 private:
  void StartSimulatedArray();
  // A drone detector on each live source with arrays, with record-on-detect on the storage's
  // recording triggers; none when ZQ_LIVE_DETECTION is "off".
  void StartLiveDetection();
  void StopStarting();
  // Shows the user why the simulation could not be opened, once the window is up (now, or when
  // it starts).
  void ReportSimulationFailure(std::string text);

  const SimulatorOptions mSimulator;
  const std::filesystem::path mProgramData;
  const bool mPrivacyProtection;
  ZqEngine* mEngine = nullptr;
  std::shared_ptr<Session> mSession;
  std::shared_ptr<SignalPath> mSignalPath;
  // The live detection of the product's live sources, from the modules' load on.
  std::unique_ptr<LiveDetection> mLiveDetection;
  // The log of the sessions of automatic recordings with the live detectors' metadata; goes
  // before the live detection.
  std::unique_ptr<LiveAutomaticRecordingLog> mRecordingLog;
  // Plain connections: they last until OnModuleRemove cuts them.
  std::list<ZqConnection> mConnections;
  // The product's attributes in every new recording, from the modules' load to OnModuleRemove.
  ZqScopedConnection mRecordingAttributes;
  // Set by the unloading; the opening of the simulated array asks it between its steps.
  std::shared_ptr<std::atomic<bool>> mGiveUpStarting = std::make_shared<std::atomic<bool>>(false);
  std::future<void> mStarting;
  std::mutex mFailureMutex;
  bool mApplicationStarted = false;     // guarded by mFailureMutex
  std::optional<std::string> mFailure;  // guarded by mFailureMutex: not yet shown
};
