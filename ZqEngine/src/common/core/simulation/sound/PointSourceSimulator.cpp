/*
 * Renders a sound source as the microphones of an array would receive it, block by block.
 * GetNextBlock has RenderIntoHistory draw samples from the source, raise them to the beamformer
 * rate and run them through the effects, then builds the array data from that one signal and a
 * delay per microphone. Recompute updates delays, spreading loss and attenuation when the source
 * reaches another track entry. Init must have run before the first block, and Reset is the way to
 * jump in time, because filters and history carry state from one block to the next.
 */
#include <core/simulation/sound/PointSourceSimulator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/AudioEffectsList.h>
#include <core/audio/effects/FilterEffect.h>
#include <core/audio/effects/GainAdjustEffect.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/filter/ZqMutableFilter.h>
#include <core/dsp/kernels/ZqArrayData.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/dsp/spectral/ZqFrequencySampling.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ZqSimulation {

namespace {

constexpr const char* kGetNextBlockSignature =
    "virtual std::shared_ptr<ZqDataBlock> ZqSimulation::PointSourceSimulator::GetNextBlock()";
// Odd on purpose to keep: a symmetric FIR filter of even length is forced to zero at the Nyquist
// frequency, while one of odd length can have any gain there.
constexpr int kAttenuationTaps = 51;

[[noreturn]] void ThrowBlockError(const char* reason) {
  throw std::runtime_error(std::string(kGetNextBlockSignature) + ": " + reason);
}

}  // namespace

// The throw after the switch is reached only by a number cast to the enumeration that matches
// neither constant.
std::string GetSpreadingLossTypeStr(SpreadingLossType type) {
  switch (type) {
    case spherical:
      return "spherical";
    case cylindrical:
      return "cylindrical";
  }
  throw std::invalid_argument(
      "std::string ZqSimulation::GetSpreadingLossTypeStr(SpreadingLossType): Unknown SpreadingLossType " +
      std::to_string(int32_t(type)));
}

// Accepts exactly the two names that GetSpreadingLossTypeStr produces, with case, so the pair
// converts back and forth without loss.
SpreadingLossType GetSpreadingLossTypeFromStr(std::string text) {
  if (text == "spherical") return spherical;
  if (text == "cylindrical") return cylindrical;
  throw std::invalid_argument(
      "ZqSimulation::SpreadingLossType ZqSimulation::GetSpreadingLossTypeFromStr(std::string): Unknown "
      "SpreadingLossType " +
      text);
}

// Returns the loss as an amplitude ratio, to be divided by and not multiplied with. From 1 m to 10
// m, spherical spreading gives 10, which is 20 dB, and cylindrical spreading gives the square root
// of 10, about 3.16, which is 10 dB.
DimensionlessLevel CalcSpreadingLoss(const DistanceType<double> distance, const DistanceType<double> referenceDistance,
                                     const SpreadingLossType type) {
  switch (type) {
    case spherical:
      return distance / referenceDistance;
    case cylindrical:
      return std::sqrt(distance) / std::sqrt(referenceDistance);
  }
  throw std::invalid_argument(
      "DimensionlessLevel<FloatType, LevelType::RootPowerLevel> ZqSimulation::CalcSpreadingLoss(const "
      "DistanceType<FloatType>, const DistanceType<FloatType>, const SpreadingLossType) [FloatType = double]: "
      "Unknown SpreadingLossType " +
      std::to_string(int32_t(type)));
}

// Samples a straight movement at fixed time steps. The end time itself gets no entry, as the next
// segment starts there, but the last entry already has the end point. From 0 s to 1 s in steps of
// 0.25 s there are 4 entries, at 0, 0.25, 0.5 and 0.75 s, lying 0, 1/3, 2/3 and all of the way
// along. A segment shorter than one step gives no entry.
Track CreateLinearTrack(ZqTimeInterval startTime, ZqTimeInterval endTime, ZqPoint3f startPoint, ZqPoint3f endPoint,
                        ZqTimeInterval resolution) {
  const double steps = (double(endTime.GetNanoSeconds() - startTime.GetNanoSeconds()) * 1e-9) /
                       (double(resolution.GetNanoSeconds()) * 1e-9);
  // A segment running backwards in time contributes nothing.
  const int64_t n = steps > 0.0 ? int64_t(steps) : 0;
  Track track;
  track.reserve(size_t(n));
  // A single entry has no distance to spread over. The scale of 0 keeps it at the start point and
  // avoids a division by zero.
  const float scale = n > 1 ? 1.0f / float(n - 1) : 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    const float fi = float(i);
    const ZqPoint3f point{startPoint.x + fi * (endPoint.x - startPoint.x) * scale,
                          startPoint.y + fi * (endPoint.y - startPoint.y) * scale,
                          startPoint.z + fi * (endPoint.z - startPoint.z) * scale};
    ZqTimeInterval time = startTime;
    time.SetNanoSeconds(startTime.GetNanoSeconds() + i * resolution.GetNanoSeconds());
    track.emplace_back(time, point);
  }
  return track;
}

