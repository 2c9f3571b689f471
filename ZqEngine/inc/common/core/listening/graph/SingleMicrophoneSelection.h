#pragma once

#include <core/listening/graph/SingleMicrophoneListeningState.h>

#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <memory>
#include <string>

// Which microphone a single-microphone beam listens to, and the rules by which a choice changes
// it: automatic (every array takes its own first usable microphone) or manual (a microphone by
// name and position, in the array at an index of the array group). Starts automatic with no
// name, position (0, 0, 0) and array index -1. Not thread-safe: the beam's owner serialises it.
class SingleMicrophoneSelection {
 public:
  int32_t GetMode() const { return mMode; }
  const std::string& GetMicrophoneName() const { return mMicrophoneName; }
  const ZqPoint3<float>& GetMicrophonePosition() const { return mMicrophonePosition; }
  int32_t GetArrayGroupIndex() const { return mArrayGroupIndex; }

  // A manual choice in a group of arrayCount arrays. When the selection is manual already with
  // the same name and the index as given equals the remembered one, nothing changes and the
  // result is false. Otherwise the selection becomes manual with the name and position and the
  // index (kept when above 0 and below arrayCount, else 0), and the result is true.
  bool SelectManual(const std::string& microphoneName, const ZqPoint3<float>& position, int arrayGroupIndex,
                    int arrayCount);
  // Automatic: no name and array index -1; the position keeps its last value.
  void SelectAutomatic();

  // The selection as a scene state.
  std::shared_ptr<SingleMicrophoneListeningState> GetState() const;

 private:
  int32_t mMode = SingleMicrophoneListeningState::Automatic;
  std::string mMicrophoneName;
  ZqPoint3<float> mMicrophonePosition{0.0f, 0.0f, 0.0f};
  int32_t mArrayGroupIndex = -1;
};
