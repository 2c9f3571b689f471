#pragma once

#include <core/detection/recordinglog/ScopedRecordingDescription.h>

#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

class AutomaticRecordingManagerLogDbImpl;

// Told when a session of automatic recordings is done.
class AutomaticRecordingManagerLogInterface {
 public:
  virtual ~AutomaticRecordingManagerLogInterface() = default;
  virtual void OnRecordingDone(const ScopedRecordingDescription& description) = 0;
};

// Supplies the "applicationMetadata" of a session's metadata document.
class AutomaticRecordingManagerApplicationMetadataGenerator {
 public:
  virtual ~AutomaticRecordingManagerApplicationMetadataGenerator() = default;
  virtual ZqKeyValueList CreateMetadata(const ZqTimestamp& start, const ZqTimestamp& end) const = 0;
};

// Names each finished session "<name>_<end time, file-name friendly>", builds its metadata document
// ("recordingMetadata", "sessionMetadata", "applicationMetadata") and adds it to the log. Errors
// pass on to the caller. No lock: the log's transactions keep concurrent sessions apart.
class AutomaticRecordingManagerLog : public AutomaticRecordingManagerLogInterface {
 public:
  AutomaticRecordingManagerLog(std::unique_ptr<AutomaticRecordingManagerApplicationMetadataGenerator> generator,
                               std::shared_ptr<AutomaticRecordingManagerLogDbImpl> database, std::string name,
                               ZqKeyValueList sessionMetadata);

  // A session without recording files is not logged.
  void OnRecordingDone(const ScopedRecordingDescription& description) override;
  ZqKeyValueList CreateMetadata(const ScopedRecordingDescription& description) const;
  std::string SessionIdentifier(const ScopedRecordingDescription& description) const;

 private:
  std::unique_ptr<AutomaticRecordingManagerApplicationMetadataGenerator> mGenerator;
  std::shared_ptr<AutomaticRecordingManagerLogDbImpl> mDatabase;
  std::string mName;
  ZqKeyValueList mSessionMetadata;
};
