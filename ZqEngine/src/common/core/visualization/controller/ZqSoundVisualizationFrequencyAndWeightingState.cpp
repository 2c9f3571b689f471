/*
 * Keeps one snapshot of the frequency band, weighting, averaging time, eraser and plotting quad,
 * and converts it to a key-value list, to readable text and back from the list. AsList and
 * CreateState share the key constants and must stay mirror images. ToString is for display:
 * CreateState does not read its text. IsEqual compares the stored values themselves, not the text.
 */
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <sstream>
#include <stdexcept>

// Registers the kind as the library loads.
template class ZqSceneStateBase<ZqSoundVisualizationFrequencyAndWeightingState>;

namespace {

// Keys of the stored format, used for both writing and reading; changing one leaves lists written
// earlier without a match.
const char* const kLowerKey = "frequencyLowerBound";
const char* const kUpperKey = "frequencyUpperBound";
const char* const kWeightingKey = "soundWeighting";
const char* const kAveragingKey = "soundAveraging";
const char* const kEraserActiveKey = "eraserActive";
const char* const kPointKey = "suppressionPoint";
const char* const kQuadKey = "plottingQuad";

// Display text for ToString. A value without a case gives empty text instead of an error, so the
// line then reads "Sound weighting: " with nothing after it.
const char* WeightingName(ZqWeightings::SoundWeighting weighting) {
  switch (weighting) {
    case ZqWeightings::AWeighting:
      return "A-weighting";
    case ZqWeightings::BWeighting:
      return "B-weighting";
    case ZqWeightings::CWeighting:
      return "C-weighting";
    case ZqWeightings::NoWeighting:
      return "No weighting";
    case ZqWeightings::NoWeightingPa:
      return "No weighting (Pa)";
    default:
      return "";
  }
}

// Gives the averaging time rather than the enumerator's name, for example "0.125 s" for Fast; an
// unknown value gives empty text.
const char* AveragingName(ZqWeightings::SoundPowerAverage averaging) {
  switch (averaging) {
    case ZqWeightings::Impulse:
      return "0.035 s";
    case ZqWeightings::Fast:
      return "0.125 s";
    case ZqWeightings::Slow:
      return "1.0 s";
    default:
      return "";
  }
}

}  // namespace

ZqSoundVisualizationFrequencyAndWeightingState::ZqSoundVisualizationFrequencyAndWeightingState(
    float lowerHz, float upperHz, ZqWeightings::SoundWeighting weighting, ZqWeightings::SoundPowerAverage averaging,
    bool eraserActive, ZqPoint2<float> suppressionPoint, ZqQuad3<float> plottingQuad)
    : mLowerHz(lowerHz),
      mUpperHz(upperHz),
      mWeighting(weighting),
      mAveraging(averaging),
      mEraserActive(eraserActive),
      mSuppressionPoint(suppressionPoint),
      mPlottingQuad(plottingQuad) {}

std::shared_ptr<ZqSceneState> ZqSoundVisualizationFrequencyAndWeightingState::CreateState(const ZqKeyValueList& list) {
  // The list carries doubles. A bound that AsList widened from float comes back unchanged by this
  // narrowing; other doubles are rounded to the nearest float.
  const auto lower = static_cast<float>(list.Get(kLowerKey).ConvertToDouble());
  const auto upper = static_cast<float>(list.Get(kUpperKey).ConvertToDouble());
  // Both enumerations are cast from plain integers without a range check.
  const auto weighting = static_cast<ZqWeightings::SoundWeighting>(list.Get(kWeightingKey).ConvertToInt());
  const auto averaging = static_cast<ZqWeightings::SoundPowerAverage>(list.Get(kAveragingKey).ConvertToInt());
  const bool eraserActive = list.Get(kEraserActiveKey).ConvertToBoolean();
  // The point and the quad read themselves from nested lists, the counterparts of their own AsList
  // calls below.
  const ZqPoint2<float> point(list.Get(kPointKey).GetKeyValueList());
  const ZqQuad3<float> quad(list.Get(kQuadKey).GetKeyValueList());
  return std::make_shared<ZqSoundVisualizationFrequencyAndWeightingState>(lower, upper, weighting, averaging,
                                                                          eraserActive, point, quad);
}

std::string ZqSoundVisualizationFrequencyAndWeightingState::GetStateType() const { return kTypeName; }

std::string ZqSoundVisualizationFrequencyAndWeightingState::ToString() const {
  std::ostringstream text;
  text << "Frequency selection: (" << mLowerHz << ", " << mUpperHz << "), ";
  text << "Sound weighting: " << WeightingName(mWeighting);
  text << ", Average time: " << AveragingName(mAveraging);
  // The point is shown only while the eraser is active, yet IsEqual and AsList use it regardless:
  // two states can give the same text and still differ.
  if (mEraserActive) {
    text << ", Suppression point: " << mSuppressionPoint.ToString(16);
  }
  text << ", Visualization area: (topleft: " << mPlottingQuad.topLeft.ToString(16)
       << ", topright: " << mPlottingQuad.topRight.ToString(16)
       << ", bottomright: " << mPlottingQuad.bottomRight.ToString(16)
       << ", bottomleft: " << mPlottingQuad.bottomLeft.ToString(16) << ")";
  return text.str();
}

bool ZqSoundVisualizationFrequencyAndWeightingState::IsEqual(std::shared_ptr<const ZqSceneState> other) const {
  if (!other) {
    return false;
  }
  if (other->GetStateType() != kTypeName) {
    return false;
  }
  const auto* state = dynamic_cast<const ZqSoundVisualizationFrequencyAndWeightingState*>(other.get());
  // Floats are compared exactly, with no tolerance, so a bound that differs in its last bit makes
  // the states unequal.
  return state != nullptr && state->mLowerHz == mLowerHz && state->mUpperHz == mUpperHz &&
         state->mWeighting == mWeighting && state->mAveraging == mAveraging && state->mEraserActive == mEraserActive &&
         state->mSuppressionPoint == mSuppressionPoint && state->mPlottingQuad == mPlottingQuad;
}

ZqKeyValueList ZqSoundVisualizationFrequencyAndWeightingState::AsList() const {
  return ZqKeyValueList{{kLowerKey, ZqValue(static_cast<double>(mLowerHz))},
                        {kUpperKey, ZqValue(static_cast<double>(mUpperHz))},
                        {kWeightingKey, ZqValue(static_cast<long long>(mWeighting))},
                        {kAveragingKey, ZqValue(static_cast<long long>(mAveraging))},
                        {kEraserActiveKey, ZqValue(mEraserActive)},
                        {kPointKey, ZqValue(mSuppressionPoint.AsList())},
                        {kQuadKey, ZqValue(mPlottingQuad.AsList())}};
}
