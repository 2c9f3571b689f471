#include <core/listening/graph/SingleMicrophoneListeningState.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

// Registers the kind as the library loads.
template class ZqSceneStateBase<SingleMicrophoneListeningState>;

namespace {

const char* const kModeKey = "mode";
const char* const kNameKey = "selectedMicrophoneName";
const char* const kPositionKey = "selectedMicrophonePosition";
const char* const kArrayGroupKey = "selectedArrayGroup";
const char* const kAutomaticText = "automatic";
const char* const kManualText = "manual";

}  // namespace

SingleMicrophoneListeningState::SingleMicrophoneListeningState(const ZqKeyValueList& list) {
  const std::string mode = list.HasKey(kModeKey) ? list.Get(kModeKey).GetString() : std::string(kAutomaticText);
  if (mode == kAutomaticText) {
    return;
  }
  if (mode != kManualText) {
    throw std::runtime_error(std::string(kFromListSignature) + ": unknown state parameter value (mode=" + mode);
  }
  mMode = Manual;
  mMicrophoneName = list.Get(kNameKey).GetString();
  mMicrophonePosition = ZqPoint3Serializer<float>::FromValue(list.Get(kPositionKey));
  mArrayGroupIndex = static_cast<int32_t>(list.Get(kArrayGroupKey).GetInt());
}

SingleMicrophoneListeningState::SingleMicrophoneListeningState(int32_t mode, std::string microphoneName,
                                                               ZqPoint3<float> microphonePosition,
                                                               int32_t arrayGroupIndex)
    : mMode(mode),
      mMicrophoneName(std::move(microphoneName)),
      mMicrophonePosition(microphonePosition),
      mArrayGroupIndex(arrayGroupIndex) {}

std::shared_ptr<ZqSceneState> SingleMicrophoneListeningState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<SingleMicrophoneListeningState>(list);
}

std::string SingleMicrophoneListeningState::GetStateType() const { return kTypeName; }

std::string SingleMicrophoneListeningState::ToString() const {
  std::string text = "Single Microphone listening ";
  if (mMode == Automatic) {
    return text + "in automatic selection mode";
  }
  return text + "with mic: " + mMicrophoneName + " (arrayIndex: " + std::to_string(mArrayGroupIndex) + ", " +
         mMicrophonePosition.ToString(16) + ")";
}

bool SingleMicrophoneListeningState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const SingleMicrophoneListeningState*>(other.get());
  if (state == nullptr) {
    return false;
  }
  if (mMode == Automatic && state->mMode == Automatic) {
    return true;
  }
  return mMicrophoneName == state->mMicrophoneName && mArrayGroupIndex == state->mArrayGroupIndex;
}

ZqKeyValueList SingleMicrophoneListeningState::AsList() const {
  ZqKeyValueList list;
  if (mMode == Automatic) {
    list.Add(ZqKeyValuePair(kModeKey, ZqValue(kAutomaticText)));
    return list;
  }
  list.Add(ZqKeyValuePair(kModeKey, ZqValue(kManualText)));
  list.Add(ZqKeyValuePair(kNameKey, ZqValue(mMicrophoneName)));
  list.Add(ZqKeyValuePair(kPositionKey, ZqPoint3Serializer<float>::AsValue(mMicrophonePosition)));
  list.Add(ZqKeyValuePair(kArrayGroupKey, ZqValue(static_cast<int>(mArrayGroupIndex))));
  return list;
}