Track CreateTrackFromWaypoints(const Track& waypoints, const ZqTimeInterval& resolution) {
  if (waypoints.size() < 2) {
    throw std::invalid_argument(
        "std::vector<std::pair<ZqTimeInterval, ZqPoint3f>> ZqSimulation::CreateTrackFromWaypoints(const "
        "std::vector<std::pair<ZqTimeInterval, ZqPoint3f>> &, const ZqTimeInterval &): needs at least 2 waypoints.");
  }
  Track track;
  for (size_t k = 0; k + 1 < waypoints.size(); ++k) {
    const Track segment = CreateLinearTrack(waypoints[k].first, waypoints[k + 1].first, waypoints[k].second,
                                            waypoints[k + 1].second, resolution);
    track.insert(track.end(), segment.begin(), segment.end());
  }
  return track;
}

namespace {

// A source standing at one place, from the start to the end of its duration (or for ever).
Track StandingTrack(ZqPoint3f position, std::optional<ZqTimeInterval> duration) {
  Track track{{ZqTimeInterval(), position}};
  if (duration) {
    track.emplace_back(*duration, position);
  }
  return track;
}

}  // namespace

// The duration only shapes the track here. When the sound ends is up to the sound source, which
// HasNextBlock asks.
PointSourceSimulator::PointSourceSimulator(std::shared_ptr<SoundSource> soundSource, ZqPoint3f position,
                                           std::optional<ZqTimeInterval> duration,
                                           std::shared_ptr<const ArrayConfiguration> array,
                                           SpeedType<double> soundSpeed, ZqAffineTransformf arrayTransform,
                                           SimulationParameters parameters)
    : PointSourceSimulator(std::move(soundSource), StandingTrack(position, duration), std::move(array), soundSpeed,
                           arrayTransform, parameters) {}

PointSourceSimulator::PointSourceSimulator(std::shared_ptr<SoundSource> soundSource, Track track,
                                           std::shared_ptr<const ArrayConfiguration> array,
                                           SpeedType<double> soundSpeed, ZqAffineTransformf arrayTransform,
                                           SimulationParameters parameters)
    : mArray(std::move(array)),
      mSoundSpeed(soundSpeed),
      mArrayTransform(arrayTransform),
      mEffects(std::make_unique<AudioEffectsList>()) {
  Init(std::move(soundSource), std::move(track), parameters);
}

PointSourceSimulator::~PointSourceSimulator() = default;

// Shared end of the constructors; the array and the effects list must be set already. The source
// is told the array's sample rate first and then checked against half of it, the highest frequency
// that rate can represent: 22050 Hz at 44100 Hz.
void PointSourceSimulator::Init(std::shared_ptr<SoundSource> soundSource, Track track,
                                SimulationParameters parameters) {
  mSoundSource = std::move(soundSource);
  mTrack = std::move(track);
  mCurrentTime = ZqTimeInterval();
  mTrackIndex = 0;
  mTimePadding = kTimePadding;
  const double arrayRate = mArray->GetArraySampleRate();
  mSoundSource->SetExpectedSampleRate(arrayRate);
  mSoundSource->CheckSignalMaxFrequency(arrayRate / 2.0);
  AddAudioEffects(parameters);
}

// Only the source gain, a linear factor, can be set up now. Spreading loss and attenuation depend
// on the distance, so Recompute appends them during the first render.
void PointSourceSimulator::AddAudioEffects(SimulationParameters parameters) {
  mParameters = parameters;
  auto gain = std::make_shared<GainAdjustEffect>(1.0);
  gain->SetGain(parameters.gain, false);
  mEffects->AppendAudioEffect(gain);
}

bool PointSourceSimulator::HasNextBlock() { return mSoundSource->HasSample(); }

