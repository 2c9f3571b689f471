/*
 * Runs RpmProcessing on a synthetic recording and checks its speeds, spectrogram, states and
 * signals. The sensor pulses and the rendered tone follow the same speed ramp, so the expected
 * values come from short formulas, and the last test compares cells with a numpy calculation.
 * Analysis holds the recording, session, renderer and processing together and logs the signals.
 * Start hands the work to a thread that does the speed pass and then the spectral pass; the tests
 * wait for its end before they read results, and Stop joins it. The logged values are shared with
 * that thread and guarded by a mutex.
 */
#include "RpmTestFixture.h"

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using State = RpmProcessing::OrderAnalysisState;

constexpr double kSampleRate = 8000.0;
// Speed bins, frequencies and samples a frame. At 8000 samples a second a frame of 512 lasts 64
// ms.
const RpmProcessing::Sizes kSmall{32, 64, 512};

// The defaults describe a run that succeeds, so a test sets just the fields whose effect it is
// after.
struct Options {
  SpeedRamp ramp;
  double pulsesPerRound = 1000.0;
  // The pulse count is written here a second time: a test that changes pulsesPerRound must build
  // these keys anew with the same number, or the measured speeds are off by the ratio of the two.
  ZqKeyValueList sensorAttributes = SensorKeys(1, "SensorTypeRpm", 1000.0, 0.1);
  // Has to equal the serial "A1" that the constructor below asks RpmProcessing for; any other
  // value makes the run fail.
  std::string groupSerial = "A1";
  bool arrayGroup = true;
  double k = 0.1;
  float dftMin = 0.0f;
  float dftMax = 400.0f;
};

// An analysis of the first three seconds of a recording, with what its signals reported.
class Analysis {
 public:
  explicit Analysis(const Options& options = Options())
      : start(AtSeconds(1000.0)),
        recording(std::make_shared<PulseRecording>(start, start + 10.0, options.ramp, options.pulsesPerRound)),
        endpoint(kSampleRate),
        file(std::make_shared<FileSessionResource>()),
        renderer(std::make_shared<ToneRenderer>(start, options.ramp, options.k, kSampleRate)) {
    session.AddSessionResource(file);
    if (options.arrayGroup) {
      auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>(options.groupSerial));
      group->AddStream("ArrayAudio");
      group->AddStream("ArraySensor", options.sensorAttributes);
    } else {
      // The sensor stream is there in this branch too, so a failure comes from the kind of group
      // and not from a lack of sensor data.
      auto group = recording->AddGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("OmniAudio")));
      group->AddStream("ArraySensor", options.sensorAttributes);
    }
    // The callback takes its own shared pointer, so it neither depends on this object's address
    // nor outlives the renderer.
    auto render = renderer;
    processing = std::make_unique<RpmProcessing>(
        recording, &endpoint, &session, start, start + 3.0, recording->Sensor(), "A1", options.dftMin, options.dftMax,
        60.0f, kSmall,
        [render](ZqTimestamp from, ZqTimestamp to, const RpmProcessing::BeamSampleFunction& deliver,
                 ZqSignal<void()>& cancel) { return (*render)(from, to, deliver, cancel); });
    // The connections are made before anything calls Start, so the first state change is logged as
    // well. The slots may run on the analysis thread, which is why each of them takes the mutex.
    connections.push_back(ZqScopedConnection::Create(processing->GetStateChangedSignal().connect([this](State state) {
      std::lock_guard<std::mutex> lock(mutex);
      states.push_back(state);
    })));
    connections.push_back(ZqScopedConnection::Create(processing->GetCommandSignal().connect([this](int command) {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(command);
    })));
    connections.push_back(
        ZqScopedConnection::Create(processing->GetSpectrogramUpdateSignal().connect([this](RpmProcessing*) {
          std::lock_guard<std::mutex> lock(mutex);
          ++spectrogramUpdates;
        })));
    connections.push_back(
        ZqScopedConnection::Create(processing->GetProgressIndicatorUpdateSignal().connect([this](float progress) {
          std::lock_guard<std::mutex> lock(mutex);
          progresses.push_back(progress);
        })));
  }
  // The thread has to end before any member goes. The connections, the mutex and the logs are
  // declared after processing and would be destroyed before it, while a running analysis could
  // still be writing to them.
  ~Analysis() { processing->Stop(); }

  // Starts and waits until the run has finished or failed.
  void Run() {
    processing->Start();
    WaitForEnd();
  }
  // A fatal assertion leaves just this function, not the calling test, so after a time-out the
  // test goes on and has to check the state itself.
  void WaitForEnd() {
    ASSERT_TRUE(ZqWaitUntil([&] {
      const auto state = processing->GetCurrentState();
      // Both views must agree: the logged signal guarantees that States() is complete, and the
      // current state that the object itself has arrived there.
      return Ended() && (state == RpmProcessing::Finished || state == RpmProcessing::Error);
    }));
  }
  // False while nothing has been logged. A test that restarts a finished analysis must therefore
  // clear states first, or the old Finished would end the wait at once.
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex);
    return !states.empty() && (states.back() == RpmProcessing::Finished || states.back() == RpmProcessing::Error);
  }
  std::vector<State> States() {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }
  std::vector<int> Commands() {
    std::lock_guard<std::mutex> lock(mutex);
    return commands;
  }
  int SpectrogramUpdates() {
    std::lock_guard<std::mutex> lock(mutex);
    return spectrogramUpdates;
  }
  double Seconds(ZqTimestamp time) const { return (time - start).GetSeconds(); }

  // Stands before recording and renderer because both are built from it, and members are
  // initialised in the order of their declaration.
  ZqTimestamp start;
  std::shared_ptr<PulseRecording> recording;
  AudioEndpoint endpoint;
  Session session;
  std::shared_ptr<FileSessionResource> file;
  std::shared_ptr<ToneRenderer> renderer;
  std::unique_ptr<RpmProcessing> processing;
  std::vector<ZqScopedConnection> connections;
  std::mutex mutex;
  std::vector<State> states;
  std::vector<int> commands;
  std::vector<float> progresses;
  int spectrogramUpdates = 0;
};

