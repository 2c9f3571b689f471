// The movie mode of the scene export at 1280 x 720 (Mesa's llvmpipe draws it) over a 30 s scene
// of the scene export tests' simulated recording with a camera and two beams, against its two
// halves in the same run:
// - MovieExport/throttled: the whole export (render, read back, encode); fps are the movie's 751
//   frames per wall-clock second, cpu_s the processor seconds of all the process's threads,
//   peak_rss_mb the process's resident high-water mark during it;
// - MovieExport/unthrottled: the same with the encoder initialised as real-time, so that the
//   producer is never held back: its peak memory shows what the throttle saves;
// - RenderAndReadBack: the same export with an encoder that drops what it is given (rendering,
//   reading back, no encoding);
// - EncodeAlone: the platform encoder fed 751 pictures of this rendering and their sound (two
//   tones and noise, other on each side) offline as fast as it takes them.
// - WholeOverSlowestStage: the ratios of the two whole exports to the slower of the two halves
//   (whole_throttled, whole_unthrottled), each the median of 5 rounds. A round times the render
//   alone, the whole, the unthrottled whole and the encoding alone, in this order or the reverse
//   in turn: the machine's speed drifts over a run, and a ratio of times taken side by side does
//   not drift with it. Its _min and _max counters give the spread of the rounds.
// - BesideBusyLoops: the whole export beside one busy loop at normal priority on each of the
//   processors it may use (each loop pinned to its own), over the same export alone
//   (beside_over_alone, the median of 3 rounds timed in turn in either order, with _min and _max):
//   a writer that the loops could starve would let the export crawl.
// Every timed export follows an untimed 2 s one, which finds the process's first-time costs.
// Goals: the whole export at most 1.1 times the slower of the two halves; with the throttle the
// peak stays below 400 MB; beside the busy loops at most 3 times as long as alone. cores and load1
// tell the machine.
#include "export/scene/SceneExportTestSupport.h"
#include "load_average.h"
#include "view/opengl/ViewImages.h"

#include <core/export/scene/Mpeg4SceneExporter.h>
#include <core/scene/ZqVideoLayoutState.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/thread/ZqThisThread.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

using namespace scene_export_test;

constexpr double kSceneSeconds = 30.0;
constexpr int kFrames = 751;

TwoToneRecording& Recording() {
  static TwoToneRecording recording(kSceneSeconds + 2.0, true);
  return recording;
}

view_test::ViewImages& Images() {
  static view_test::ViewImages images;
  return images;
}

std::shared_ptr<ZqScene> Scene(double seconds = kSceneSeconds) {
  auto scene = MakeScene(
      Recording().SourceId(), 0.5, 0.5 + seconds,
      {{"aaaa-left", kLeftTone.position, 0.5, 0.5 + seconds}, {"bbbb-right", kRightTone.position, 0.5, 0.5 + seconds}});
  const StreamIdentifier camera = Recording().recording->GetMainVideoStreamIdentifier();
  ZqVideoLayoutState::VideoSource entry;
  entry.uniqueIdentifier = Recording().SourceId();
  entry.streamGroupIndex = camera.groupIndex;
  entry.streamIndex = camera.streamIndex;
  scene->AddState(std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                       std::vector<ZqVideoLayoutState::VideoSource>{entry}));
  ZqSceneSource& source = **scene->GetSourcesForTime(At(0.5)).begin();
  for (const auto& state : SoundMapStates(Recording().recording)) {
    source.AddState(std::const_pointer_cast<ZqSceneState>(state));
  }
  return scene;
}

