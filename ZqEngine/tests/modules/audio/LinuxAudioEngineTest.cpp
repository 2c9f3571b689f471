/*
 * Runs LinuxAudioEngine against a fake output device, or against the null output writing a WAV
 * file, and checks its pacing, its output FIFO and its recovery from device trouble.
 * SineSourceNode feeds the two sinks, while TriggerRecorder notes the time ranges with which the
 * engine drives a graph. The rate has to be set with InitSamplerate before Start. An engine
 * installed as a module of a ZqEngine also starts and stops by itself as sources come and go. Work
 * goes on in the engine's own thread, so the tests wait for a condition and mostly stop the engine
 * before they read final results.
 */
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/audio/NullAudioOutput.h>

#include "modules/audio/AudioEngineTestDoubles.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Records the ranges one trigger fires, and the thread they come on.
class TriggerRecorder {
 public:
  TriggerRecorder(AudioEndpoint& endpoint, StreamGroupSource::EndpointProcessingRate rate)
      : mConnection(endpoint.ConnectToTrigger(
            [this](ZqTimeRange range) {
              {
                // Range, time and thread name are stored under one lock, so mRanges[k] and
                // mTimes[k] belong to the same firing. The thread name is that of the latest
                // firing.
                std::lock_guard<std::mutex> lock(mMutex);
                mRanges.push_back(range);
                mTimes.push_back(std::chrono::steady_clock::now());
                mThreadName = ZqThisThread::GetName();
              }
              // Notified after the lock is released, so that the waiting test does not wake only
              // to block on mMutex.
              mAdded.notify_all();
            },
            rate)) {}

  // Returns false if fewer than count ranges came within 20 s. More than count may be recorded by
  // the time it returns, so callers use the size of Ranges().
  bool WaitForRanges(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mAdded.wait_for(lock, std::chrono::seconds(20), [&] { return mRanges.size() >= count; });
  }
  std::vector<ZqTimeRange> Ranges() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRanges;
  }
  // When each range fired.
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimes;
  }
  std::string ThreadName() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreadName;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mAdded;
  std::vector<ZqTimeRange> mRanges;
  std::vector<std::chrono::steady_clock::time_point> mTimes;
  std::string mThreadName;
  // Declared last on purpose: the callback uses the members above, so they must be built before
  // the connection is made and outlive it on destruction.
  ZqScopedConnection mConnection;
};

void Connect(AudioEngine& engine, SineSourceNode& source) {
  engine.GetProcessingSink(AudioEngine::kLeftSink)->ConnectToSource(source.GetProcessingSource("left"));
  engine.GetProcessingSink(AudioEngine::kRightSink)->ConnectToSource(source.GetProcessingSource("right"));
}

// The tests declare the source after the engine, so it is destroyed first. Taking it off the sinks
// beforehand keeps the engine from being left connected to a source that is gone.
void Disconnect(AudioEngine& engine, SineSourceNode& source) {
  engine.GetProcessingSink(AudioEngine::kLeftSink)->DisconnectFromSource(source.GetProcessingSource("left"));
  engine.GetProcessingSink(AudioEngine::kRightSink)->DisconnectFromSource(source.GetProcessingSource("right"));
}

// The left channel of a stereo float WAV file of the null output (44-byte header).
// The left channel of a stereo float WAV file, read from its "data" chunk.
std::vector<float> LeftChannelOf(const std::filesystem::path& path) {
  const std::string bytes = ZqTestTempFolder::ReadFile(path);
  std::vector<float> left;
  // The search starts behind the 12 bytes of RIFF id, size and WAVE id. The samples begin 8 bytes
  // after the match, past the chunk's id and size: with "data" at byte 50 the first left sample is
  // at 58.
  const size_t data = bytes.find("data", 12);
  if (data == std::string::npos) return left;
  // A stereo frame is two 4-byte floats, left first, hence the step of 8. Reading goes on to the
  // end of the file, so the data chunk has to be the last one; an incomplete frame is left out.
  for (size_t at = data + 8; at + 8 <= bytes.size(); at += 8) {
    float sample = 0.0f;
    std::memcpy(&sample, bytes.data() + at, 4);
    left.push_back(sample);
  }
  return left;
}

}  // namespace

