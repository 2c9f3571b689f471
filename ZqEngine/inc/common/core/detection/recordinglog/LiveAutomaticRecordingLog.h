#pragma once

#include <filesystem>
#include <memory>

class AutomaticRecordingManagerLogDbImpl;
class AutomaticRecordingSessions;
class LiveDetection;
class RecordingManagerInterface;
class StorageLocationManagerInterface;
class ZqTimeController;

// The automatic recording log of the running program: the log in "<folder>/AutomaticRecordingLog"
// (metadata files on the recording partitions), fed with every finished session of automatic
// recordings and the metadata of the live detectors. The placement store it reads lies in
// "<folder>/DetectorPlacementStore". Construction errors pass on.
class LiveAutomaticRecordingLog {
 public:
  LiveAutomaticRecordingLog(const std::filesystem::path& folder,
                            std::shared_ptr<StorageLocationManagerInterface> locations,
                            RecordingManagerInterface& recordings, LiveDetection& detection,
                            std::shared_ptr<ZqTimeController> time);
  ~LiveAutomaticRecordingLog();

  const std::shared_ptr<AutomaticRecordingManagerLogDbImpl>& GetDatabase() const { return mDatabase; }

 private:
  std::shared_ptr<AutomaticRecordingManagerLogDbImpl> mDatabase;
  std::unique_ptr<AutomaticRecordingSessions> mSessions;
};
