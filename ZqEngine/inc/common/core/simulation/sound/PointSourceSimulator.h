#pragma once

#include <core/simulation/sound/ChannelDataSimulator.h>
#include <core/simulation/sound/SimulationUnits.h>
#include <core/simulation/sound/SoundSource.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using ZqPoint3f = ZqPoint3<float>;
using ZqAffineTransformf = ZqAffineTransform<float>;

class ArrayConfiguration;
class AudioEffectsList;
class GainAdjustEffect;
class ZqFilter;
class ZqMutableFilter;

namespace ZqSimulation {

enum SpreadingLossType : int32_t { spherical = 0, cylindrical = 1 };

// "spherical" or "cylindrical". Throws std::invalid_argument "std::string
// ZqSimulation::GetSpreadingLossTypeStr(SpreadingLossType): Unknown SpreadingLossType <n>".
std::string GetSpreadingLossTypeStr(SpreadingLossType type);
// Exact lower-case text. Throws std::invalid_argument "ZqSimulation::SpreadingLossType
// ZqSimulation::GetSpreadingLossTypeFromStr(std::string): Unknown SpreadingLossType <text>".
SpreadingLossType GetSpreadingLossTypeFromStr(std::string text);

// The attenuation of spreading as a linear ratio: distance / reference (spherical) or its
// square root (cylindrical). Throws std::invalid_argument for another type.
DimensionlessLevel CalcSpreadingLoss(const DistanceType<double> distance, const DistanceType<double> referenceDistance,
                                     const SpreadingLossType type);

// Timestamped positions (metres, array coordinates: left-handed, +z in front of the array, +x
// right, +y up in the camera view); times since the source start, rising, the first at 0.
using Track = std::vector<std::pair<ZqTimeInterval, ZqPoint3f>>;

// Entries every `resolution` from t0 (inclusive) towards t1 (exclusive), spread linearly from p0
// so that the last entry is at p1. Empty when t1 - t0 is shorter than one step (or negative).
Track CreateLinearTrack(ZqTimeInterval startTime, ZqTimeInterval endTime, ZqPoint3f startPoint, ZqPoint3f endPoint,
                        ZqTimeInterval resolution);
// The linear tracks of consecutive waypoints, concatenated. Throws std::invalid_argument "...:
// needs at least 2 waypoints." for fewer than two.
Track CreateTrackFromWaypoints(const Track& waypoints, const ZqTimeInterval& resolution);

// Renders one sound source as the int16 audio of every microphone of an array: each element
// hears the source delayed by its propagation time (relative to the coordinate origin), after
// the parameters' gain and optionally the spreading loss and the atmospheric absorption (ISO
// 9613-1) of the distance from the origin. The source stands still or follows a track; delays
// and losses are recomputed only when the track entry in use changes. The output runs
// kTimePadding beamformer samples behind the newest source sample; a delay beyond the padding
// either way is played as the padding, which is logged once per simulator. No lock, no thread:
// one caller at a time.
class PointSourceSimulator : public ChannelDataSimulator {
 public:
  static constexpr uint64_t kTimePadding = 256;
  static constexpr size_t kHistoryHead = 2 * kTimePadding;
  // Enough blocks of a demo array's 256 samples for the history head and the absorption filter.
  static constexpr uint64_t kResetPrerollBlocks = 3;
  // Spreading loss is computed for at least this distance, so that a source at the origin gets
  // a finite gain.
  static constexpr double kMinimumSpreadingDistanceMetres = 0.1;

  struct SimulationParameters {
    double gain = 1.0;  // linear amplitude factor
    bool simulateSpreadingLoss = false;
    SpreadingLossType spreadingLossType = spherical;
    bool simulateAttenuationLoss = false;
    double temperature = 20.0;  // degrees Celsius
    double humidity = 60.0;     // relative, percent
  };