// The resident high-water mark, reset by ResetPeak (the kernel's clear_refs).
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The processor time of every thread of the process so far.
double ProcessorSeconds() {
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

// Takes everything and writes nothing; keeps a few pictures for EncodeAlone.
class DroppingEncoder : public VideoEncoder {
 public:
  explicit DroppingEncoder(std::vector<std::shared_ptr<const YUVImage>>* keep) : mKeep(keep) {}
  void Initialize(int, int, YAxisDirection, bool) override {}
  void AddVideoFrame(ZqTimestamp, std::shared_ptr<RawRgbImage>) override {}
  void AddVideoPicture(ZqTimestamp, std::shared_ptr<const YUVImage> picture) override {
    if (mKeep != nullptr && mFrames++ % 25 == 0) mKeep->push_back(picture);
  }
  void AddSoundData(ZqTimestamp, const float*, unsigned long) override {}
  void AddStereoSoundData(ZqTimestamp, const float*, const float*, unsigned long) override {}
  void Cancel() override {}
  void Close() override {}

 private:
  std::vector<std::shared_ptr<const YUVImage>>* mKeep;
  int mFrames = 0;
};

// The platform encoder told that its producer runs in real time: never throttled.
class RealTimeEncoder : public VideoEncoder {
 public:
  explicit RealTimeEncoder(std::unique_ptr<VideoEncoder> inner) : mInner(std::move(inner)) {}
  void Initialize(int width, int height, YAxisDirection direction, bool) override {
    mInner->Initialize(width, height, direction, true);
  }
  void AddVideoFrame(ZqTimestamp time, std::shared_ptr<RawRgbImage> image) override {
    mInner->AddVideoFrame(time, std::move(image));
  }
  void AddVideoPicture(ZqTimestamp time, std::shared_ptr<const YUVImage> picture) override {
    mInner->AddVideoPicture(time, std::move(picture));
  }
  void AddSoundData(ZqTimestamp time, const float* samples, unsigned long count) override {
    mInner->AddSoundData(time, samples, count);
  }
  void AddStereoSoundData(ZqTimestamp time, const float* left, const float* right, unsigned long count) override {
    mInner->AddStereoSoundData(time, left, right, count);
  }
  void Cancel() override { mInner->Cancel(); }
  void Close() override { mInner->Close(); }

 private:
  std::unique_ptr<VideoEncoder> mInner;
};

// Pictures of the last render, for the encoder alone.
std::vector<std::shared_ptr<const YUVImage>> gFrames;

bool Ready(benchmark::State& state) {
  if (Recording().reason) {
    state.SkipWithError(Recording().reason->c_str());
    return false;
  }
  if (!Images().Available()) {
    state.SkipWithError(Images().Reason().c_str());
    return false;
  }
  return true;
}

struct Timing {
  double seconds = 0.0;
  double processor = 0.0;
  double peak = 0.0;
  std::string failure;
};

// One export of the whole scene, timed, with the platform encoder or the factory's.
Timing TimeExport(const Mpeg4SceneExporter::EncoderFactory& factory) {
  const ZqTestTempFolder output;
  // The first export of the process loads and prepares what every later one finds ready: an
  // untimed short one goes first, so that each timed run starts alike.
  static const bool warmedUp = [&] {
    Mpeg4SceneExporter exporter;
    exporter.SelectSources(Recording().synchronizer);
    return exporter.Export(Scene(2.0), ZqExportGeneralOptions{(output / "warm-up").string(), 0}, ZqExportMpeg4Options{},
                           nullptr, nullptr, nullptr, nullptr);
  }();
  Timing timing;
  if (!warmedUp) {
    timing.failure = "the warm-up export failed";
    return timing;
  }
  const auto scene = Scene();
  Mpeg4SceneExporter exporter;
  exporter.SelectSources(Recording().synchronizer);
  if (factory) exporter.SetVideoEncoderFactory(factory);
  ResetPeak();
  const double processorBegin = ProcessorSeconds();
  const auto begin = std::chrono::steady_clock::now();
  const bool done = exporter.Export(scene, ZqExportGeneralOptions{(output / "movie").string(), 0},
                                    ZqExportMpeg4Options{}, nullptr, nullptr, nullptr, nullptr);
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  timing.processor = ProcessorSeconds() - processorBegin;
  timing.peak = PeakRssMb();
  if (!done) timing.failure = exporter.GetFailureText();
  return timing;
}

void Run(benchmark::State& state, const Mpeg4SceneExporter::EncoderFactory& factory) {
  if (!Ready(state)) return;
  Timing timing;
  for (auto _ : state) {
    timing = TimeExport(factory);
    if (!timing.failure.empty()) {
      state.SkipWithError(timing.failure.c_str());
      return;
    }
  }
  state.counters["fps"] = kFrames / timing.seconds;
  state.counters["cpu_s"] = timing.processor;
  state.counters["peak_rss_mb"] = timing.peak;
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}

std::unique_ptr<VideoEncoder> RealTimePlatformEncoder(const std::string& path, int mode) {
  return std::make_unique<RealTimeEncoder>(
      VideoEncoder::CreateVideoEncoder(path, static_cast<VideoEncoder::AudioMode>(mode)));
}

std::unique_ptr<VideoEncoder> DroppingEncoderKeepingFrames(const std::string&, int) {
  gFrames.clear();
  return std::make_unique<DroppingEncoder>(&gFrames);
}

void MovieExport(benchmark::State& state) {
  if (state.range(0) == 1) {
    Run(state, nullptr);
  } else {
    Run(state, RealTimePlatformEncoder);
  }
}
BENCHMARK(MovieExport)->ArgName("throttled")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void RenderAndReadBack(benchmark::State& state) { Run(state, DroppingEncoderKeepingFrames); }
BENCHMARK(RenderAndReadBack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sound of the scene's 751 frames and a block, as its beams give it: a tone on each side,
// other on each, over noise of each side's own; planar, left then right.
const std::vector<float>& BeamsSound() {
  static const std::vector<float> sound = [] {
    constexpr size_t kSamples = kFrames * 1764 + 256;
    std::vector<float> planes(2 * kSamples);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < kSamples; ++i) {
      const double t = double(i) / 44100.0;
      planes[i] = float(0.2 * std::sin(2.0 * M_PI * kLeftTone.frequencyHz * t)) + noise(random);
      planes[kSamples + i] = float(0.2 * std::sin(2.0 * M_PI * kRightTone.frequencyHz * t)) + noise(random);
    }
    return planes;
  }();
  return sound;
}

// The platform encoder fed the kept pictures and the beams' sound as fast as it takes them.
Timing TimeEncodeAlone() {
  const ZqTestTempFolder output;
  const std::vector<float>& sound = BeamsSound();
  const size_t right = sound.size() / 2;
  auto encoder = VideoEncoder::CreateVideoEncoder((output / "alone.mp4").string(), VideoEncoder::Stereo);
  encoder->Initialize(1280, 720, VideoEncoder::BottomRowFirst, false);
  const double processorBegin = ProcessorSeconds();
  const auto begin = std::chrono::steady_clock::now();
  long long samples = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const ZqTimestamp time = At(0.5) + frame * 0.04;
    // The encoder leaves what it is given as it is: the kept pictures serve again.
    encoder->AddVideoPicture(time, gFrames[static_cast<size_t>(frame) % gFrames.size()]);
    for (; samples < (frame + 1) * 1764LL; samples += 256) {
      const float* left = sound.data() + samples;
      encoder->AddStereoSoundData(At(0.5) + samples / 44100.0, left, left + right, 256);
    }
  }
  encoder->Close();
  Timing timing;
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  timing.processor = ProcessorSeconds() - processorBegin;
  return timing;
}

