#pragma once

#include <core/detection/recordinglog/ScopedRecordingDescription.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AutomaticRecordingManagerLogInterface;
class RecordingManagerInterface;

// Turns the recordings of live sources that an automatic trigger (detection, schedule, audio
// monitoring) started into finished sessions for the log: a session of a source begins when the
// source is seen recording with such a trigger on and ends when its recording files are closed.
// A failing log is logged. Threads: the recording manager's signal threads, one lock.
class AutomaticRecordingSessions {
 public:
  AutomaticRecordingSessions(RecordingManagerInterface& recordings,
                             std::shared_ptr<AutomaticRecordingManagerLogInterface> log);
  ~AutomaticRecordingSessions();
  AutomaticRecordingSessions(const AutomaticRecordingSessions&) = delete;
  AutomaticRecordingSessions& operator=(const AutomaticRecordingSessions&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> mShared;
  std::vector<ZqScopedConnection> mConnections;
};
