#pragma once

#include <core/scene/ZqSequenceableStates.h>

#include <string>

class ZqKeyValueList;

// One listening output of a scene source (a beam, by its key) with the states of that output.
//
// Key-value form: "trackId", then "stateTransitions" (ZqSequenceableStates).
class ZqAudioTrack : public ZqSequenceableStates {
 public:
  // No states.
  explicit ZqAudioTrack(std::string trackId);
  // Reads the key-value form; the key-value list's and the states' errors pass through.
  explicit ZqAudioTrack(const ZqKeyValueList& list);

  const std::string& GetTrackId() const { return mTrackId; }

  ZqKeyValueList AsList() const;

 private:
  std::string mTrackId;
};
