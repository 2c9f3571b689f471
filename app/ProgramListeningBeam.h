#pragma once

#include <zqf/signal/ZqConnection.h>

#include <memory>
#include <mutex>

class AudioEngine;
class SignalPath;
class SourceQueryResult;
class StreamDataSynchronizer;
class ZqEngine;

// The program's listening path until sessions build theirs: once the first live array source
// appears (the simulated demo array), a signal path on the audio engine with one delay-and-sum
// beam on it, its synchroniser loaded on each trigger of the engine. The beam reaching the
// engine's sinks starts the engine, which plays what the beam hears on the sound device (or the
// null output). Failures are logged; the program runs on without the beam.
//
// Threads: Start and Stop from the main module's thread; the path is made on the thread that
// announces the live sources.
class ProgramListeningBeam {
 public:
  explicit ProgramListeningBeam(ZqEngine& engine);
  ~ProgramListeningBeam();

  // Waits for live array sources; the first one gets the beam.
  void Start();
  // Takes the path down (the engine stops when its sinks lose their sources).
  void Stop();

 private:
  void OnSourcesChanged();

  ZqEngine& mEngine;
  std::mutex mMutex;
  std::shared_ptr<SourceQueryResult> mLiveSources;
  ZqConnection mListConnection;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
  std::shared_ptr<SignalPath> mPath;
  ZqConnection mTriggerConnection;
  bool mStopped = false;
};
