/*
 * Checks synthetic and file-based sound sources by drawing their output sample by sample and
 * comparing it with calculated values. Most tests build a source, pass it through Prepared to fix
 * the rate at 48 kHz, and draw with Pull; the rate has to be set before the first sample. Rms and
 * BandPower then reduce the samples to a level or to the power in a frequency range, while the
 * waveform and wav tests compare single samples. A source is stateful, since each draw moves it
 * on, so a fresh one is made for each case and Reset is tested on its own.
 */
#include <core/simulation/sound/SoundSource.h>
#include <core/simulation/sound/WavFileSource.h>

#include "SimulationTestWav.h"
#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sound_source_test {

using namespace ZqSimulation;

namespace {

constexpr double kRateHz = 48000.0;

double AmplitudeOf(double levelDb) { return std::pow(10.0, (levelDb - 120.0) / 20.0); }

// Draws exactly n samples without asking HasSample, so a test can also look at what a source
// returns after its end. The source stays advanced, and a second Pull continues where the first
// stopped.
std::vector<float> Pull(SoundSource& source, size_t n) {
  std::vector<float> out(n);
  for (auto& s : out) s = source.GetSample();
  return out;
}

// Skips the first `from` samples, which must be fewer than the samples given, as the sum is
// divided by the number left. The squares are summed in double so that 48000 small float terms do
// not lose precision.
double Rms(const std::vector<float>& samples, size_t from = 0) {
  double sum = 0.0;
  for (size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(samples.size() - from));
}

// Mean power of the Hann-windowed spectrum over the frequencies [lowHz, highHz], in steps of
// 50 Hz.
double BandPower(const std::vector<float>& samples, size_t from, double lowHz, double highHz) {
  // The result is not normalised for this length, so only powers taken over equally many samples
  // may be compared. The callers here divide or compare two results of the same n.
  const size_t n = samples.size() - from;
  double total = 0.0;
  int count = 0;
  // Steps of 50 are exact in double, so highHz itself is included when it lies on the grid: 200 to
  // 600 gives 9 frequencies, 1000 to 1333 gives 7 and ends at 1300.
  for (double f = lowHz; f <= highHz; f += 50.0) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
      // The window falls to zero at both ends of the stretch, which keeps strong pass band power
      // from leaking into a stop band that is measured many decibels lower.
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
      const double phase = 2.0 * M_PI * f * double(i) / kRateHz;
      re += w * samples[from + i] * std::cos(phase);
      im -= w * samples[from + i] * std::sin(phase);
    }
    total += re * re + im * im;
    ++count;
  }
  return total / count;
}

// Returns the same object it was given, so a construction can be wrapped in one expression and the
// source is ready for GetSample.
std::shared_ptr<SoundSource> Prepared(std::shared_ptr<SoundSource> source) {
  source->SetExpectedSampleRate(kRateHz);
  return source;
}

}  // namespace

TEST(SoundSourceTest, SyntheticSignalsHaveTheRmsOfTheirLevel) {
  struct Case {
    const char* name;
    // A factory rather than a finished source, because each level needs a source of its own that
    // starts at its first sample.
    std::function<std::shared_ptr<SoundSource>(ReferencedLevel)> make;
  };
  const std::vector<Case> cases = {
      {"sine", [](ReferencedLevel l) { return std::make_shared<SingleFrequencySource>(std::nullopt, l, 1000.0); }},
      {"square",
       [](ReferencedLevel l) {
         return std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, l, 750.0,
                                                              NonSinusoidalPeriodicSource::Square);
       }},
      {"triangle",
       [](ReferencedLevel l) {
         return std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, l, 750.0,
                                                              NonSinusoidalPeriodicSource::Triangle);
       }},
      {"sawtooth",
       [](ReferencedLevel l) {
         return std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, l, 750.0,
                                                              NonSinusoidalPeriodicSource::Sawtooth);
       }},
      {"white noise",
       [](ReferencedLevel l) {
         return std::make_shared<NoiseSource>(std::nullopt, l, FrequencyRange<double>(-1, -1));
       }},
  };
  for (const auto& c : cases) {
    for (double levelDb : {60.0, 94.0, 120.0}) {
      auto source = Prepared(c.make(ReferencedLevel::FromDecibels(levelDb)));
      // 48000 samples hold whole periods of 1000 and 750 Hz.
      const double rms = Rms(Pull(*source, 48000));
      // The periodic signals are measured over whole periods and come out nearly exact. The RMS of
      // noise is an estimate from 48000 random values and scatters by a few tenths of a percent,
      // hence the wider 2 %.
      const double tolerance = std::string(c.name) == "white noise" ? 0.02 : 0.002;
      // The ratio makes the tolerance relative. At 60 dB the amplitude is 0.001, and an absolute
      // 0.002 would accept even silence.
      EXPECT_NEAR(rms / AmplitudeOf(levelDb), 1.0, tolerance) << c.name << " at " << levelDb << " dB";
    }
  }
}