TEST(LinuxAudioEngineTest, IsTheTerminatingNodeAndTheModuleOfTheLiveEndpoint) {
  LinuxAudioEngine engine(std::make_shared<FakeOutputSystem>());
  EXPECT_EQ(engine.GetModuleId(), "com.brellix.AudioEngine");
  EXPECT_EQ(engine.GetModuleName(), "Audio parameters");
  EXPECT_EQ(engine.GetModuleRoles(), std::list<std::string>{"com.brellix.app.AudioEndpoint"});
  EXPECT_EQ(engine.GetProcessingNodeName(), "Audio engine");
  EXPECT_EQ(engine.ListProcessingSinks(), (std::vector<std::string>{"Left sink", "Right sink"}));
  EXPECT_TRUE(engine.ListProcessingSources().empty());
  EXPECT_FALSE(engine.GetProcessingSink("Left sink")->SupportsMultipleSources());
  EXPECT_EQ(AudioEngine::GetSinkVector(true), (std::vector<std::pair<std::string, bool>>{{"Mono sink", false}}));
  // There is no device name until Start has set up an output; later tests then see "Fake device"
  // or "Null output".
  EXPECT_TRUE(engine.GetDeviceName().empty());
}

// Start throws when no rate is known, and the engine stays stopped. The message speaks of
// SetupGraph; the other tests set the rate directly with InitSamplerate.
TEST(LinuxAudioEngineTest, StartsOnlyOnceAGraphHasSetTheRate) {
  LinuxAudioEngine engine(std::make_shared<FakeOutputSystem>());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { engine.Start(); }),
            "GetSampleRate() can only be called after ZqSpatialProcessingGraph::SetupGraph has been called.");
  EXPECT_FALSE(engine.IsRunning());
}

TEST(LinuxAudioEngineTest, FiresTheTriggerOfItsRateWithContiguousPullBlocks) {
  struct Case {
    StreamGroupSource::EndpointProcessingRate rate;
    StreamGroupSource::EndpointProcessingRate silent;
    long long blockNs;  // pull size x whole-nanosecond period
  };
  // Periods are rounded to whole nanoseconds: 1e9 / 44100 gives 22676, so a block of 256 lasts
  // 5805056 ns; 1e9 / 48000 gives 20833, so a block of 270 lasts 5624910 ns.
  for (const Case c : {Case{StreamGroupSource::ArrayRate, StreamGroupSource::OmniAudioRate, 256 * 22676LL},
                       Case{StreamGroupSource::OmniAudioRate, StreamGroupSource::ArrayRate, 270 * 20833LL}}) {
    SCOPED_TRACE(c.blockNs);
    auto outputs = std::make_shared<FakeOutputSystem>();
    LinuxAudioEngine engine(outputs);
    engine.InitSamplerate(c.rate, true);
    TriggerRecorder fired(engine, c.rate);
    TriggerRecorder silent(engine, c.silent);
    engine.Start();
    engine.Start();  // a second start changes nothing
    EXPECT_TRUE(engine.IsRunning());
    ASSERT_TRUE(fired.WaitForRanges(4));
    // Stopped before anything is read, so that the recorded ranges and the pull count are both
    // final and can be compared for equality.
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(outputs->device->starts, 1);
    EXPECT_EQ(outputs->device->stops, 1);
    EXPECT_EQ(engine.GetDeviceName(), "Fake device");

    const std::vector<ZqTimeRange> ranges = fired.Ranges();
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].GetNanoSeconds(), c.blockNs) << i;
      // Exact equality is possible because each range is a whole number of nanoseconds; there is
      // no rounding drift to allow for.
      if (i > 0) {
        EXPECT_EQ(ranges[i].GetStart(), ranges[i - 1].GetEnd()) << i;
      }
    }
    EXPECT_EQ(fired.ThreadName(), "Audio processing (Processing)");
    // Only the trigger of the rate chosen in InitSamplerate may fire; the recorder on the other
    // rate must stay empty.
    EXPECT_TRUE(silent.Ranges().empty());
    EXPECT_EQ(engine.GetPullCount(), ranges.size()) << "one pull per trigger, none after Stop";
  }
}