// Moves playback to the given time and rebuilds the state that a straight read would have had
// there.
void PointSourceSimulator::Reset(ZqTimeInterval time) {
  // RenderIntoHistory only searches the track forwards, so a jump back has to begin again at the
  // first entry.
  mTrackIndex = 0;
  mSoundSource->Reset(time);
  const uint64_t target = mSoundSource->GetSampleCounter();
  if (mRenderedUntil && *mRenderedUntil == target) {
    // Back where the last block ended (a reader put back with nothing read elsewhere): the
    // history is that of a straight read already.
    mCurrentTime = time;
    return;
  }
  const uint64_t q = uint64_t(std::max(0, mArray->GetSamplesPerChannel()));
  const double arrayRate = mArray->GetArraySampleRate();
  // The history and the effects held what was played elsewhere: the blocks before the time are
  // rendered again (from the start at most), so that reading on gives what a straight read from
  // there gives, whatever was read in between.
  const uint64_t blocks = q == 0 || !(arrayRate > 0.0) ? 0 : std::min<uint64_t>(kResetPrerollBlocks, target / q);
  std::fill(mHistory.begin(), mHistory.end(), 0.0f);
  if (blocks > 0) {
    // Half a sample past the first pre-rolled sample, so that the counter lands on it exactly.
    const double first = double(target - blocks * q);
    // In that example, 3 blocks start at sample 1000 - 768 = 232, and the source is reset to the
    // time of sample 232.5. Without the added half, rounding the time could land on sample 231.
    const ZqTimeInterval from = ZqTimeInterval::Seconds((first + 0.5) / arrayRate);
    // The track has to be followed during the pre-roll too, so the clock goes back by the same
    // number of samples as the source.
    mCurrentTime = time - ZqTimeInterval::Seconds(double(blocks * q) / arrayRate);
    mSoundSource->Reset(from);
    for (uint64_t i = 0; i < blocks; ++i) {
      RenderIntoHistory();
    }
  }
  // Each rendered block advanced the clock by a rounded duration. Setting it again removes the sum
  // of those roundings.
  mCurrentTime = time;
}

// Throws std::out_of_range when the track is empty.
ZqPoint3f PointSourceSimulator::CurrentSourcePosition() const { return mTrack.at(mTrackIndex).second; }

std::vector<float> PointSourceSimulator::GetDataInternal(size_t n) {
  std::vector<float> samples(n);
  for (auto& sample : samples) sample = mSoundSource->GetSample();
  return samples;
}