TEST(SoundSourceTest, WaveformsFollowTheirShape) {
  const double g = AmplitudeOf(80.0);
  const auto level = ReferencedLevel::FromDecibels(80.0);
  struct Case {
    // A plain integer, so that the last row can pass 7. That row expects 0.0 at sample 24, where
    // the square and the triangle stand at their upper value.
    int32_t waveform;
    size_t sample;  // at 1000 Hz and 48 kHz a period is 48 samples
    // The level fixes the RMS, so the peak depends on the shape: g for the square, sqrt(3) * g for
    // triangle and sawtooth. With g = 0.01 the triangle runs from -0.01732 at sample 0 through 0
    // at 12 to 0.01732 at 24, and the sawtooth jumps back to its lowest value at 48.
    double expected;
  };
  const std::vector<Case> cases = {
      {NonSinusoidalPeriodicSource::Square, 0, -g},
      {NonSinusoidalPeriodicSource::Square, 23, -g},
      {NonSinusoidalPeriodicSource::Square, 24, g},
      {NonSinusoidalPeriodicSource::Triangle, 0, -std::sqrt(3.0) * g},
      {NonSinusoidalPeriodicSource::Triangle, 12, std::sqrt(3.0) * g * 0.0},
      {NonSinusoidalPeriodicSource::Triangle, 24, std::sqrt(3.0) * g},
      {NonSinusoidalPeriodicSource::Triangle, 36, 0.0},
      {NonSinusoidalPeriodicSource::Sawtooth, 0, -std::sqrt(3.0) * g},
      {NonSinusoidalPeriodicSource::Sawtooth, 24, 0.0},
      {NonSinusoidalPeriodicSource::Sawtooth, 48, -std::sqrt(3.0) * g},
      {7, 24, 0.0},
  };
  for (const auto& c : cases) {
    auto source = Prepared(std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, level, 1000.0, c.waveform));
    // Sample indices count from 0, so reaching index 24 takes 25 draws.
    const auto samples = Pull(*source, c.sample + 1);
    EXPECT_NEAR(samples[c.sample], c.expected, 1e-6) << "waveform " << c.waveform << " sample " << c.sample;
  }
  auto sine = Prepared(std::make_shared<SingleFrequencySource>(std::nullopt, level, 1000.0));
  const auto samples = Pull(*sine, 25);
  EXPECT_NEAR(samples[0], 0.0, 1e-9);
  // Sample 12 is a quarter of the 48-sample period, where a sine of RMS 0.01 has its peak of
  // 0.01414.
  EXPECT_NEAR(samples[12], std::sqrt(2.0) * 0.01, 1e-6);
  EXPECT_NEAR(samples[24], 0.0, 1e-6);
}

TEST(SoundSourceTest, RefusesSignalsAtTheNyquistLimit) {
  const auto level = ReferencedLevel::FromDecibels(80.0);
  struct Case {
    // These sources are not passed through Prepared: the limit is an argument of the check, which
    // therefore needs no sample rate.
    std::shared_ptr<SoundSource> source;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::make_shared<SingleFrequencySource>(std::nullopt, level, 24000.0),
       "virtual void ZqSimulation::SingleFrequencySource::CheckSignalMaxFrequency(const FrequencyType<double> &) "
       "const: Signal frequency (24000.000000Hz) is >= array nyquist limit (24000.000000Hz)"},
      {std::make_shared<SingleFrequencySource>(std::nullopt, level, 23999.5), "<no exception>"},
      {std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, level, 30000.0, 0),
       "virtual void ZqSimulation::NonSinusoidalPeriodicSource::CheckSignalMaxFrequency(const FrequencyType<double> "
       "&) const: Signal frequency (30000.000000Hz) is >= array nyquist limit (24000.000000Hz)"},
      {std::make_shared<NonSinusoidalPeriodicSource>(std::nullopt, level, 10000.0, 0), "<no exception>"},
      {std::make_shared<NoiseSource>(std::nullopt, level, FrequencyRange<double>(100.0, 24000.0)),
       "virtual void ZqSimulation::NoiseSource::CheckSignalMaxFrequency(const FrequencyType<double> &) const: "
       "Frequency band upper limit (24000.000000Hz) is >= array nyquist limit (24000.000000Hz)"},
      {std::make_shared<NoiseSource>(std::nullopt, level, FrequencyRange<double>(-1.0, -1.0)), "<no exception>"},
  };
  for (const auto& c : cases) {
    // The limit itself is refused and 23999.5 Hz is accepted. For the periodic shapes the
    // fundamental alone is compared, so 10000 Hz passes although its third harmonic, 30000 Hz,
    // lies above the limit.
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { c.source->CheckSignalMaxFrequency(24000.0); }), c.expected);
  }
  // The constructor of the range refuses reversed limits, so such a range cannot reach a
  // NoiseSource.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { FrequencyRange<double>(1000.0, 100.0); }),
            "FrequencyRange<double>::FrequencyRange(const FrequencyType<FPT>, const FrequencyType<FPT>) [FPT = "
            "double]: end < start.");
}