// A graph that takes 150 ms for its first block: the clock starts when it delivers, so the
// ranges stay contiguous without restarting the clock, and the ones it held up are not pulled in
// a burst (which the output FIFO would drop): each later range fires no earlier than its period.
TEST(LinuxAudioEngineTest, CatchesUpAfterASlowFirstDeliveryWithoutDroppingRanges) {
  ZqLogCapture log;
  LinuxAudioEngine engine(std::make_shared<FakeOutputSystem>());
  engine.InitSamplerate(StreamGroupSource::ArrayRate, true);
  TriggerRecorder fired(engine, StreamGroupSource::ArrayRate);
  SineSourceNode source(1000.0, 44100.0, 256);
  // Set before the engine starts, because the source reads it when its first block is pulled.
  source.firstBlockDelay = std::chrono::milliseconds(150);
  Connect(engine, source);
  engine.Start();
  // 0.4 s of pulls of 256 samples at 44.1 kHz.
  ASSERT_TRUE(fired.WaitForRanges(70));
  engine.Stop();
  Disconnect(engine, source);
  const std::vector<ZqTimeRange> ranges = fired.Ranges();
  for (size_t i = 1; i < ranges.size(); ++i) {
    ASSERT_EQ(ranges[i].GetStart(), ranges[i - 1].GetEnd()) << i;
  }
  EXPECT_EQ(log.Count("LinuxAudioEngine -> RunTimer overflow"), 0u);
  // Range 0 fired before its slow pull; range k follows the delivery by at least k periods of
  // 256 samples (two spared for rounding), however loaded the machine.
  const std::vector<std::chrono::steady_clock::time_point> times = fired.Times();
  const auto period = std::chrono::duration<double>(256.0 / 44100.0);
  // The bound is 150 ms for k = 2 and grows by about 5.8 ms per range, to about 365 ms for k = 39.
  // A burst of held-up ranges would arrive earlier than that. The wait for 70 ranges above
  // guarantees that these indices exist.
  for (size_t k = 2; k < 40; ++k) {
    EXPECT_GE(std::chrono::duration<double>(times[k] - times[0]).count(),
              0.150 + static_cast<double>(k - 2) * period.count())
        << k;
  }
}

// Start and Stop are not called here: with the engine installed as a module, connecting and
// disconnecting the sinks has to do it.
TEST(LinuxAudioEngineTest, StartsWhenASinkGetsASourceAndStopsWhenTheLastLeaves) {
  LinuxAudioEngine engine(std::make_shared<FakeOutputSystem>());
  engine.InitSamplerate(StreamGroupSource::ArrayRate, true);
  ZqEngine owner(nullptr, false);
  engine.OnModuleInstall(owner);
  SineSourceNode source(1000.0, 44100.0, 256);
  // Carries the count of the first run into the second, so the waits there ask for new pulls and
  // not for those already made.
  uint64_t pulls = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Connect(engine, source);
    ASSERT_TRUE(ZqWaitUntil([&] { return engine.IsRunning() && engine.GetPullCount() > pulls + 2; }));
    engine.GetProcessingSink(AudioEngine::kLeftSink)->DisconnectFromSource(source.GetProcessingSource("left"));
    // One sink still has its source.
    ASSERT_TRUE(ZqWaitUntil([&] { return engine.GetPullCount() > pulls + 4; }));
    EXPECT_TRUE(engine.IsRunning());
    engine.GetProcessingSink(AudioEngine::kRightSink)->DisconnectFromSource(source.GetProcessingSource("right"));
    // Polled, since the engine need not have stopped yet when the disconnecting call returns.
    ASSERT_TRUE(ZqWaitUntil([&] { return !engine.IsRunning(); }));
    EXPECT_GT(engine.GetPullCount(), pulls) << "the pull counter runs on across restarts";
    pulls = engine.GetPullCount();
  }
  engine.OnModuleRemove();
  EXPECT_FALSE(engine.IsRunning());
}

