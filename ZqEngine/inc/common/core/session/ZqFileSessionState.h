#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

// What the user arranged around one played recording (environment, sound map, playback,
// beams, camera layout), as one key-value list stored under the recording's full path.
class ZqFileSessionState {
 public:
  // An empty state.
  explicit ZqFileSessionState(const std::string& filePath) : mFilePath(filePath) {}
  // A stored state.
  ZqFileSessionState(const std::string& filePath, const ZqKeyValueList& state) : mFilePath(filePath), mState(state) {}

  std::string FilePath() const { return mFilePath; }
  ZqKeyValueList AsList() const { return mState; }

 private:
  std::string mFilePath;
  ZqKeyValueList mState;
};