TEST(SoundSourceTest, NeedsItsSampleRateBeforeTheFirstSample) {
  // Built without Prepared on purpose. Construction succeeds without a rate, and the error comes
  // with the first GetSample.
  SingleFrequencySource source(std::nullopt, ReferencedLevel::FromDecibels(80.0), 1000.0);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.GetSample(); }),
            "virtual FrequencyType<double> ZqSimulation::SoundSource::GetSampleRate() const: Required signal sample "
            "rate is not set");
}

TEST(SoundSourceTest, FallsSilentAtItsDurationAndResetsToATime) {
  auto source = Prepared(std::make_shared<NonSinusoidalPeriodicSource>(ZqTimeInterval::Seconds(0.01),
                                                                       ReferencedLevel::FromDecibels(120.0), 1000.0,
                                                                       NonSinusoidalPeriodicSource::Square));
  // 0.01 s at 48 kHz is 480 samples, so the last of the 481 draws lies beyond the end. It returns
  // 0 and leaves the counter at 480.
  const auto samples = Pull(*source, 481);
  EXPECT_FALSE(source->HasSample());
  EXPECT_EQ(source->GetSampleCounter(), 480u);
  // 479 is sample 47 of its 48-sample period, in the upper half of the square, and 120 dB makes
  // that 1.0.
  EXPECT_FLOAT_EQ(samples[479], 1.0f);
  EXPECT_FLOAT_EQ(samples[480], 0.0f);

  source->Reset(ZqTimeInterval::Seconds(0.0056));
  // A reset to a time before the duration revives a source that had already ended.
  EXPECT_TRUE(source->HasSample());
  EXPECT_EQ(source->GetSampleCounter(), 268u);  // 268.8 samples, truncated
  EXPECT_FLOAT_EQ(source->GetSample(), 1.0f);   // phase 0.58 of the period
}

TEST(SoundSourceTest, NoiseRepeatsItsSequenceFromSourceToSource) {
  auto make = [] {
    return Prepared(std::make_shared<NoiseSource>(std::nullopt, ReferencedLevel::FromDecibels(94.0),
                                                  FrequencyRange<double>(100.0, 1000.0)));
  };
  auto first = make();
  auto second = make();
  // Both sources exist before either is drawn from. If they shared one running generator, the
  // second would continue the first one's sequence and differ; equality is exact, not within a
  // tolerance.
  EXPECT_EQ(Pull(*first, 5000), Pull(*second, 5000));
}