TEST(LinuxAudioEngineTest, PlaysA1kHzSineAt1kHzThroughThe44100To48000HzChain) {
  ZQ_REQUIRE_TOOL("sox");
  ZqTestTempFolder folder;
  const std::filesystem::path wav = folder / "out.wav";
  {
    LinuxAudioEngine engine(std::make_shared<NullAudioOutputSystem>(wav));
    engine.InitSamplerate(StreamGroupSource::ArrayRate, true);
    SineSourceNode source(1000.0, 44100.0, 256);
    Connect(engine, source);
    engine.Start();
    EXPECT_EQ(engine.GetDeviceName(), "Null output");
    EXPECT_EQ(engine.GetDeviceSampleRate(), 48000.0);
    size_t largestFifo = 0;
    // About 1.5 s of output: 140 buffers of 512 frames at 48 kHz.
    ASSERT_TRUE(ZqWaitUntil([&] {
      largestFifo = std::max(largestFifo, engine.GetOutputFifoSize());
      // file_size throws for a missing file, so existence is tested first. The limit is 58 +
      // 573440 bytes, that is 71680 stereo frames of 8 bytes.
      return std::filesystem::exists(wav) &&
             std::filesystem::file_size(wav) > 58 + 140 * 512 * 8;  // the header, then the buffers
    }));
    EXPECT_LE(largestFifo, 10u);
    engine.Stop();
    Disconnect(engine, source);
  }  // the null output completes its file with the engine
  const std::vector<float> left = LeftChannelOf(wav);
  ASSERT_GT(left.size(), 140u * 512u);
  // A float WAV file as sox reads one: no warning, and every frame counted.
  const zqtest::CommandResult read = zqtest::RunForOutput("sox -V2 " + zqtest::Quoted(wav.string()) + " -n 2>&1");
  EXPECT_EQ(read.exitCode, 0) << read.output;
  EXPECT_EQ(read.output, "") << "sox warns";
  // soxi -s counts samples per channel, so it must agree with the number of left samples that
  // LeftChannelOf found.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"-r", "48000"}, {"-c", "2"}, {"-b", "32"}, {"-s", std::to_string(left.size())}, {"-e", "Floating Point PCM"}};
  for (const auto& [option, value] : fields) {
    EXPECT_EQ(zqtest::RunForOutput("soxi " + option + " " + zqtest::Quoted(wav.string())).output, value + "\n")
        << option;
  }

  // The longest stretch without a silent buffer (a late pull on a busy machine leaves one).
  size_t bestStart = 0, bestLength = 0, start = 0;
  // A full buffer holds more than ten periods of the sine and so peaks near 0.5; a peak below 0.1
  // marks a gap.
  for (size_t buffer = 0; buffer * 512 < left.size(); ++buffer) {
    float peak = 0.0f;
    for (size_t i = buffer * 512; i < std::min(left.size(), (buffer + 1) * 512); ++i) {
      peak = std::max(peak, std::fabs(left[i]));
    }
    // A gap moves the start of the current stretch behind it. With buffers 0 and 3 of eight
    // silent, the first stretch is 1024 samples long; the second starts at 2048, is 2048 long and
    // wins.
    if (peak < 0.1f) {
      start = (buffer + 1) * 512;
    } else if ((buffer + 1) * 512 - start > bestLength) {
      bestStart = start;
      bestLength = (buffer + 1) * 512 - start;
    }
  }
  // Half a second also leaves about 457 periods after the 2048 skipped samples, well above the 100
  // crossings required below.
  ASSERT_GE(bestLength, 48000u / 2) << "half a second without a gap";
  // Rising zero crossings, interpolated, skipping the resampler's start.
  std::vector<double> crossings;
  for (size_t i = bestStart + 2048; i + 1 < bestStart + bestLength; ++i) {
    // Zero counts as positive, so a sample that is exactly zero gives one crossing, not two.
    if (left[i] < 0.0f && left[i + 1] >= 0.0f) {
      // The straight line between the two samples gives the fraction: -0.02 followed by 0.06
      // crosses at i + 0.25. Whole sample positions would make the frequency less exact.
      crossings.push_back(static_cast<double>(i) + left[i] / (left[i] - left[i + 1]));
    }
  }
  ASSERT_GT(crossings.size(), 100u);
  // n crossings enclose n - 1 periods: 101 crossings spread over 4800 samples give 48000 * 100 /
  // 4800 = 1000 Hz.
  const double frequencyHz =
      48000.0 * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());
  EXPECT_NEAR(frequencyHz, 1000.0, 0.1);
  float peak = 0.0f;
  for (size_t i = bestStart + 2048; i < bestStart + bestLength; ++i) {
    peak = std::max(peak, std::fabs(left[i]));
  }
  // At 48 samples per period the highest sample lies within about 0.2 percent of the true peak, so
  // the tolerance is left for the resampling chain.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST(LinuxAudioEngineTest, KeepsAtMostTenBuffersDroppingTheOldest) {
  ZqLogCapture log;
  auto outputs = std::make_shared<FakeOutputSystem>();  // a device that takes nothing
  LinuxAudioEngine engine(outputs);
  engine.InitSamplerate(StreamGroupSource::OmniAudioRate, true);
  SineSourceNode source(1000.0, 48000.0, 270);
  Connect(engine, source);
  engine.Start();
  size_t largest = 0;
  ASSERT_TRUE(ZqWaitUntil([&] {
    // The size is polled while the engine runs, since Stop empties the FIFO. Waiting for a second
    // overflow gives the polling time to see it full.
    largest = std::max(largest, engine.GetOutputFifoSize());
    return log.Count("LinuxAudioEngine -> Popping block due to overflow on audio fifo 11") >= 2;
  }));
  engine.Stop();
  EXPECT_EQ(largest, 10u);
  EXPECT_EQ(engine.GetOutputFifoSize(), 0u) << "Stop empties the FIFO";
  Disconnect(engine, source);
}

