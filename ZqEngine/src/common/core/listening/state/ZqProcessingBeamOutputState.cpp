/*
 * Holds the output settings of one beam: gain, pan, and the mute, solo and phase flags. It
 * converts them to and from a key-value list, describes them as text, and can blend two states.
 * Blending moves gain and pan gradually but switches the flags in one step at the end.
 */
#include <core/listening/state/ZqProcessingBeamOutputState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqProcessingBeamOutputState>;

namespace {

const char* const kGainKey = "gainInDb";
const char* const kPanKey = "pan";
const char* const kMutedKey = "muted";
const char* const kSoloKey = "solo";
const char* const kPhaseInvertKey = "phaseInvert";

// Pans closer than this count as the same setting.
constexpr double kPanTolerance = 0.01;

}  // namespace

ZqProcessingBeamOutputState::ZqProcessingBeamOutputState(float gainDb, float pan, bool muted, bool solo,
                                                         bool phaseInverted)
    : mGainDb(gainDb), mPan(pan), mMuted(muted), mSolo(solo), mPhaseInverted(phaseInverted) {}

// Each of the five keys is read without a default, so lists have to carry them all, as those from
// AsList do.
ZqProcessingBeamOutputState::ZqProcessingBeamOutputState(const ZqKeyValueList& list)
    : mGainDb(static_cast<float>(list.Get(kGainKey).ConvertToDouble())),
      mPan(static_cast<float>(list.Get(kPanKey).ConvertToDouble())),
      mMuted(list.Get(kMutedKey).ConvertToBoolean()),
      mSolo(list.Get(kSoloKey).ConvertToBoolean()),
      mPhaseInverted(list.Get(kPhaseInvertKey).ConvertToBoolean()) {}

std::shared_ptr<ZqSceneState> ZqProcessingBeamOutputState::CreateState(const ZqKeyValueList& list) {
  return std::make_shared<ZqProcessingBeamOutputState>(list);
}

std::string ZqProcessingBeamOutputState::GetStateType() const { return kTypeName; }

std::string ZqProcessingBeamOutputState::ToString() const {
  std::ostringstream text;
  text << "Processing channel parameters: ";
  // Mute hides the rest of the text. Unmuted, -6 dB with pan 0.5 and inverted phase ends in
  // "Volume: -6 dB, Pan: 0.5, PhaseInverted"; solo is not shown in either case.
  if (mMuted) {
    text << "Muted";
  } else {
    text << "Volume: " << mGainDb << " dB, "
         << "Pan: " << mPan;
    if (mPhaseInverted) {
      text << ", PhaseInverted";
    }
  }
  return text.str();
}

bool ZqProcessingBeamOutputState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqProcessingBeamOutputState*>(other.get());
  // Because of the pan tolerance, equality does not chain: 0.0 matches 0.006 and 0.006 matches
  // 0.012, but 0.0 does not match 0.012. Avoid grouping or hashing states on the strength of it.
  return state != nullptr && state->mMuted == mMuted &&
         std::abs(static_cast<double>(state->mPan) - static_cast<double>(mPan)) < kPanTolerance &&
         state->mSolo == mSolo && state->mPhaseInverted == mPhaseInverted;
}

std::shared_ptr<ZqSceneState> ZqProcessingBeamOutputState::Interpolate(std::shared_ptr<const ZqSceneState> target,
                                                                       double factor) const {
  // The cast also gives null for a null target, so that and a state of another class end in the
  // same exception.
  const auto* to = dynamic_cast<const ZqProcessingBeamOutputState*>(target.get());
  if (to == nullptr) {
    throw std::invalid_argument(
        "virtual std::shared_ptr<ZqSceneState> ZqProcessingBeamOutputState::Interpolate(std::shared_ptr<const "
        "ZqSceneState>, double) const The target is not a ZqProcessingBeamOutputState");
  }
  // Linear, and for the gain linear in dB: from -20 to 0 at factor 0.25 gives 0.75 * -20 + 0.25 *
  // 0 = -15. The factor is not clamped, so 1.5 would overshoot to 10.
  const auto mix = [factor](float from, float towards) {
    return static_cast<float>((1.0 - factor) * static_cast<double>(from) + factor * static_cast<double>(towards));
  };
  // Flags have no halfway value. Up to a factor of 0.99 the result keeps this state's mute, solo
  // and phase; from 1.0 on it takes the target's.
  const ZqProcessingBeamOutputState& flags = factor >= 1.0 ? *to : *this;
  return std::make_shared<ZqProcessingBeamOutputState>(mix(mGainDb, to->mGainDb), mix(mPan, to->mPan), flags.mMuted,
                                                       flags.mSolo, flags.mPhaseInverted);
}

ZqKeyValueList ZqProcessingBeamOutputState::AsList() const {
  return ZqKeyValueList{{kGainKey, ZqValue(mGainDb)},
                        {kPanKey, ZqValue(mPan)},
                        {kMutedKey, ZqValue(mMuted)},
                        {kSoloKey, ZqValue(mSolo)},
                        {kPhaseInvertKey, ZqValue(mPhaseInverted)}};
}