TEST(SoundSourceTest, NoiseIsLimitedToItsBand) {
  struct Case {
    double lowerHz, upperHz;
    bool lowPass, highPass;
    // Kept away from the band's edges, so the slope of the filters does not lower the reference
    // power.
    double passLowHz, passHighHz;                  // a part of the pass band
    std::vector<std::pair<double, double>> stops;  // parts of the stop bands
  };
  const std::vector<Case> cases = {
      // Only the upper limit filters: the low-pass alone still applies.
      {0.0, 1000.0, true, false, 200.0, 600.0, {{4000.0, 8000.0}, {15000.0, 20000.0}}},
      {2000.0, 4000.0, true, true, 2600.0, 3400.0, {{100.0, 400.0}, {12000.0, 16000.0}}},
      // No band: white.
      {-1.0, -1.0, false, false, 200.0, 600.0, {}},
  };
  for (const auto& c : cases) {
    auto source = Prepared(std::make_shared<NoiseSource>(std::nullopt, ReferencedLevel::FromDecibels(100.0),
                                                         FrequencyRange<double>(c.lowerHz, c.upperHz)));
    // The cast holds because Prepared returns the very object made as a NoiseSource just above.
    // The filter queries are made on that type.
    auto* noise = static_cast<NoiseSource*>(source.get());
    EXPECT_EQ(noise->HasLowPassFilter(), c.lowPass) << c.lowerHz << ".." << c.upperHz;
    EXPECT_EQ(noise->HasHighPassFilter(), c.highPass) << c.lowerHz << ".." << c.upperHz;
    // The first buffer is made before the rate is known; the filtered noise follows it.
    const auto samples = Pull(*source, NoiseSource::kBufferSize + 8192);
    // Analysis starts after the first buffer and covers the remaining 8192 samples, which resolves
    // about 6 Hz, well below the 50 Hz steps.
    const double pass = BandPower(samples, NoiseSource::kBufferSize, c.passLowHz, c.passHighHz);
    for (const auto& [from, to] : c.stops) {
      // A factor of 1e-3 in power is 30 dB.
      EXPECT_LT(BandPower(samples, NoiseSource::kBufferSize, from, to), pass * 1e-3)
          << c.lowerHz << ".." << c.upperHz << " stop band " << from << ".." << to;
    }
    if (c.stops.empty()) {
      // The power of noise at a single frequency scatters by about its own mean. The reference
      // averages 9 frequencies, which still leaves about a third, so flatness can be tested to
      // within 50 % only.
      EXPECT_NEAR(BandPower(samples, NoiseSource::kBufferSize, 15000.0, 20000.0) / pass, 1.0, 0.5);
    }
  }
}

// The band's edges are steep, 16 second-order sections each: half an octave beyond an edge the
// noise lies more than 60 dB below the pass band (4 sections would leave it 30 to 50 dB down).
TEST(SoundSourceTest, NoiseFallsOffSteeplyBeyondItsBand) {
  auto source = Prepared(std::make_shared<NoiseSource>(std::nullopt, ReferencedLevel::FromDecibels(100.0),
                                                       FrequencyRange<double>(2000.0, 4000.0)));
  const auto samples = Pull(*source, NoiseSource::kBufferSize + 8192);
  const double pass = BandPower(samples, NoiseSource::kBufferSize, 2600.0, 3400.0);
  // 1e-6 in power is the 60 dB. The ranges start a factor of 1.5 beyond the edges: 2000 / 1.5 is
  // 1333 Hz and 4000 * 1.5 is 6000 Hz.
  EXPECT_LT(BandPower(samples, NoiseSource::kBufferSize, 1000.0, 1333.0), pass * 1e-6) << "below the band";
  EXPECT_LT(BandPower(samples, NoiseSource::kBufferSize, 6000.0, 8000.0), pass * 1e-6) << "above the band";
}

TEST(SoundSourceTest, WavSourcePlaysTheFirstChannelOfItsFile) {
  ZqTestTempFolder folder;
  std::vector<int16_t> stereo;
  for (int i = 0; i < 1000; ++i) {
    // The first channel holds its own frame number, so a sample tells which frame was played. The
    // constant -7 beside it would show if the second channel were read or mixed in.
    stereo.push_back(int16_t(i));
    stereo.push_back(int16_t(-7));
  }
  WriteTestWav(folder / "stereo.wav", 2, 48000, stereo);

  struct Case {
    bool loop;
    std::optional<ZqTimeInterval> duration;
    size_t pulls;
    bool hasSampleAfter;
    float lastSample;
  };
  // The file holds 1000 frames. Without loop the source has ended right after the 1000th draw,
  // even when its duration is longer, and then returns 0. With loop, draw 1500 has index 1499 and
  // gives frame 499, still within the 24000 samples of half a second.
  const std::vector<Case> cases = {
      {false, std::nullopt, 1000, false, 999.0f / 32767.0f},
      {false, ZqTimeInterval::Seconds(1.0), 1001, false, 0.0f},
      {true, std::nullopt, 1001, true, 0.0f},  // restarts with its first frame
      {true, ZqTimeInterval::Seconds(0.5), 1500, true, 499.0f / 32767.0f},
  };
  for (const auto& c : cases) {
    auto source = Prepared(std::make_shared<WavFileSource>(c.duration, folder / "stereo.wav", c.loop));
    const auto samples = Pull(*source, c.pulls);
    EXPECT_FLOAT_EQ(samples[1], 1.0f / 32767.0f);
    EXPECT_FLOAT_EQ(samples.back(), c.lastSample) << "loop " << c.loop << " pulls " << c.pulls;
    EXPECT_EQ(source->HasSample(), c.hasSampleAfter) << "loop " << c.loop << " pulls " << c.pulls;
  }

  auto source = Prepared(std::make_shared<WavFileSource>(std::nullopt, folder / "stereo.wav", false));
  // Moves the source off its start, so the reset has to set the position from the given time and
  // not count on from frame 10.
  Pull(*source, 10);
  source->Reset(ZqTimeInterval::Seconds(0.01));
  EXPECT_EQ(source->GetSampleCounter(), 480u);
  EXPECT_FLOAT_EQ(source->GetSample(), 480.0f / 32767.0f);
}

