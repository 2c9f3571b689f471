#pragma once

#include <core/session/SessionResource.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <string>

class RpmProcessing;
class SignalPathSessionResource;
class ZqEngine;
class ZqKeyValueList;

// The order analysis of the recording a session plays: at most one analysis, set up over a time
// range with the RPM sensor of an array, then started, watched through GetCurrentProcessing and
// cancelled. No commands; the order-analysis window calls it on its main thread (no lock).
class RpmSessionResource : public SessionResource {
 public:
  static constexpr const char* kResourceKey = "com.brellix.session.RpmSessionResource";
  static constexpr const char* kNotPlayingAFile =
      "RpmSessionResource::InitRpmAnalysis: an analysis needs a recording played by the session";
  static constexpr const char* kAlreadyInitiated = "RpmSessionResource::InitRpmAnalysis: Analysis already initiated";
  static constexpr const char* kOnlyOneSource =
      "void RpmSessionResource::InitRpmAnalysis(ZqTimestamp, ZqTimestamp, "
      "std::shared_ptr<SensorDescription::SensorInstance>, std::string, float, float, float) Only supports one "
      "source!";
  static constexpr const char* kPerformNotPlayingAFile =
      "RpmSessionResource::PerformRpmAnalysis: should be with File selected";
  static constexpr const char* kNotInitiated = "RpmSessionResource::PerformRpmAnalysis: Analysis not intiated.";

  explicit RpmSessionResource(ZqEngine* engine);
  // Stops the analysis that runs.
  ~RpmSessionResource() override;

  std::string GetId() const override { return kResourceKey; }
  // Finds the signal path resource; throws the session's error without one.
  void SetupForSession(Session& session) override;
  // Forgets the session and its signal path; the analysis stays.
  void SessionDidTerminate() override;

  // Sets up the analysis of start to end of the played recording, with the array's RPM sensor
  // and the frequency band (Hz) and dynamic range (dB) of its spectrogram; not started. Throws
  // std::runtime_error (nothing made) unless the file resource is the selected source
  // (kNotPlayingAFile), when one exists (kAlreadyInitiated), unless the file plays exactly one
  // seekable source (kOnlyOneSource), and without the audio endpoint; before SetupForSession
  // too.
  void InitRpmAnalysis(ZqTimestamp start, ZqTimestamp end, std::shared_ptr<SensorDescription::SensorInstance> sensor,
                       std::string arraySerial, float lowerFrequency, float upperFrequency, float dynamicRange);
  // Starts the analysis (nothing while it runs). Throws std::runtime_error kPerformNotPlayingAFile
  // unless the file resource is selected, kNotInitiated without an analysis.
  void PerformRpmAnalysis();
  // Stops the analysis (waiting for its thread) and lets it go; nothing without one.
  void CancelRpmAnalysis();
  // The analysis, shared; empty without one.
  std::shared_ptr<RpmProcessing> GetCurrentProcessing() const { return mProcessing; }
  // Progress lists are not used.
  void ProgressUpdated(const ZqKeyValueList& progress);

 private:
  bool FileSelected() const;

  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<RpmProcessing> mProcessing;
  ZqEngine* mEngine;
  Session* mSession = nullptr;
};
