#include <core/listening/graph/SingleMicrophoneSelection.h>

bool SingleMicrophoneSelection::SelectManual(const std::string& microphoneName, const ZqPoint3<float>& position,
                                             int arrayGroupIndex, int arrayCount) {
  // The index as given, not as adjusted, is compared: an index that was out of range applies
  // again on every call.
  if (mMode == SingleMicrophoneListeningState::Manual && microphoneName == mMicrophoneName &&
      arrayGroupIndex == mArrayGroupIndex) {
    return false;
  }
  mMode = SingleMicrophoneListeningState::Manual;
  mArrayGroupIndex = (arrayGroupIndex > 0 && arrayGroupIndex < arrayCount) ? arrayGroupIndex : 0;
  mMicrophoneName = microphoneName;
  mMicrophonePosition = position;
  return true;
}

void SingleMicrophoneSelection::SelectAutomatic() {
  mMode = SingleMicrophoneListeningState::Automatic;
  mMicrophoneName.clear();
  mArrayGroupIndex = -1;
}

std::shared_ptr<SingleMicrophoneListeningState> SingleMicrophoneSelection::GetState() const {
  return std::make_shared<SingleMicrophoneListeningState>(mMode, mMicrophoneName, mMicrophonePosition,
                                                          mArrayGroupIndex);
}