// The spectrogram is stored frequency by frequency, with one value for each speed bin: with 32
// bins, frequency 2 and bin 5 are at 2 * 32 + 5 = 69.
float Cell(const RpmProcessing& processing, int f, int r) {
  return processing.GetSpectrogram()[static_cast<size_t>(f) * processing.GetRpmCount() + r];
}

// --- speed pass -------------------------------------------------------------------------------------

TEST(RpmProcessingTest, FindsTheSpeedAndItsLimitsFromTheSensorPulses) {
  struct Case {
    const char* what;
    SpeedRamp ramp;
    double pulsesPerRound;
    // Whether command 0 is expected. The first two ramps span 1200 rev/min and send it; the third
    // spans 60000 and does not.
    bool command;
  };
  const std::vector<Case> cases = {
      {"run-up", {600.0, 1800.0, 3.0}, 1000.0, true},
      {"run-down", {1800.0, 600.0, 3.0}, 1000.0, true},
      {"span beyond 50000 rev/min", {1000.0, 61000.0, 3.0}, 10.0, false},
  };
  for (const Case& c : cases) {
    Options options;
    options.ramp = c.ramp;
    options.pulsesPerRound = c.pulsesPerRound;
    // The recording and the keys that describe it get the same pulse count.
    options.sensorAttributes = SensorKeys(1, "SensorTypeRpm", c.pulsesPerRound, 0.1);
    Analysis analysis(options);
    analysis.Run();
    auto& processing = *analysis.processing;
    ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished)
        << c.what << ": " << processing.GetErrorDescription();
    EXPECT_EQ(analysis.States(), (std::vector<State>{RpmProcessing::CalculatingSpeed,
                                                     RpmProcessing::CalculatingSpectrogram, RpmProcessing::Finished}))
        << c.what;
    // The sensor is read from the requested start (the recording's start) to its end.
    ASSERT_EQ(analysis.recording->windows.size(), 1u) << c.what;
    EXPECT_EQ(analysis.recording->windows[0].GetStart(), analysis.start) << c.what;
    EXPECT_EQ(analysis.recording->windows[0].GetEnd(), analysis.start + 3.0) << c.what;

    // A speed every 60 ms (readings 10 ms apart must be more than 50 ms apart), each the mean
    // over two: the speed 60 ms earlier, within the counter's resolution.
    const auto table = processing.GetRpmDataMap();
    // The first speed comes at 70 ms, the later ones 60 ms apart: 70 + 48 * 60 = 2950 ms is the
    // last that fits into 3 s, which makes 49.
    ASSERT_EQ(table.size(), 49u) << c.what;
    // One pulse more or less in 60 ms changes the speed by 60 / (0.06 * 1000) = 1 rev/min, and two
    // are allowed. With 10 pulses per round the same formula gives 200 rev/min.
    const double tolerance = 2.0 * 60.0 / (0.06 * c.pulsesPerRound);
    // The first entry has no earlier span to be averaged with and is checked on its own below.
    for (auto it = std::next(table.begin()); it != table.end(); ++it) {
      const double t = analysis.Seconds(it->first);
      // Two spans of 60 ms reach back 120 ms, and on a straight ramp their mean is the speed in
      // the middle, 60 ms before the entry's time.
      EXPECT_NEAR(it->second, c.ramp.SpeedAt(t - 0.06), tolerance) << c.what << " at " << t;
    }
    // The counter reads 0 at the start; the first reading that moves it (10 ms) is the first
    // reference, so the first speed covers 10 ms to 70 ms.
    EXPECT_NEAR(table.begin()->second, c.ramp.SpeedAt(0.04), tolerance) << c.what;

    // The limits are the first and the last speed of the monotonic ramp.
    const bool up = c.ramp.v1 > c.ramp.v0;
    // The table is ordered by time, so on a run-down the lowest speed is its last entry.
    const auto& lowest = up ? *table.begin() : *table.rbegin();
    const auto& highest = up ? *table.rbegin() : *table.begin();
    EXPECT_EQ(processing.GetRpmMin(), lowest.second) << c.what;
    EXPECT_EQ(processing.GetRpmMax(), highest.second) << c.what;
    // The valid interval starts at the instant of the lowest speed and ends at that of the
    // highest. On a run-down its start is therefore later than its end, and code that needs a time
    // span has to sort the two.
    EXPECT_EQ(processing.GetStartValidInterval(), lowest.first) << c.what;
    EXPECT_EQ(processing.GetEndValidInterval(), highest.first) << c.what;
    // The highest order that still fits below 400 Hz at the top speed, rounded down. The run-up
    // measures about 1756 rev/min at most: 24000 / 1756 = 13.67, so 13.
    EXPECT_EQ(processing.getOrderMaxValue(), static_cast<int>(400.0 * 60.0 / highest.second)) << c.what;
    // The beam audio is rendered from the earlier to the later of the two instants.
    ASSERT_EQ(analysis.renderer->requested.size(), 1u) << c.what;
    EXPECT_EQ(analysis.renderer->requested[0].GetStart(), table.begin()->first) << c.what;
    EXPECT_EQ(analysis.renderer->requested[0].GetEnd(), table.rbegin()->first) << c.what;
    EXPECT_EQ(analysis.Commands(), c.command ? std::vector<int>{0} : std::vector<int>{}) << c.what;
    EXPECT_EQ(analysis.SpectrogramUpdates(), 1) << c.what;
    EXPECT_EQ(processing.GetProcessingStep(), 2) << c.what;
    EXPECT_EQ(processing.GetErrorDescription(), "") << c.what;
  }
}