// A reset seeks to the frame at its time: the same place as reading frame after frame reaches,
// round the file with loop and past its end without; a frame cut short counts as one. A time
// far out (a source that started 10^9 s before the simulation) costs no more than any other.
TEST(SoundSourceTest, WavSourceSeeksToWhereReadingWouldArrive) {
  ZqTestTempFolder folder;
  struct File {
    const char* name;
    int channels;
    int samples;
  };
  // The third file has 2001 samples in 2 channels, so its last frame lacks the second sample and
  // the file counts as 1001 frames.
  const File files[] = {{"mono.wav", 1, 1000}, {"stereo.wav", 2, 2000}, {"cut.wav", 2, 2001}, {"long.wav", 1, 5000}};
  for (const File& file : files) {
    std::vector<int16_t> samples;
    for (int i = 0; i < file.samples; ++i) samples.push_back(int16_t(i % file.channels == 0 ? i / file.channels : -7));
    WriteTestWav(folder / file.name, file.channels, 48000, samples);
  }
  for (const File& file : files) {
    for (const bool loop : {false, true}) {
      // The counts lie at and around the ends of the 1000-, 1001- and 5000-frame files, and 12001
      // goes round each of them more than once.
      for (const int frames : {0, 1, 999, 1000, 1001, 2500, 4999, 5000, 12001}) {
        // The first nanosecond at or after the frame's time.
        const ZqTimeInterval time((int64_t(frames) * 1000000000 + 47999) / 48000);
        auto read = Prepared(std::make_shared<WavFileSource>(std::nullopt, folder / file.name, loop));
        Pull(*read, size_t(frames));
        auto seeked = Prepared(std::make_shared<WavFileSource>(std::nullopt, folder / file.name, loop));
        // The time is rounded up because a reset truncates to whole samples. Frame 1 lies at
        // 20833.3 ns: 20834 ns gives frame 1, while 20833 ns would give frame 0.
        seeked->Reset(time);
        const std::string where = std::string(file.name) + (loop ? " loop " : " ") + std::to_string(frames);
        EXPECT_EQ(seeked->HasSample(), read->HasSample()) << where;
        // Three draws, so that the samples after the seek are compared as well, including those
        // that cross the end of the file.
        EXPECT_EQ(Pull(*seeked, 3), Pull(*read, 3)) << where;
      }
    }
  }
  auto far = Prepared(std::make_shared<WavFileSource>(std::nullopt, folder / "long.wav", true));
  // Held by shared pointer and captured by value, like the source, so both live as long as the
  // callable does. The initial -1 is no value of this file.
  auto first = std::make_shared<float>(-1.0f);
  ASSERT_TRUE(ZqFinishesWithin([far, first] {
    // 48000000012000 frames: 9600000002 rounds of the 5000-frame file and 2000 frames.
    far->Reset(ZqTimeInterval::Seconds(1000000000.25));
    *first = far->GetSample();
  })) << "a reset far into a looping file must seek, not read sample by sample";
  EXPECT_FLOAT_EQ(*first, 2000.0f / 32767.0f);
}

TEST(SoundSourceTest, WavSourceRefusesAnotherSampleRate) {
  ZqTestTempFolder folder;
  WriteTestWav(folder / "cd.wav", 1, 44100, std::vector<int16_t>(10, 1));
  // Opening a 44.1 kHz file is accepted; the rates are compared when the expected rate is set.
  WavFileSource source(std::nullopt, folder / "cd.wav", false);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { source.SetExpectedSampleRate(48000.0); }),
            "Currently, only wav-files with equal sample rate as the array sample rate is supported (Expected: "
            "48000.000000, Was: 44100)");
}

}  // namespace sound_source_test