TEST(LinuxAudioEngineTest, RendersSilenceFromAnEmptyFifoAndRefusesOtherBufferSizes) {
  auto outputs = std::make_shared<FakeOutputSystem>();
  // The device answers the requested buffer size with 256, and the engine has to adopt that answer
  // as its frame count.
  outputs->device->acceptedFrames = 256;
  LinuxAudioEngine engine(outputs);
  engine.InitSamplerate(StreamGroupSource::ArrayRate, true);
  engine.Start();
  EXPECT_EQ(engine.GetDeviceBufferFrames(), 256);
  // Filled with 7 so that untouched memory can be told from rendered silence.
  std::vector<float> left(512, 7.0f), right(512, 7.0f);
  float* const buffers[2] = {left.data(), right.data()};
  // This goes through the device to the render function that the engine handed over in Start. The
  // fake returns -1 when it was not started, so this value shows that the engine itself refused
  // the 512 frames.
  EXPECT_EQ(outputs->device->Render(512, buffers, 2), 0x3F3F3F3F);
  EXPECT_EQ(left[0], 7.0f) << "nothing written for another frame count";
  engine.ClearOutputFifo();
  EXPECT_EQ(engine.AudioRendererOutput(256, buffers, 2), 0);
  EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + 256), std::vector<float>(256, 0.0f));
  EXPECT_EQ(std::vector<float>(right.begin(), right.begin() + 256), std::vector<float>(256, 0.0f));
  engine.Stop();
}