TEST(RpmProcessingTest, ProgressRisesThroughTheThreePhases) {
  Analysis analysis;
  analysis.Run();
  // The vector is read in place and not through a copying accessor, so the lock is held to the end
  // of the test.
  std::lock_guard<std::mutex> lock(analysis.mutex);
  const auto& progress = analysis.progresses;
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GE(progress.front(), 0.0f);
  // Finishing is told by the state and not by a progress of 1; the last value just has to lie in
  // the final third.
  EXPECT_LT(progress.back(), 1.0f);
  EXPECT_GE(progress.back(), 2.0f / 3.0f);
  // An exact comparison: the boundary between the first two phases has to be reported as this very
  // float.
  EXPECT_NE(std::find(progress.begin(), progress.end(), 1.0f / 3.0f), progress.end());
}

// --- failures ---------------------------------------------------------------------------------------

TEST(RpmProcessingTest, FailuresEndInTheErrorStateWithTheirText) {
  struct Case {
    const char* what;
    // Applied to the options before the analysis is built, whereas changeRecording works on the
    // finished recording just before the run. Either may be empty.
    std::function<void(Options&)> change;
    std::function<void(PulseRecording&)> changeRecording;
    std::string error;
    std::vector<State> states;
  };
  // A group of the wrong kind is noticed before the speed pass is announced, so that case logs
  // Error alone. The other failures come up during the pass and log both states.
  const std::vector<State> speedThenError = {RpmProcessing::CalculatingSpeed, RpmProcessing::Error};
  const std::vector<Case> cases = {
      {"no microphone array",
       [](Options& o) { o.arrayGroup = false; },
       nullptr,
       "RpmProcessing::Process() Must have an InputStreamGroup",
       {RpmProcessing::Error}},
      {"another array's serial", [](Options& o) { o.groupSerial = "B2"; }, nullptr,
       "void RpmProcessing::Process() at least one InputStreamGroup is required", speedThenError},
      {"no sensor keys", [](Options& o) { o.sensorAttributes = ZqKeyValueList(); }, nullptr,
       "Missing essential parameters in the recorded file. ", speedThenError},
      {"no matching sensor id", [](Options& o) { o.sensorAttributes = SensorKeys(7, "SensorTypeRpm", 1000.0, 0.1); },
       nullptr, "Missing essential parameters in the recorded file. Could not find a matching sensor instance.",
       speedThenError},
      {"not a speed sensor",
       [](Options& o) { o.sensorAttributes = SensorKeys(1, "SensorTypeTemperature", 1000.0, 0.1); }, nullptr,
       "Missing essential parameters in the recorded file. Could not find a matching sensor instance.", speedThenError},
      {"no pulses per round", [](Options& o) { o.sensorAttributes = SensorKeys(1, "SensorTypeRpm", 0.0, 0.1); },
       nullptr, "Missing essential parameters in the recorded file. Could not find a matching sensor instance.",
       speedThenError},
      {"idle sensor", nullptr, [](PulseRecording& r) { r.idle = true; },
       "All data is 0, there have probably not been connected a real source to the input during the recording",
       speedThenError},
      {"selection without its last block", nullptr, [](PulseRecording& r) { r.dropLastEvent = true; },
       "Data could not be read, rpm data is missing in the file", speedThenError},
  };
  for (const Case& c : cases) {
    Options options;
    // The cases pass nullptr where they change nothing, and calling an empty std::function would
    // throw.
    if (c.change) c.change(options);
    Analysis analysis(options);
    if (c.changeRecording) c.changeRecording(*analysis.recording);
    analysis.Run();
    EXPECT_EQ(analysis.processing->GetCurrentState(), RpmProcessing::Error) << c.what;
    EXPECT_EQ(analysis.processing->GetErrorDescription(), c.error) << c.what;
    EXPECT_EQ(analysis.States(), c.states) << c.what;
    // None of these failures may get as far as rendering the beam audio.
    EXPECT_EQ(analysis.renderer->runs, 0) << c.what;
  }
}

