#include <core/beamforming/beampattern/ZqArrayOpeningAngleCalculator.h>

#include <core/beamforming/beampattern/ZqBeampattern.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/stream/block/StreamGroupSource.h>

#include <stdexcept>
#include <string>

namespace {

// A beam steered 10 m straight ahead, swept over +-60 degrees.
const ZqPoint3<float> kSteeringPoint(0.0f, 0.0f, 10.0f);
constexpr size_t kSweepPoints = 245;
constexpr float kSweepHalfRangeDegrees = 60.0f;

constexpr const char* kDbNotSet = ": db value has not been set.";
constexpr const char* kFrequencyNotSet = ": frequency value has not been set.";
constexpr const char* kDbLocked = ": dB value is locked for this calculator instance.";
constexpr const char* kFrequencyLocked = ": Frequency value is locked for this calculator instance.";

[[noreturn]] void Refuse(const char* signature, const char* reason) {
  throw std::runtime_error(std::string(signature) + reason);
}

std::pair<ZqAnglef, ZqAnglef> Doubled(const std::pair<ZqAnglef, ZqAnglef>& angles) {
  return {angles.first * 2.0f, angles.second * 2.0f};
}

}  // namespace

ZqArrayOpeningAngleCalculator::ZqArrayOpeningAngleCalculator(
    std::shared_ptr<StreamGroupSource> source, std::shared_ptr<const BeamformingConfiguration> configuration)
    : mSource(source), mConfiguration(std::move(configuration)) {}

ZqArrayOpeningAngleCalculator::~ZqArrayOpeningAngleCalculator() = default;

void ZqArrayOpeningAngleCalculator::SetAndLockDbLevel(float levelDropDb) {
  if (mDbLevelLocked) {
    Refuse("void ZqArrayOpeningAngleCalculator::SetAndLockDbLevel(float)", ": db value is already locked.");
  }
  mDbLevel = levelDropDb;
  mDbLevelLocked = true;
}

void ZqArrayOpeningAngleCalculator::SetAndLockFrequency(FrequencyType<double> frequency) {
  if (mFrequencyLocked) {
    Refuse("void ZqArrayOpeningAngleCalculator::SetAndLockFrequency(FrequencyType<double>)",
           ": frequency value is already locked.");
  }
  if (const auto source = mSource.lock()) {
    mArrayData = ZqDsp::BeampatternCalculationArrayData::Create(source, mConfiguration, frequency);
  }
  mFrequency = frequency;
  mFrequencyLocked = true;
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAngles() const {
  constexpr const char* signature =
      "std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAngles() const";
  if (!mDbLevelLocked) Refuse(signature, kDbNotSet);
  if (!mFrequencyLocked) Refuse(signature, kFrequencyNotSet);
  return Calculate(mFrequency, mDbLevel);
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAnglesForFrequency(
    FrequencyType<double> frequency) const {
  constexpr const char* signature =
      "std::pair<ZqAnglef, ZqAnglef> "
      "ZqArrayOpeningAngleCalculator::GetOpeningAnglesForFrequency(FrequencyType<double>) const";
  if (!mDbLevelLocked) Refuse(signature, kDbNotSet);
  if (mFrequencyLocked) Refuse(signature, kFrequencyLocked);
  return Calculate(frequency, mDbLevel);
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAnglesForDbLevel(float levelDropDb) const {
  constexpr const char* signature =
      "std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAnglesForDbLevel(float) const";
  if (!mFrequencyLocked) Refuse(signature, kFrequencyNotSet);
  if (mDbLevelLocked) Refuse(signature, kDbLocked);
  return Calculate(mFrequency, levelDropDb);
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetOpeningAnglesForFrequencyAndDbLevel(
    FrequencyType<double> frequency, float levelDropDb) const {
  constexpr const char* signature =
      "std::pair<ZqAnglef, ZqAnglef> "
      "ZqArrayOpeningAngleCalculator::GetOpeningAnglesForFrequencyAndDbLevel(FrequencyType<double>, float) const";
  if (mDbLevelLocked) Refuse(signature, kDbLocked);
  if (mFrequencyLocked) Refuse(signature, kFrequencyLocked);
  return Calculate(frequency, levelDropDb);
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetBeamSpacing() const {
  return Doubled(GetOpeningAngles());
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetBeamSpacingForFrequency(
    FrequencyType<double> frequency) const {
  return Doubled(GetOpeningAnglesForFrequency(frequency));
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetBeamSpacingForDbLevel(float levelDropDb) const {
  return Doubled(GetOpeningAnglesForDbLevel(levelDropDb));
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::GetBeamSpacingForFrequencyAndDbLevel(
    FrequencyType<double> frequency, float levelDropDb) const {
  return Doubled(GetOpeningAnglesForFrequencyAndDbLevel(frequency, levelDropDb));
}

std::pair<ZqAnglef, ZqAnglef> ZqArrayOpeningAngleCalculator::Calculate(FrequencyType<double> frequency,
                                                                       float levelDropDb) const {
  const auto source = mSource.lock();
  if (!source) {
    return {ZqAnglef::Zero(), ZqAnglef::Zero()};
  }
  const auto data =
      mFrequencyLocked ? mArrayData : ZqDsp::BeampatternCalculationArrayData::Create(source, mConfiguration, frequency);
  const double soundSpeedMps = static_cast<float>(source->GetSoundSpeed());
  auto openingAngle = [&](ZqDsp::EvaluatedDirection direction) {
    const ZqDsp::DbLevelInfo info = ZqDsp::CalculateDbLevelInfoSingleFrequency(
        data, direction, frequency, kSteeringPoint, soundSpeedMps, levelDropDb, kSweepPoints,
        ZqAnglef::Deg(kSweepHalfRangeDegrees), {});
    return (info.upperAngleOffset - info.lowerAngleOffset) * 0.5f;
  };
  return {openingAngle(ZqDsp::Horizontal), openingAngle(ZqDsp::Vertical)};
}