void EncodeAlone(benchmark::State& state) {
  if (gFrames.empty()) {
    state.SkipWithError("runs after RenderAndReadBack, whose frames it encodes");
    return;
  }
  Timing timing;
  for (auto _ : state) {
    timing = TimeEncodeAlone();
  }
  state.counters["fps"] = kFrames / timing.seconds;
  state.counters["cpu_s"] = timing.processor;
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}
BENCHMARK(EncodeAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The rounds' median as the counter of that name, their spread as its _min and _max.
void ReportRounds(benchmark::State& state, const std::string& name, const std::vector<double>& rounds) {
  state.counters[name] = Median(rounds);
  state.counters[name + "_min"] = *std::min_element(rounds.begin(), rounds.end());
  state.counters[name + "_max"] = *std::max_element(rounds.begin(), rounds.end());
}

// Runs the steps of one round, in their order in even rounds and the reverse in odd ones (the
// machine's speed drifts); false, with the benchmark skipped, at the first that fails.
bool RunRound(benchmark::State& state, int round, std::vector<std::function<std::string()>> steps) {
  if (round % 2 == 1) std::reverse(steps.begin(), steps.end());
  for (const auto& step : steps) {
    const std::string failure = step();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return false;
    }
  }
  return true;
}

void WholeOverSlowestStage(benchmark::State& state) {
  if (!Ready(state)) return;
  constexpr int kRounds = 5;
  std::vector<double> throttled;
  std::vector<double> unthrottled;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double render = 0.0;
      double encode = 0.0;
      double whole = 0.0;
      double wholeUnthrottled = 0.0;
      const auto timed = [](double& seconds, const Timing& timing) {
        seconds = timing.seconds;
        return timing.failure;
      };
      // The render alone and the whole it is divided by run next to each other in every round,
      // in turn first. The encoding alone needs the frames of a render before it.
      if (!RunRound(state, round,
                    {[&] { return timed(render, TimeExport(DroppingEncoderKeepingFrames)); },
                     [&] { return timed(whole, TimeExport(nullptr)); },
                     [&] { return timed(wholeUnthrottled, TimeExport(RealTimePlatformEncoder)); },
                     [&] { return timed(encode, TimeEncodeAlone()); }})) {
        return;
      }
      const double slowest = std::max(render, encode);
      throttled.push_back(whole / slowest);
      unthrottled.push_back(wholeUnthrottled / slowest);
    }
  }
  ReportRounds(state, "whole_throttled", throttled);
  ReportRounds(state, "whole_unthrottled", unthrottled);
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}
BENCHMARK(WholeOverSlowestStage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One thread on each processor the process may use, pinned to it and spinning at normal priority
// while the object lives.
class BusyLoops {
 public:
  BusyLoops() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    sched_getaffinity(0, sizeof(usable), &usable);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &usable)) continue;
      mLoops.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
        unsigned long long spins = 0;
        while (!mStop.load(std::memory_order_relaxed)) ++spins;
        benchmark::DoNotOptimize(spins);
      });
    }
  }
  ~BusyLoops() {
    mStop = true;
    for (std::thread& loop : mLoops) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> mStop{false};
  std::vector<std::thread> mLoops;
};

void BesideBusyLoops(benchmark::State& state) {
  if (!Ready(state)) return;
  constexpr int kRounds = 3;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      Timing alone;
      Timing beside;
      if (!RunRound(state, round,
                    {[&] { return (alone = TimeExport(nullptr)).failure; },
                     [&] {
                       const BusyLoops loops;
                       return (beside = TimeExport(nullptr)).failure;
                     }})) {
        return;
      }
      ratios.push_back(beside.seconds / alone.seconds);
    }
  }
  ReportRounds(state, "beside_over_alone", ratios);
  state.counters["cores"] = ZqThisThread::UsableProcessorCount();
  ReportLoadAverage(state);
}
BENCHMARK(BesideBusyLoops)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