TEST(RpmProcessingTest, StartNeedsTheFilePlaybackResource) {
  Analysis analysis;
  // This session holds no resources at all, unlike the one in the fixture.
  Session empty;
  RpmProcessing processing(
      analysis.recording, &analysis.endpoint, &empty, analysis.start, analysis.start + 3.0,
      analysis.recording->Sensor(), "A1", 0.0f, 400.0f, 60.0f, kSmall,
      [](ZqTimestamp, ZqTimestamp, const RpmProcessing::BeamSampleFunction&, ZqSignal<void()>&) { return false; });
  // The lack is noticed in the caller's thread and thrown from Start itself. No run has begun, so
  // the state stays NotStarted instead of turning to Error.
  EXPECT_EQ(ZqThrownText([&] { processing.Start(); }),
            "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.FileSessionResource");
  EXPECT_EQ(processing.GetCurrentState(), RpmProcessing::NotStarted);
}

TEST(RpmProcessingTest, StartCancelsThePlaybackOfASelection) {
  Analysis analysis;
  const auto playing = std::make_shared<FakeMemorySelection>(std::vector<StreamDataBlockPtr>{});
  // Has to be in place before Run, since it is Start that looks for a playing selection and
  // cancels it.
  analysis.file->SetPlaySelection(playing);
  analysis.Run();
  EXPECT_TRUE(playing->Cancelled());
}

// Without a renderer of its own the analysis renders through the session's live beams; a
// session that lacks them fails the run at the rendering.
TEST(RpmProcessingTest, RenderingNeedsTheSessionsSignalPathAndSelectedSource) {
  struct Case {
    const char* what;
    bool signalPath;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no signal-path resource", false,
       "Session::GetSessionResource no with key: com.brellix.session.SignalPathSessionResource"},
      {"no selected source", true, "RpmProcessing: the session has no selected source"},
  };
  for (const Case& c : cases) {
    // Lends its recording, endpoint and session; its own processing is not started in this test.
    Analysis fixture;
    ZqEngine engine(nullptr, false);
    if (c.signalPath) {
      // With a signal path but a null source the lookup of the resource succeeds, and the run gets
      // on to the second error.
      ProvideSignalPath(engine, nullptr);
      fixture.session.AddSessionResource(std::make_shared<SignalPathSessionResource>(&engine));
    }
    // The analysis's own dimensions: 1024 speed bins, 1024 frequencies, 2048 samples a frame.
    RpmProcessing processing(fixture.recording, &fixture.endpoint, &fixture.session, fixture.start, fixture.start + 3.0,
                             fixture.recording->Sensor(), "A1", 0.0f, 400.0f, 60.0f);
    std::vector<State> states;
    std::mutex mutex;
    const auto connection = ZqScopedConnection::Create(processing.GetStateChangedSignal().connect([&](State state) {
      std::lock_guard<std::mutex> lock(mutex);
      states.push_back(state);
    }));
    processing.Start();
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !states.empty() && states.back() == RpmProcessing::Error;
    })) << c.what;
    // The thread is joined before states is read below without the mutex.
    processing.Stop();
    EXPECT_EQ(processing.GetErrorDescription(), c.error) << c.what;
    EXPECT_EQ(states, (std::vector<State>{RpmProcessing::CalculatingSpeed, RpmProcessing::CalculatingSpectrogram,
                                          RpmProcessing::Error}))
        << c.what;
    EXPECT_EQ(processing.GetRpmCount(), 1024);
    EXPECT_EQ(processing.GetDftFrequencyCount(), 1024);
    EXPECT_EQ(processing.GetBlockLength(), 2048);
    // One row for each frequency and one column for each sample of a frame. The table and the bin
    // times have these sizes even though the rendering failed.
    EXPECT_EQ(processing.GetDftTable().GetNumberOfRows(), 1024);
    EXPECT_EQ(processing.GetDftTable().GetNumberOfColumns(), 2048);
    EXPECT_EQ(processing.GetSpeedBinTimes().size(), 1024u);
  }
}

TEST(RpmProcessingTest, SettersWorkWithoutARun) {
  Analysis analysis;
  auto& processing = *analysis.processing;
  EXPECT_EQ(processing.GetCurrentState(), RpmProcessing::NotStarted);
  // No step has begun yet. The step is 0 in a run stopped during either pass, and 2 after a
  // finished one.
  EXPECT_EQ(processing.GetProcessingStep(), -1);
  std::vector<RpmProcessing*> senders;
  const auto connection = ZqScopedConnection::Create(
      processing.GetSpectrogramRangeUpdateSignal().connect([&](RpmProcessing* sender) { senders.push_back(sender); }));
  EXPECT_EQ(processing.GetSpectrogramRange(), 60.0f);
  processing.SetSpectrogramRange(45.5f);
  EXPECT_EQ(processing.GetSpectrogramRange(), 45.5f);
  // The signal hands over the sender, so one slot can serve several analyses.
  EXPECT_EQ(senders, std::vector<RpmProcessing*>{&processing});
  processing.SetDftMin(12.5f);
  processing.SetDftMax(250.0f);
  processing.SetRpmMin(100.0f);
  processing.SetRpmMax(900.0f);
  EXPECT_EQ(processing.GetDftMin(), 12.5f);
  EXPECT_EQ(processing.GetDftMax(), 250.0f);
  EXPECT_EQ(processing.GetRpmMin(), 100.0f);
  EXPECT_EQ(processing.GetRpmMax(), 900.0f);
  // True means that the value was taken. While a run is going on the same setters return false and
  // change nothing, as the test for stopping in the speed pass shows.
  EXPECT_TRUE(processing.SetSwitchAxes(true));
  EXPECT_TRUE(processing.SetLinearFrequencies(false));
  EXPECT_TRUE(processing.SetMaxCrossSection(true));
  EXPECT_TRUE(processing.GetSwitchAxes());
  EXPECT_FALSE(processing.GetLinearFrequencies());
  EXPECT_TRUE(processing.GetMaxCrossSection());
  // Before the spectral pass the order extraction changes nothing and tells nobody.
  int dataSignals = 0;
  const auto dataConnection = ZqScopedConnection::Create(
      processing.GetRpmDataUpdateSignal().connect([&](RpmProcessing*, bool, int) { ++dataSignals; }));
  // Without a spectrogram the call returns quietly: no exception, no signal, empty maps. Asking
  // for a time without a run, below, throws instead.
  processing.extractOrderSpectrum(0.1f, 10, false);
  EXPECT_EQ(dataSignals, 0);
  EXPECT_TRUE(processing.GetOrderDataMap().empty());
  EXPECT_TRUE(processing.GetOrderFrequencyMap().empty());
  EXPECT_EQ(ZqThrownText([&] { processing.GetTimeForRpm(100.0f); }),
            "out_of_range: RpmProcessing::GetTimeForRpm: no speed bin for this speed");
}