  // A fixed source; with a duration the track gets a second entry (duration, position).
  PointSourceSimulator(std::shared_ptr<SoundSource> soundSource, ZqPoint3f position,
                       std::optional<ZqTimeInterval> duration, std::shared_ptr<const ArrayConfiguration> array,
                       SpeedType<double> soundSpeed, ZqAffineTransformf arrayTransform,
                       SimulationParameters parameters);
  // A source on a ready track, used as given.
  PointSourceSimulator(std::shared_ptr<SoundSource> soundSource, Track track,
                       std::shared_ptr<const ArrayConfiguration> array, SpeedType<double> soundSpeed,
                       ZqAffineTransformf arrayTransform, SimulationParameters parameters);
  // A source described by its key-value object: "soundSpeed" (default: soundSpeed, only read),
  // "simulationParameters" (the key-value form below; "temperature" defaults to temperature),
  // "position" ({"point": [x, y, z], "duration": s} or {"track": [[s, [x, y, z]], ...],
  // "stopAtFinalTrackPoint": bool, "trackResolutionInSeconds": s}) and "soundSource" ("type"
  // "sin", "square", "triangle", "sawtooth" with "spl" dB and "frequency" Hz; "noise" with "spl"
  // and "frequencyBand" [lower, upper]; "wav" with "path", relative to baseFolder, and "loop").
  // Throws std::invalid_argument "Could not find any of the required keys `position` or `track`"
  // for a position of neither kind, "<signature>: unknown sound source type (<type>)" for
  // another type, and the errors of the key-value list, the values, the tracks, the sources and
  // Init.
  PointSourceSimulator(const ZqKeyValueList& object, std::shared_ptr<const ArrayConfiguration> array,
                       SpeedType<double>& soundSpeed, const ZqAffineTransformf& arrayTransform,
                       CelsiusTemperatureType<double> temperature,
                       std::optional<std::filesystem::path> baseFolder = std::nullopt);
  ~PointSourceSimulator() override;

  // A 1 kHz sine of 80 dB at (0, 0, 10) without losses, in the form the constructor reads.
  static ZqKeyValueList DefaultParameters();
  // The JSON schema of the key-value object.
  static Json::Schema::Schema<Json::Schema::Object> Schema();
  // {"gain": dB, "simulateSpreadingLoss", "spreadingLossType", "simulateAttenuationLoss",
  //  "temperature", "humidity"}, and back (every key optional, with the defaults of
  //  SimulationParameters and the given temperature).
  static ZqKeyValueList ParametersAsList(const SimulationParameters& parameters);
  static SimulationParameters ParametersFromList(const ZqKeyValueList& list,
                                                 CelsiusTemperatureType<double> temperature);

  bool HasNextBlock() override;
  // Samples per channel x elements int16 values. Throws std::runtime_error "virtual
  // std::shared_ptr<ZqDataBlock> ZqSimulation::PointSourceSimulator::GetNextBlock(): <reason>"
  // for a short source read, an empty track, a first entry not at 0 and a wrong processed length.
  std::shared_ptr<ZqDataBlock> GetNextBlock() override;
  // Moves the time, the source and the track index, and renders the kResetPrerollBlocks blocks
  // before the time again (those after the start) unless the last block rendered ended there, so
  // that the next blocks are those of a straight read whatever was read before.
  void Reset(ZqTimeInterval time) override;

  // The position of the track entry in use; std::out_of_range for an empty track.
  ZqPoint3f CurrentSourcePosition() const;
  std::vector<float> GetDataInternal(size_t n);

  // As computed, before the limit to the padding.
  const std::vector<int>& GetElementDelays() const { return mElementDelays; }
  const SimulationParameters& GetParameters() const { return mParameters; }
  SpeedType<double> GetSoundSpeed() const { return mSoundSpeed; }
  const Track& GetTrack() const { return mTrack; }
  std::shared_ptr<SoundSource> GetSoundSource() const { return mSoundSource; }
  // How often the element delays were computed (once for a fixed source).
  uint64_t GetDelayComputations() const { return mDelayComputations; }

  // The taps of the atmospheric absorption filter for a distance (51 taps at the rate).
  static std::vector<float> DesignAttenuationFilter(double distanceMetres, double sampleRateHz,
                                                    double temperatureCelsius, double humidityPercent);

 protected:
  void Init(std::shared_ptr<SoundSource> soundSource, Track track, SimulationParameters parameters);
  void AddAudioEffects(SimulationParameters parameters);

 private:
  void Recompute(const ZqPoint3f& position, double sourceSampleRate);
  // Renders the next source block through the effects into the history and moves the time on.
  void RenderIntoHistory();

  std::shared_ptr<const ArrayConfiguration> mArray;
  SpeedType<double> mSoundSpeed;
  ZqAffineTransformf mArrayTransform;
  std::shared_ptr<SoundSource> mSoundSource;
  Track mTrack;
  ZqTimeInterval mCurrentTime;
  uint64_t mTrackIndex = 0;
  std::vector<float> mHistory;
  std::unique_ptr<AudioEffectsList> mEffects;
  std::vector<int> mElementDelays;
  // The element delays limited to the padding, as the blocks play them.
  std::vector<int> mPlayedDelays;
  bool mClampLogged = false;
  uint64_t mTimePadding = kTimePadding;
  SimulationParameters mParameters;
  std::shared_ptr<ZqMutableFilter> mAttenuationFilter;
  std::shared_ptr<GainAdjustEffect> mSpreadingLossGain;
  bool mResamplerCreated = false;
  uint64_t mDelayComputations = 0;
  // The source's sample counter after the last block rendered into the history.
  std::optional<uint64_t> mRenderedUntil;
};

}  // namespace ZqSimulation
