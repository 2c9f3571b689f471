// A band change of the order analysis of a 60 s run-up, as the order analysis window's queue
// makes it (new band edges, then Restart), timed to the finished new spectrogram, beside the
// first run of the same processing ("ratio": band change over first run). 256 speed bins, 256
// band frequencies, 1024 samples a frame; the beam audio is a tone following the 4th order.
// "load1" is the machine's load.
#include "load_average.h"

#include "rpm/RpmTestFixture.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/rpm/RpmProcessing.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr double kSampleRate = 8000.0;
constexpr double kStretch = 60.0;

class RunUp {
 public:
  RunUp()
      : start(AtSeconds(1000.0)),
        ramp{600.0, 1800.0, kStretch},
        recording(std::make_shared<PulseRecording>(start, start + kStretch + 5.0, ramp, 100.0)),
        endpoint(kSampleRate),
        file(std::make_shared<FileSessionResource>()),
        renderer(std::make_shared<ToneRenderer>(start, ramp, 4.0 / 60.0, kSampleRate)) {
    session.AddSessionResource(file);
    auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>("A1"));
    group->AddStream("ArrayAudio");
    group->AddStream("ArraySensor", SensorKeys(1, "SensorTypeRpm", 100.0, 0.1));
    auto render = renderer;
    processing = std::make_unique<RpmProcessing>(
        recording, &endpoint, &session, start, start + kStretch, recording->Sensor(), "A1", 20.0f, 200.0f, 60.0f,
        RpmProcessing::Sizes{256, 256, 1024},
        [render](ZqTimestamp from, ZqTimestamp to, const RpmProcessing::BeamSampleFunction& deliver,
                 ZqSignal<void()>& cancel) { return (*render)(from, to, deliver, cancel); });
    connection = ZqScopedConnection::Create(
        processing->GetStateChangedSignal().connect([this](RpmProcessing::OrderAnalysisState state) {
          std::lock_guard<std::mutex> lock(mutex);
          if (state == RpmProcessing::Finished || state == RpmProcessing::Error) {
            ++ends;
            ended.notify_all();
          }
        }));
  }
  ~RunUp() { processing->Stop(); }

  // Runs the action and waits until the processing has finished once more.
  double SecondsUntilFinished(const std::function<void()>& action) {
    int before = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = ends;
    }
    const auto from = std::chrono::steady_clock::now();
    action();
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [&] { return ends > before; });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  }

  ZqTimestamp start;
  SpeedRamp ramp;
  std::shared_ptr<PulseRecording> recording;
  AudioEndpoint endpoint;
  Session session;
  std::shared_ptr<FileSessionResource> file;
  std::shared_ptr<ToneRenderer> renderer;
  std::unique_ptr<RpmProcessing> processing;
  ZqScopedConnection connection;
  std::mutex mutex;
  std::condition_variable ended;
  int ends = 0;
};

void BandChange(benchmark::State& state) {
  double first = 0.0;
  double band = 0.0;
  bool finished = true;
  for (auto _ : state) {
    RunUp run;
    first += run.SecondsUntilFinished([&] { run.processing->Start(); });
    band += run.SecondsUntilFinished([&] {
      run.processing->SetDftMax(150.0f);
      run.processing->SetDftMin(40.0f);
      run.processing->Restart();
    });
    finished = finished && run.processing->GetCurrentState() == RpmProcessing::Finished;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["firstRunMs"] = 1000.0 * first / n;
  state.counters["bandChangeMs"] = 1000.0 * band / n;
  state.counters["ratio"] = first > 0.0 ? band / first : 0.0;
  state.counters["finished"] = finished ? 1.0 : 0.0;
  ReportLoadAverage(state);
}
BENCHMARK(BandChange)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