TEST(RpmProcessingTest, RefusesDimensionsBelowTwo) {
  Analysis analysis;
  // Each entry puts one dimension below 2 and leaves the others valid. The constructor itself
  // throws, so there is no run to stop.
  for (const RpmProcessing::Sizes sizes :
       {RpmProcessing::Sizes{1, 64, 512}, RpmProcessing::Sizes{32, 1, 512}, RpmProcessing::Sizes{32, 64, 0}}) {
    EXPECT_EQ(ZqThrownText([&] {
                RpmProcessing(analysis.recording, &analysis.endpoint, &analysis.session, analysis.start,
                              analysis.start + 3.0, analysis.recording->Sensor(), "A1", 0.0f, 400.0f, 60.0f, sizes,
                              nullptr);
              }),
              "invalid_argument: RpmProcessing: every dimension must be at least 2");
  }
}

// --- stopping ---------------------------------------------------------------------------------------

TEST(RpmProcessingTest, StopDuringTheSpeedPassEndsInTheErrorState) {
  Analysis analysis;
  // The recording holds its delivery after 20 blocks, which keeps the analysis in the speed pass
  // until Stop is called.
  analysis.recording->holdAfterBlocks = 20;
  EXPECT_TRUE(analysis.processing->SetSwitchAxes(true)) << "not running yet";
  analysis.processing->Start();
  ASSERT_TRUE(ZqWaitUntil([&] {
    const auto selection = analysis.recording->LastSelection();
    // The selection exists only once the thread has asked for the data, so it may still be null in
    // the first rounds.
    return selection && selection->held;
  }));
  // The refused calls must leave no trace: the axes keep the value set before Start, the other two
  // their defaults.
  EXPECT_FALSE(analysis.processing->SetSwitchAxes(false));
  EXPECT_FALSE(analysis.processing->SetLinearFrequencies(false));
  EXPECT_FALSE(analysis.processing->SetMaxCrossSection(true));
  EXPECT_TRUE(analysis.processing->GetSwitchAxes());
  EXPECT_TRUE(analysis.processing->GetLinearFrequencies());
  EXPECT_FALSE(analysis.processing->GetMaxCrossSection());
  // Created right before Stop, so the lines counted come from stopping and not from the start of
  // the run.
  ZqLogCapture log;
  analysis.processing->Stop();  // joins the thread
  EXPECT_EQ(log.Count("Stopping processing."), 1u);
  EXPECT_EQ(log.Count("Stopping beamformer..."), 0u);
  EXPECT_TRUE(analysis.recording->LastSelection()->Cancelled());
  // A cancelled sensor read ends like a recording without its last block: the speeds are
  // incomplete, so the run fails with the same text. Stopping in the spectral pass leaves no
  // error.
  EXPECT_EQ(analysis.processing->GetCurrentState(), RpmProcessing::Error);
  EXPECT_EQ(analysis.processing->GetErrorDescription(), "Data could not be read, rpm data is missing in the file");
  EXPECT_EQ(analysis.processing->GetProcessingStep(), 0);
  EXPECT_EQ(analysis.renderer->runs, 0);
}

TEST(RpmProcessingTest, StopDuringTheRenderingCancelsItAndStaysInTheSpectralState) {
  Analysis analysis;
  // The renderer blocks until it is cancelled, so Stop is sure to meet the analysis in the middle
  // of the rendering.
  analysis.renderer->waitForCancel = true;
  analysis.processing->Start();
  ASSERT_TRUE(ZqWaitUntil([&] { return analysis.renderer->waiting.load(); }));
  ZqLogCapture log;
  analysis.processing->Stop();
  EXPECT_EQ(log.Count("Stopping beamformer..."), 1u);
  EXPECT_EQ(log.Count("Cancel sent..."), 1u);
  // Since the state stays here and becomes neither Finished nor Error, WaitForEnd would time out
  // after such a stop.
  EXPECT_EQ(analysis.processing->GetCurrentState(), RpmProcessing::CalculatingSpectrogram);
  EXPECT_EQ(analysis.processing->GetProcessingStep(), 0);
  EXPECT_EQ(analysis.SpectrogramUpdates(), 0);
  EXPECT_EQ(analysis.processing->GetErrorDescription(), "");
  // Order extraction does nothing outside the spectral pass.
  analysis.processing->extractOrderSpectrum(0.1f, 10, false);
  EXPECT_TRUE(analysis.processing->GetOrderDataMap().empty());
}