// Designs an FIR filter for the absorption of sound in air over the given distance, after the
// formulas of ISO 9613-1 at normal atmospheric pressure. High frequencies lose the most, and the
// gain at 0 Hz is 1.
std::vector<float> PointSourceSimulator::DesignAttenuationFilter(double distanceMetres, double sampleRateHz,
                                                                 double temperatureCelsius, double humidityPercent) {
  const double nyquist = sampleRateHz / 2.0;
  // Grid points every 100 Hz stop short of the Nyquist frequency, which is then added as the last
  // point because Firwin2 needs a grid from 0 to exactly there. For 22050 Hz the points are 0 to
  // 21900 Hz and then 22050 Hz, rising throughout.
  const auto count = static_cast<unsigned>(nyquist / 100.0);
  std::vector<double> frequencies;
  for (unsigned i = 0; i < count; ++i) frequencies.push_back(100.0 * i);
  frequencies.push_back(nyquist);

  // Kelvin from here on, with the ratio to 20 degrees Celsius beside it. Next come the share of
  // water vapour in percent and the relaxation frequencies of oxygen and nitrogen. At 20 degrees
  // and 60 % humidity, h is about 1.38, frO about 44200 Hz and frN about 396 Hz.
  const double t = temperatureCelsius + 273.15;
  const double tr = t / 293.15;
  const double h = humidityPercent * std::pow(10.0, -6.8346 * std::pow(273.16 / t, 1.261) + 4.6151);
  const double frO = 24.0 + 40400.0 * h * (0.02 + h) / (0.391 + h);
  const double frN = std::pow(tr, -0.5) * (9.0 + 280.0 * h * std::exp(-4.170 * (std::pow(tr, -1.0 / 3.0) - 1.0)));
  std::vector<double> gains;
  for (double f : frequencies) {
    const double f2 = f * f;
    // Absorption in dB per metre. For 1 kHz under the conditions above it is about 0.0048, so 100
    // m cost 0.48 dB and the gain is about 0.946.
    const double alpha =
        8.686 * f2 *
        (1.84e-11 * std::sqrt(tr) + std::pow(tr, -2.5) * (0.01275 * std::exp(-2239.1 / t) / (frO + f2 / frO) +
                                                          0.1068 * std::exp(-3352.0 / t) / (frN + f2 / frN)));
    gains.push_back(std::pow(10.0, -alpha * distanceMetres / 20.0));
  }
  const auto taps = ZqDsp::Firwin2<double>(kAttenuationTaps, frequencies, gains, sampleRateHz);
  std::vector<float> out(size_t(taps.Size()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(taps[int(i)]);
  return out;
}

// Brings everything that depends on the source position up to date. Effects are created and
// appended on the first call and only adjusted later, so the chain does not grow as the source
// moves. As the resampler is appended before the first call, these effects work on samples at the
// beamformer rate.
void PointSourceSimulator::Recompute(const ZqPoint3f& position, double) {
  const double beamformerRate = mArray->GetBeamformerSampleRate();
  mElementDelays = ZqDsp::CalculateIndexDelays(mArray->GetMicrophoneElements(), float(beamformerRate),
                                               float(mArray->GetArraySampleRate()), position, mArrayTransform,
                                               float(mSoundSpeed), 1);
  ++mDelayComputations;
  // The array data takes delays up to the padding; limited here once per position, and said once
  // per source rather than for every channel of every block.
  const int limit = int(mTimePadding);
  // The unlimited delays are kept apart: RenderIntoHistory tests mElementDelays to see whether
  // delays exist yet, while the array data is built from the limited copy.
  mPlayedDelays = mElementDelays;
  size_t clamped = 0;
  for (int& delay : mPlayedDelays) {
    if (delay > limit || delay < -limit) {
      delay = std::clamp(delay, -limit, limit);
      ++clamped;
    }
  }
  if (clamped > 0 && !mClampLogged) {
    mClampLogged = true;
    ZqPrintWarning(
        "Point source at (%g, %g, %g) m: %zu of %zu microphone delays exceed %d samples and are clamped "
        "to it (sound speed %g m/s)",
        double(position.x), double(position.y), double(position.z), clamped, mPlayedDelays.size(), limit,
        double(mSoundSpeed));
  }
  const double distance = double(position.Abs());

  if (mParameters.simulateSpreadingLoss) {
    const bool created = mSpreadingLossGain == nullptr;
    if (created) {
      mSpreadingLossGain = std::make_shared<GainAdjustEffect>(1.0);
      mEffects->AppendAudioEffect(mSpreadingLossGain);
    }
    // The lower bound on the distance keeps a source at the origin from giving a loss of 0 and
    // thus an infinite gain. With the reference of 1 m, a source at 10 m with spherical spreading
    // gets a gain of 0.1.
    const double loss =
        CalcSpreadingLoss(std::max(distance, kMinimumSpreadingDistanceMetres), 1.0, mParameters.spreadingLossType);
    mSpreadingLossGain->SetGain(1.0 / loss, !created);
  }

  if (mParameters.simulateAttenuationLoss) {
    // Designed for the beamformer rate because the filter sits behind the upsampler.
    const auto taps = DesignAttenuationFilter(distance, beamformerRate, mParameters.temperature, mParameters.humidity);
    std::shared_ptr<ZqFilter> filter =
        ZqFilter::CreateFirFilter(ZqVector<float>(taps.data(), taps.data() + taps.size()), 1);
    if (mAttenuationFilter) {
      // The effect in the chain holds this same mutable filter, so exchanging its content is
      // enough and no further effect is appended.
      mAttenuationFilter->UpdateFilter(filter, true);
    } else {
      mAttenuationFilter = std::make_shared<ZqMutableFilter>(filter);
      mEffects->AppendAudioEffect(std::make_shared<FilterEffect>(mAttenuationFilter));
    }
  }
}

// One rendered signal serves all microphones; they differ only in the delays, which are passed in
// their limited form.
std::shared_ptr<ZqDataBlock> PointSourceSimulator::GetNextBlock() {
  RenderIntoHistory();
  return ZqDsp::CreateArrayData<float>(mHistory, mPlayedDelays, size_t(mArray->GetSamplesPerChannel()), mTimePadding,
                                       size_t(mArray->GetBeamformerUpsamplingFactor()));
}

// Renders one block and advances the source, the clock and the history together. Reset also calls
// it, to rebuild state without producing array data.
void PointSourceSimulator::RenderIntoHistory() {
  const size_t q = size_t(mArray->GetSamplesPerChannel());
  const double arrayRate = mArray->GetArraySampleRate();
  const double beamformerRate = mArray->GetBeamformerSampleRate();
  const size_t r = size_t(mArray->GetBeamformerUpsamplingFactor());
  const size_t s = q * r;
  // Holds kHistoryHead older samples followed by the s samples of the newest block. A new size, as
  // on the first call, starts from silence.
  if (mHistory.size() != s + kHistoryHead) {
    mHistory.assign(s + kHistoryHead, 0.0f);
  }

  const double sourceRate = mSoundSource->GetSampleRate();
  // The number of source samples that cover one block. With 256 samples per channel and an
  // upsampling factor of 4, s is 1024; at rates of 44100 and 176400 Hz this gives 256.
  const size_t v = size_t(double(s) * sourceRate / beamformerRate);
  std::vector<float> samples = GetDataInternal(v);

  if (!mResamplerCreated && sourceRate != beamformerRate) {
    // Only whole-number ratios occur (every source runs at the array rate): zero-stuffing
    // followed by the anti-aliasing low-pass of that factor.
    const double ratio = beamformerRate / sourceRate;
    const int factor = int(std::lround(ratio));
    // A ratio of 1.5 rounds to 2 and fails the comparison; a ratio of 0.5 rounds to 1 and is too
    // small; a ratio of 4 passes.
    if (factor < 2 || double(factor) != ratio) {
      ThrowBlockError("source sample rate must divide the beamformer sample rate");
    }
    mEffects->AppendAudioEffect(std::make_shared<AudioUpsampler>(factor));
    for (const auto& [b, a] : ZqDsp::GenerateAntialiasingIirFilter(size_t(factor))) {
      mEffects->AppendAudioEffect(std::make_shared<FilterEffect>(ZqFilter::CreateIirFilter(b, a, 1)));
    }
    // Without this flag every block would append another upsampler and more filters to the chain.
    mResamplerCreated = true;
  }

  if (samples.size() < v) ThrowBlockError("Data buffer needs to be >= 'numberOfSamplesToRequest'");
  if (mTrack.empty()) ThrowBlockError("track must have at least one entry.");
  if (mTrack.front().first.GetNanoSeconds() != 0) ThrowBlockError("timestamp on first track entry must be zero.");

  bool recompute = false;
  if (mTrackIndex == 0 && mCurrentTime.GetNanoSeconds() == 0) {
    recompute = true;
  } else {
    const uint64_t before = mTrackIndex;
    // An entry takes effect in the first block that begins after its time, not at it. With entries
    // at 0, 0.1 and 0.2 s, a block at 0.1 s still uses the first and one at 0.15 s uses the
    // second. The search stops at the last entry, which then stays in force.
    while (mTrackIndex + 1 < mTrack.size() &&
           mTrack[mTrackIndex + 1].first.GetNanoSeconds() < mCurrentTime.GetNanoSeconds()) {
      ++mTrackIndex;
    }
    recompute = mTrackIndex != before || mElementDelays.empty();
  }
  if (recompute) {
    Recompute(mTrack[mTrackIndex].second, sourceRate);
  }

  auto data = ZqHeapDataBlock::Create(v * sizeof(float));
  std::memcpy(data->Data(), samples.data(), v * sizeof(float));
  std::shared_ptr<ProcessingBlock> block = std::make_shared<AudioProcessingBlock>(
      ZqTimestamp(mCurrentTime.GetNanoSeconds()), StreamEvent{StreamEvent::Continuing}, data,
      AudioProcessingBlock::kAudioDataTypeFloat, beamformerRate, 1, 0);
  // Goes in as the number of source samples and must come back as s, the number at the beamformer
  // rate. This check and the one on the byte size protect the copy into the history below.
  int count = int(v);
  block = mEffects->ProcessEffects(block, count);
  if (count != int(s)) ThrowBlockError("Data buffer needs to be == 'numberOfTimeSamplesBeamformer'");
  const auto processed = block->GetData();
  if (!processed || processed->Size() < s * sizeof(float)) {
    ThrowBlockError("Data buffer needs to be == 'numberOfTimeSamplesBeamformer'");
  }

  // The newest kHistoryHead samples move to the front; the new block follows them.
  std::copy(mHistory.end() - kHistoryHead, mHistory.end(), mHistory.begin());
  // Must follow the move above, since it overwrites the samples that are being kept.
  std::memcpy(mHistory.data() + kHistoryHead, processed->Data(), s * sizeof(float));
  mCurrentTime += ZqTimeInterval::Seconds(double(q) / arrayRate);
  // Lets Reset recognise a jump to exactly this point and skip the pre-roll.
  mRenderedUntil = mSoundSource->GetSampleCounter();
}

}  // namespace ZqSimulation