TEST(LinuxAudioEngineTest, PacesOnTheNullOutputWhenTheDeviceCannotBeSetUp) {
  struct Case {
    const char* name;
    bool failStart;
    double sampleRateHz;
    const char* reason;
  };
  // The first reason is the text of the exception thrown by the device; the second is the engine's
  // own and contains the device's name.
  const Case cases[] = {
      {"the device refuses to start", true, 48000.0, "the fake device refuses to start"},
      {"the device has no rate", false, 0.0,
       "LinuxAudioEngine::Setup() the output device Fake device reports no sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    auto outputs = std::make_shared<FakeOutputSystem>();
    outputs->device->failStart = c.failStart;
    outputs->device->sampleRateHz = c.sampleRateHz;
    LinuxAudioEngine engine(outputs);
    engine.InitSamplerate(StreamGroupSource::ArrayRate, true);
    TriggerRecorder fired(engine, StreamGroupSource::ArrayRate);
    engine.Start();
    EXPECT_EQ(log.Count(std::string("LinuxAudioEngine: the output device cannot be set up (") + c.reason), 1u);
    EXPECT_EQ(engine.GetDeviceName(), "Null output");
    EXPECT_EQ(engine.GetDeviceSampleRate(), 48000.0);
    EXPECT_TRUE(fired.WaitForRanges(3)) << "the graph is still paced";
    engine.Stop();
    // The fake counts a start only after its refusal check, so zero means that no start succeeded,
    // whether it was refused or not attempted.
    EXPECT_EQ(outputs->device->starts, 0);
  }
}

TEST(LinuxAudioEngineTest, SetsItsOutputUpAgainWhenTheStreamStopsByItself) {
  ZqLogCapture log;
  auto outputs = std::make_shared<FakeOutputSystem>();
  LinuxAudioEngine engine(outputs);
  engine.InitSamplerate(StreamGroupSource::ArrayRate, true);
  ZqEngine owner(nullptr, false);
  engine.OnModuleInstall(owner);
  engine.Start();
  ASSERT_EQ(outputs->device->starts, 1);
  // Calls the callback that the engine passed to Start, as a device does when its stream ends
  // without a Stop.
  outputs->device->StopByItself();
  ASSERT_TRUE(ZqWaitUntil([&] { return outputs->device->starts == 2; }));
  // The output system hands out the same device again, so its counters run over both set-ups: one
  // stop before the second start, another when the module is removed.
  EXPECT_EQ(outputs->device->stops, 1);
  EXPECT_EQ(log.Count("Changing output device on soundcard"), 1u);
  engine.OnModuleRemove();
  EXPECT_FALSE(engine.IsRunning());
  EXPECT_EQ(outputs->device->stops, 2);
}

TEST(LinuxAudioEngineTest, IsTheEndpointOfItsRoleAndTheStereoEndOfTheLiveGraph) {
  ZqEngine owner(nullptr, false);
  owner.RegisterModule(std::make_unique<LinuxAudioEngine>());
  owner.LoadModule(AudioEngine::kModuleId);
  // A plain pointer to a module that the owner holds, so it is used only before UnloadModule.
  auto* engine = FindModule<AudioEngine>(owner);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(FindRole<AudioEndpoint>(owner), static_cast<AudioEndpoint*>(engine));
  // The role lookup returns the module under another base type; the dynamic_cast shows that the
  // very same object is also the terminating node.
  EXPECT_EQ(dynamic_cast<TerminatingNode*>(owner.GetModuleFillingRole(AudioEndpoint::kRoleId)),
            static_cast<TerminatingNode*>(engine));
  EXPECT_EQ(engine->ListProcessingSinks(), (std::vector<std::string>{AudioEngine::kLeftSink, AudioEngine::kRightSink}));
  owner.UnloadModule(AudioEngine::kModuleId);
}