// --- spectrogram ------------------------------------------------------------------------------------

TEST(RpmProcessingTest, SpectrogramPeaksAlongTheOrderOfTheTone) {
  Options options;
  options.k = 0.1;  // 60 Hz at 600 rev/min, 180 Hz at 1800 rev/min
  Analysis analysis(options);
  analysis.Run();
  auto& processing = *analysis.processing;
  ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << processing.GetErrorDescription();
  const int bins = processing.GetRpmCount();
  const int frequencies = processing.GetDftFrequencyCount();
  const float vmin = processing.GetRpmMin();
  // The bins include both limits, so 32 bins have 31 steps between them. The frequencies are
  // divided up the same way: 400 / 63 is about 6.35 Hz a row.
  const float step = (processing.GetRpmMax() - vmin) / static_cast<float>(bins - 1);
  const double df = 400.0 / (frequencies - 1);
  const auto frames = processing.GetFramesPerSpeedBin();
  int checked = 0;
  // The first and the last bin lie at the edges of the rendered audio and are left out.
  for (int r = 1; r + 1 < bins; ++r) {
    int peak = 0;
    for (int f = 1; f < frequencies; ++f) {
      if (Cell(processing, f, r) > Cell(processing, peak, r)) peak = f;
    }
    if (Cell(processing, peak, r) == 0.0f) {
      continue;  // no complete frame
    }
    ++checked;
    EXPECT_GE(frames[r], 1.0f);
    EXPECT_LE(frames[r], 20.0f);
    // The bin's speed is measured with a lag of about 60 ms: the tone is 24 rev/min ahead.
    const double expected = options.k * (vmin + r * step + 24.0) / df;
    // For a bin at 1000 rev/min the tone is at 0.1 * 1024 = 102.4 Hz, and 102.4 / 6.35 = 16.1, so
    // row 16 or a neighbour. The 24 is the lag of 0.06 s times a rise of 400 rev/min a second.
    EXPECT_NEAR(peak, expected, 1.0) << "bin " << r;
    // A sine of amplitude 1 gives a peak of about 1/2 relative to full scale.
    EXPECT_GT(Cell(processing, peak, r), 0.3f) << "bin " << r;
  }
  // The loop visits 30 of the 32 bins and 28 must have been checked, so at most two may lack a
  // complete frame. Without this the test could pass with every bin skipped.
  EXPECT_GE(checked, bins - 4);
  EXPECT_GT(processing.GetSpectrogramMax(), 0.3f);
  EXPECT_LE(processing.GetSpectrogramMin(), processing.GetSpectrogramMax());
  // The finished run replaces the range of 60 given at construction by the measured one in
  // decibels.
  EXPECT_FLOAT_EQ(processing.GetSpectrogramRange(),
                  20.0f * std::log10(processing.GetSpectrogramMax() / processing.GetSpectrogramMin()));

  // The order line of the tone is strong; a line of twice the order runs beside it.
  std::vector<int> dataSignals;
  const ZqScopedConnection connection = ZqScopedConnection::Create(
      processing.GetRpmDataUpdateSignal().connect([&](RpmProcessing* sender, bool clear, int index) {
        EXPECT_EQ(sender, &processing);
        EXPECT_TRUE(clear);
        dataSignals.push_back(index);
      }));
  const auto meanOf = [](const std::map<int, float>& values) {
    double sum = 0.0;
    for (const auto& [i, v] : values) sum += v;
    return sum / static_cast<double>(values.size());
  };
  // The tone has 0.1 Hz for each rev/min, so the line of 0.1 runs along it and that of 0.2 misses
  // it.
  processing.extractOrderSpectrum(0.1f, 40, false);
  // A copy, because the next extraction replaces the map's contents.
  const auto onLine = processing.GetOrderDataMap();
  const auto axis = processing.GetOrderFrequencyMap();
  processing.extractOrderSpectrum(0.2f, 30, true);
  const auto offLine = processing.GetOrderDataMap();
  // The signal is sent during the call itself, so no wait is needed. Its index goes up by one with
  // each extraction.
  EXPECT_EQ(dataSignals, (std::vector<int>{1, 2}));
  ASSERT_EQ(onLine.size(), 40u);
  ASSERT_EQ(offLine.size(), 30u) << "a shorter extraction leaves nothing of the longer one";
  EXPECT_GT(meanOf(onLine), 5.0 * meanOf(offLine));
  EXPECT_FLOAT_EQ(axis.at(0), 0.0f);
  // The axis counts from the lowest speed and not from zero: the 40 points spread the measured
  // span evenly from 0 to its full width.
  EXPECT_FLOAT_EQ(axis.at(39), processing.GetRpmMax() - vmin);
  EXPECT_EQ(ZqThrownText([&] { processing.extractOrderSpectrum(0.0f, 10, false); }),
            "invalid_argument: RpmProcessing::extractOrderSpectrum: the order must be above 0 and n at least 2");
  EXPECT_EQ(ZqThrownText([&] { processing.extractOrderSpectrum(0.1f, 1, false); }),
            "invalid_argument: RpmProcessing::extractOrderSpectrum: the order must be above 0 and n at least 2");
}

TEST(RpmProcessingTest, TimeForRpmIsThatOfTheNearestSpeedBin) {
  Analysis analysis;
  analysis.Run();
  auto& processing = *analysis.processing;
  ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << processing.GetErrorDescription();
  const auto times = processing.GetSpeedBinTimes();
  ASSERT_EQ(times.size(), 32u);
  const float vmin = processing.GetRpmMin();
  const float step = (processing.GetRpmMax() - vmin) / 31.0f;
  struct Case {
    float steps;
    int bin;  // -1: out of range
  };
  // The speed is rounded to the nearest bin before the range is checked: 31.4 steps still give bin
  // 31, the last of 32, while 31.6 would be bin 32 and -0.6 bin -1, and both throw.
  for (const Case& c : {Case{0.0f, 0}, Case{0.4f, 0}, Case{2.4f, 2}, Case{2.6f, 3}, Case{31.0f, 31}, Case{31.4f, 31},
                        Case{-0.6f, -1}, Case{31.6f, -1}, Case{-40.0f, -1}}) {
    const float rpm = vmin + c.steps * step;
    if (c.bin < 0) {
      EXPECT_EQ(ZqThrownText([&] { processing.GetTimeForRpm(rpm); }),
                "out_of_range: RpmProcessing::GetTimeForRpm: no speed bin for this speed")
          << c.steps;
    } else {
      EXPECT_EQ(processing.GetTimeForRpm(rpm), times[c.bin]) << c.steps;
    }
  }
  // The bin times rise with the speed on a run-up and lie inside the rendered interval.
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // The ramp of this test rises, so the start of the valid interval is also the earlier instant.
  EXPECT_GE(times.front(), processing.GetStartValidInterval());
  EXPECT_LE(times.back(), processing.GetEndValidInterval());
}

TEST(RpmProcessingTest, RestartRepeatsOnlyTheSpectralPass) {
  Analysis analysis;
  analysis.Run();
  auto& processing = *analysis.processing;
  ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << processing.GetErrorDescription();
  const float vmin = processing.GetRpmMin();
  const float vmax = processing.GetRpmMax();
  const auto first = processing.CopySpectrogram();

  struct Case {
    const char* what;
    float dftMin, dftMax, rpmMin, rpmMax;
    float expectedDftMin, expectedDftMax;
    // The limits are speeds from the measured table and seldom fall on the bounds asked for, so
    // they are checked as a range and not for equality.
    float lowest, highest;  // bounds the measured limits must lie within
  };
  // In the first case the minimum 10 is above the maximum 5, so the band stays at 0 to 400. The
  // second raises -50 to 0 and takes the 300. Their speed bounds are not a usable range, so the
  // measured limits stay; the third asks for 900 to 1500 and gets it.
  const std::vector<Case> cases = {
      {"inverted band and bounds keep the old ones", 10.0f, 5.0f, 0.0f, 0.0f, 0.0f, 400.0f, vmin, vmax},
      {"negative minimums clamp to 0", -50.0f, 300.0f, -10.0f, 0.0f, 0.0f, 300.0f, vmin, vmax},
      {"speed bounds narrow the interval", 0.0f, 400.0f, 900.0f, 1500.0f, 0.0f, 400.0f, 900.0f, 1500.0f},
  };
  int runs = 1;
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(analysis.mutex);
      // Without this the Finished of the run before would satisfy WaitForEnd before the new run
      // has done anything.
      analysis.states.clear();
    }
    processing.Restart(c.dftMin, c.dftMax, c.rpmMin, c.rpmMax);
    analysis.WaitForEnd();
    ++runs;
    EXPECT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << c.what;
    EXPECT_EQ(analysis.States(), (std::vector<State>{RpmProcessing::CalculatingSpectrogram, RpmProcessing::Finished}))
        << c.what;
    // A restart works from the speed table kept from the first run, so no second window is read
    // from the recording.
    EXPECT_EQ(analysis.recording->windows.size(), 1u) << c.what << ": the sensor is read once";
    EXPECT_EQ(analysis.renderer->runs, runs) << c.what;
    EXPECT_EQ(processing.GetDftMin(), c.expectedDftMin) << c.what;
    EXPECT_EQ(processing.GetDftMax(), c.expectedDftMax) << c.what;
    EXPECT_GE(processing.GetRpmMin(), c.lowest) << c.what;
    EXPECT_LE(processing.GetRpmMax(), c.highest) << c.what;
    EXPECT_LT(processing.GetRpmMin(), processing.GetRpmMax()) << c.what;
  }
  // Back to the first settings: the same spectrogram again (the beam samples are kept).
  processing.SetDftMin(0.0f);
  processing.SetDftMax(400.0f);
  {
    std::lock_guard<std::mutex> lock(analysis.mutex);
    analysis.states.clear();
  }
  // Bounds wider than any speed here undo the narrowing to 900 to 1500 of the last case.
  processing.Restart(0.0f, 400.0f, 0.0f, 1e9f);
  analysis.WaitForEnd();
  // Compared value for value without a tolerance: a narrower run in between must leave nothing
  // behind in the result.
  EXPECT_EQ(processing.CopySpectrogram(), first);
}

// --- numbers against numpy --------------------------------------------------------------------------

constexpr const char* kReferenceScript = R"(
import sys
import numpy as np
words = sys.stdin.read().split()
fmin, fmax, fs = np.float32(words[0]), np.float32(words[1]), np.float32(words[2])
F, N, frames = int(words[3]), int(words[4]), int(words[5])
rows = [int(w) for w in words[6:9]]
values = np.array([float(w) for w in words[9:]], dtype=np.float32).reshape(frames, N)
d = np.float32((fmax - fmin) / np.float32(F - 1))
j = np.arange(N, dtype=np.float64)
out = []
for i in rows:
    fi = np.float32(fmin + np.float32(i) * d)
    theta = np.float32(np.float32(fi / fs) * np.float32(6.2831855))
    basis = np.exp(-1j * j * np.float64(theta)) / N
    out.append(np.mean([abs(np.sum(values[k] * basis)) for k in range(frames)]))
    out.append(basis[1].real)
    out.append(basis[N - 1].imag)
print(" ".join(repr(float(v)) for v in out))
)";

// The script gets the band, the rate, the sizes, three rows and the samples of one speed bin on
// its input. For each row it answers with three numbers: the mean magnitude over the frames, and
// the parts of two table entries that are compared at the end.
TEST(RpmProcessingTest, CellsMatchANumpyZoomDftOfTheFrames) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  Options options;
  options.dftMin = 20.0f;
  options.dftMax = 300.0f;
  Analysis analysis(options);
  analysis.Run();
  auto& processing = *analysis.processing;
  ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << processing.GetErrorDescription();

  // A bin in the middle of the 32, away from the edges where complete frames may be lacking.
  const int r = 15;
  const int length = processing.GetBlockLength();
  const int frames = static_cast<int>(processing.GetFramesPerSpeedBin()[r]);
  ASSERT_GE(frames, 1);
  // The frames of the bin: from the bin's time, 5 % of a block apart, each centred on its time.
  const auto& samples = processing.GetBeamSamples();
  // 5 % of 512 samples is 25.6 samples or 3.2 ms. That is no whole number of samples, so each
  // frame's first sample is looked up by its time and not by counting on.
  const double hop = static_cast<double>(static_cast<float>(length) * (1.0f - 0.95f)) / kSampleRate;
  ZqTimestamp t = processing.GetSpeedBinTimes()[r];
  std::ostringstream text;
  // Nine significant digits bring a float back unchanged, so both sides calculate with the same
  // samples.
  text.precision(9);
  int peak = 0;
  for (int f = 0; f < processing.GetDftFrequencyCount(); ++f) {
    if (Cell(processing, f, r) > Cell(processing, peak, r)) peak = f;
  }
  // The script reads exactly three rows, at fixed places in its input, so this list must keep its
  // length unless the script changes too.
  const std::vector<int> rows = {peak, peak / 2, processing.GetDftFrequencyCount() - 1};
  // The order has to match the places the script reads: band, rate, frequencies, frame length,
  // number of frames, then the rows and after them the samples.
  text << 20.0f << " " << 300.0f << " " << kSampleRate << " " << processing.GetDftFrequencyCount() << " " << length
       << " " << frames;
  for (int row : rows) text << " " << row;
  for (int k = 0; k < frames; ++k, t += hop) {
    // The first sample later than half a block, 256 samples or 32 ms, before the frame's time; a
    // sample exactly on that instant is left out.
    auto sample = samples.upper_bound(t - static_cast<double>(length) * 0.5 / kSampleRate);
    for (int n = 0; n < length; ++n, ++sample) {
      // The iterator is checked before it is read: a frame that runs past the rendered audio fails
      // here instead of dereferencing the end.
      ASSERT_NE(sample, samples.end());
      text << " " << sample->second;
    }
  }
  ZqTestTempFolder folder;
  const auto script = folder / "zoom_dft.py";
  ZqTestTempFolder::WriteFile(script, kReferenceScript);
  const auto answer = ZqRunReferenceTool("/usr/bin/python3 " + script.string(), text.str() + "\n");
  ASSERT_TRUE(answer) << "the reference script failed";
  std::istringstream words(*answer);
  std::vector<double> expected;
  for (double v; words >> v;) expected.push_back(v);
  // Reading stops at the first word that is no number, so a short or garbled answer shows up here
  // and not as an index out of range below.
  ASSERT_EQ(expected.size(), 3 * rows.size());
  const auto& table = processing.GetDftTable();
  for (size_t n = 0; n < rows.size(); ++n) {
    // The cells are below 1, so the allowed difference is in effect an absolute 1e-4; it would
    // grow with the value above 1.
    EXPECT_NEAR(Cell(processing, rows[n], r), expected[3 * n], 1e-4 * std::max(1.0, expected[3 * n]))
        << "row " << rows[n];
    // Column 1 shows the phase step from one sample to the next. The last column holds 511 such
    // steps, where a small error in the step has added up, so its tolerance is ten times wider.
    EXPECT_NEAR(table.At(rows[n], 1).real(), expected[3 * n + 1], 1e-7) << "row " << rows[n];
    EXPECT_NEAR(table.At(rows[n], length - 1).imag(), expected[3 * n + 2], 1e-6) << "row " << rows[n];
  }
}

}  // namespace
