/*
 * Plays a recorded source once through a detached signal path and lets a calculator classify the
 * microphones of its arrays. PlayThrough makes one state per array audio stream, and blocks reach
 * the state's calculator through a subscription while the endpoint runs. When a calculator signals
 * that it has finished, the state stores the result under its mutex, and Collect polls for that
 * result or throws once the time is up. The public functions differ in the tests they select, the
 * analysis length and the time limit. The function that makes calculators is shared by the whole
 * process behind its own mutex.
 */
#include <modules/diagnostics/ZqArrayQualityAssuranceCalculator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/dsp/resample/ZqResampler.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/quality/ArrayQualityAssuranceCalculator.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/wav/ZqWaveFileReader.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// PlayEnd adds this to the source's own end, so playing runs about 5.8 ms past it (256 / 44100 =
// 0.0058 s).
constexpr double kEndExtensionSeconds = 256.0 / 44100.0;
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
constexpr const char* kSubscriptionName = "CalculateArrayQuality";
constexpr const char* kTimedOut =
    "Microphone test timed out. This is a known software issue and does not indicate a failure in the product.";

std::unique_ptr<ArrayQualityAssuranceCalculator> PlainCalculator(
    const ArrayQualityAssuranceCalculatorSelectedTests& tests, int numberOfChannels,
    std::map<StreamIdentifier, int64_t> channelsPerStream, ZqTimeInterval analysisLength, double sampleRate,
    ZqTimeInterval pause, bool blockingContext) {
  return std::make_unique<ArrayQualityAssuranceCalculator>(tests, numberOfChannels, std::move(channelsPerStream),
                                                           analysisLength, sampleRate, pause, blockingContext);
}

// Guards gMaker, which overrides replace while other threads may be constructing states.
std::mutex gMakerMutex;
ArrayQualityAssuranceCalculatorState::CalculatorMaker gMaker = PlainCalculator;

// Returns a copy, so the maker runs after the mutex is released. A maker that constructs a state
// or an override itself therefore does not deadlock.
ArrayQualityAssuranceCalculatorState::CalculatorMaker CurrentMaker() {
  std::lock_guard lock(gMakerMutex);
  return gMaker;
}

ZqValueList ListForms(const std::vector<ArrayQualityResult>& results) {
  ZqValueList list;
  for (const ArrayQualityResult& result : results) list.Add(ZqValue(result.AsList()));
  return list;
}

// The selected tests of one array; the array's sample rate may need the signal resampled.
using TestsFor = std::function<ArrayQualityAssuranceCalculatorSelectedTests(double sampleRate)>;

// The start and end bound the endpoint's run, and the interval becomes the analysis length of each
// calculator. PlayThrough calls tests on its own thread, once per array stream it accepts, so the
// function may change what it captured without a lock.
struct Run {
  ZqTimestamp start;
  ZqTimestamp end;
  ZqTimeInterval interval;
  TestsFor tests;
};

// Plays the source once with one state per array audio stream and returns the states, finished
// or not, in the order of the synced sources and their groups.
std::vector<std::shared_ptr<ArrayQualityAssuranceCalculatorState>> PlayThrough(
    const std::shared_ptr<SeekableStreamGroupSource>& source, const Run& run) {
  // Declared outside the inner block because the path keeps a raw pointer to it and has to be
  // destroyed first.
  auto endpoint = std::make_shared<OfflineAudioEndpoint>();
  std::vector<std::shared_ptr<ArrayQualityAssuranceCalculatorState>> states;
  {
    DetachedTerminatingNode terminating;
    DetachedSignalPath path(endpoint.get(), true, true, std::nullopt);
    path.SetupGraph(StreamDataSynchronizer::Create({source}), terminating);
    // Without a synchronizer no state is made, the run still takes place, and Collect returns an
    // empty list at once.
    if (StreamDataSynchronizer* synchronizer = path.GetDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        for (const std::shared_ptr<InputStreamGroup>& group : synced.source->GetInputStreamGroups()) {
          // A group of another type, one that fails the cast or one without array audio is passed
          // over without an error, so it is simply absent from the results.
          if (group->GetType() != "MicrophoneArray") continue;
          const auto arrayGroup = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
          if (!arrayGroup) continue;
          const std::shared_ptr<BlockInputStream> audio = group->GetFirstBlockInputStreamOfType("ArrayAudio");
          if (!audio) continue;
          const std::shared_ptr<const ArrayConfiguration> configuration = arrayGroup->GetArrayConfiguration();
          // The monitor is switched off before the run, so it is inactive while the blocks are
          // played.
          if (const std::shared_ptr<MicrophoneMonitor> monitor = configuration->GetManagingMicrophoneMonitor()) {
            monitor->SetActive(false);
          }
          // A single entry, as this one stream carries all the channels of its array.
          std::map<StreamIdentifier, int64_t> channels{
              {audio->GetStreamIdentifier(), configuration->GetNumberOfChannels()}};
          auto state = std::make_shared<ArrayQualityAssuranceCalculatorState>(
              group->GetShortName(), run.tests(configuration->GetArraySampleRate()),
              configuration->GetNumberOfChannels(), std::move(channels), run.interval,
              configuration->GetArraySampleRate(), ZqTimeInterval(), true);
          // The subscription holds the state weakly. A shared pointer here would let the stream
          // keep the state and its calculator alive, whereas now a block that arrives after the
          // state is gone is dropped.
          std::weak_ptr<ArrayQualityAssuranceCalculatorState> weak = state;
          audio->Subscribe(
              kSubscriptionName,
              [weak](std::shared_ptr<StreamDataBlock> block) {
                if (const auto held = weak.lock()) held->DataReady(std::move(block));
              },
              BlockInputStream::Direct);
          states.push_back(std::move(state));
        }
      }
    }
    // The subscriptions are all in place before this call, so the states get the blocks from the
    // first one on.
    endpoint->RunEndpoint(path, terminating, run.start, run.end, {});
    // The graph goes down although calculators may still be working on the blocks they received.
    // Collect does the waiting afterwards.
    path.TerminateGraph();
  }
  return states;
}

// Polls every state in turn until it has finished; `timedOut` gives the failure once the wait
// has lasted longer than `timeout` on the monotonic clock.
std::vector<ArrayQualityResult> Collect(std::vector<std::shared_ptr<ArrayQualityAssuranceCalculatorState>> states,
                                        ZqTimeInterval timeout,
                                        const std::function<std::string(const std::vector<std::string>&)>& timedOut) {
  // The clock starts after the play-through, so the time spent playing does not count towards the
  // timeout.
  const int64_t began = ZqMonotonicClock::NowNanoseconds();
  const int64_t limit = timeout.GetNanoSeconds();
  std::vector<ArrayQualityResult> results;
  // One limit covers all the states together. With a timeout of 10 s, a first state that takes 7 s
  // leaves 3 s for the rest. A state that is already finished is still collected after the limit,
  // since the clock is read only while waiting.
  for (size_t i = 0; i < states.size(); ++i) {
    while (!states[i]->IsFinished()) {
      if (ZqMonotonicClock::NowNanoseconds() - began > limit) {
        std::vector<std::string> running;
        // Starts at i because the earlier entries have been collected and reset to null.
        for (size_t j = i; j < states.size(); ++j) {
          if (!states[j]->IsFinished()) running.push_back(states[j]->GetName());
        }
        throw std::runtime_error(timedOut(running));
      }
      ZqMonotonicClock::SleepFor(kPollPeriod);
    }
    // The dereference relies on IsFinished: the result and the flag are set in the same locked
    // section, so a finished state has a result.
    results.push_back(*states[i]->GetArrayQualityInfo());
    // Drops the vector's ownership at once, so this calculator can be stopped and destroyed while
    // the others are still awaited.
    states[i].reset();
  }
  return results;
}

ZqTimestamp PlayEnd(const SeekableStreamGroupSource& source) {
  return source.GetEndPosition() + ZqTimeInterval::Seconds(kEndExtensionSeconds);
}

}  // namespace

// Gives one inner list per microphone entry, in the order of arrayQualityInfo, with the
// classifications as text and the measures as plain values.
ZqKeyValueList ArrayQualityResult::AsList() const {
  ZqValueList infos;
  for (const MicrophoneQualityInfo& info : arrayQualityInfo) {
    infos.Add(ZqValue(ZqKeyValueList{
        {"finalClassification", ZqValue(GetClassificationStr(info.finalClassification))},
        {"initialClassification", ZqValue(GetClassificationStr(info.initialClassification))},
        {"variance", ZqValue(info.variance)},
        {"varianceDeviation", ZqValue(info.varianceDeviation)},
        {"highFrequencyBandVariance", ZqValue(info.highFrequencyBandVariance)},
        {"highFrequencyBandVarianceDeviation", ZqValue(info.highFrequencyBandVarianceDeviation)},
        {"kurtosisOfCorrelationValues", ZqValue(info.kurtosisOfCorrelationValues)},
        {"hasNoisyHistory", ZqValue(info.hasNoisyHistory)},
    }));
  }
  return ZqKeyValueList{
      {"name", ZqValue(name)}, {"timestamp", ZqValue(timestamp)}, {"arrayQualityInfo", ZqValue(infos)}};
}

// Affects the states constructed from now on, because the maker is read in the state's
// constructor. Overrides have to end in the reverse order of their creation: if A and then B are
// made and A ends first, B later puts A's maker back.
ArrayQualityAssuranceCalculatorState::ScopedCalculatorOverride::ScopedCalculatorOverride(CalculatorMaker maker) {
  std::lock_guard lock(gMakerMutex);
  mPrevious = std::exchange(gMaker, std::move(maker));
}

ArrayQualityAssuranceCalculatorState::ScopedCalculatorOverride::~ScopedCalculatorOverride() {
  std::lock_guard lock(gMakerMutex);
  gMaker = std::move(mPrevious);
}

ArrayQualityAssuranceCalculatorState::ArrayQualityAssuranceCalculatorState(
    std::string name, const ArrayQualityAssuranceCalculatorSelectedTests& tests, int numberOfChannels,
    std::map<StreamIdentifier, int64_t> channelsPerStream, ZqTimeInterval analysisLength, double sampleRate,
    ZqTimeInterval pause, bool blockingContext)
    : mName(std::move(name)),
      mCalculator(CurrentMaker()(tests, numberOfChannels, std::move(channelsPerStream), analysisLength, sampleRate,
                                 pause, blockingContext)) {
  // Connected before Start, so that a calculator that finishes immediately is still noticed. The
  // callback captures this, so the state must stay at its address while it is connected.
  mFinishedConnection = mCalculator->ConnectToClassificationFinishedSignal([this] { ClassificationFinished(); });
  mCalculator->Start();
}

// Stops the calculator before destroying it. An exception that left the destructor would end the
// program, so a failed stop is caught and logged, and the calculator is handed over instead of
// being destroyed here.
ArrayQualityAssuranceCalculatorState::~ArrayQualityAssuranceCalculatorState() {
  try {
    mCalculator->Stop();
  } catch (const std::exception& error) {
    ZqPrintError("Array quality of %s: the classification did not stop (%s)", mName.c_str(), error.what());
    // Its pass still runs in it, and destroying it would wait for that pass: cut off from this
    // state, it is destroyed on a thread of its own once the pass has ended (and kept when no
    // thread can be made).
    mFinishedConnection = ZqScopedConnection();
    // After the release the member is null and its own destructor does nothing, which leaves the
    // thread below as the sole owner.
    ArrayQualityAssuranceCalculator* const running = mCalculator.release();
    try {
      // Detached, so this destructor returns without waiting for the delete, however long that
      // blocks.
      std::thread([running] { delete running; }).detach();
    } catch (const std::system_error& threadError) {
      ZqPrintError("Array quality of %s: the calculator is kept (%s)", mName.c_str(), threadError.what());
    }
    return;
  }
  mCalculator.reset();
  mFinishedConnection = ZqScopedConnection();
}

// Blocks that come after the result is stored are dropped. The flag is read without the mutex, so
// delivery does not wait for a reader of the result.
void ArrayQualityAssuranceCalculatorState::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (mFinished.load()) return;
  mCalculator->DataReady(std::move(block));
}

// Runs when the calculator signals its end. The result is stored before the flag is set, and both
// happen under the mutex, so a reader that takes the lock sees both or neither.
void ArrayQualityAssuranceCalculatorState::ClassificationFinished() {
  std::lock_guard lock(mMutex);
  mResult = ArrayQualityResult{mName, mCalculator->GetResultTimestamp(), mCalculator->GetArrayQualityInfo()};
  mFinished.store(true);
}

ZqKeyValueList ArrayQualityAssuranceCalculatorState::AsList() const {
  std::lock_guard lock(mMutex);
  if (!mResult) throw std::runtime_error("Classification has not finished.");
  return mResult->AsList();
}

// Takes the mutex although DataReady reads the flag without it: a true answer then means that
// ClassificationFinished has left its locked section and the result is readable.
bool ArrayQualityAssuranceCalculatorState::IsFinished() const {
  std::lock_guard lock(mMutex);
  return mFinished.load();
}

// Returns a copy, which is empty until the classification has finished.
std::optional<ArrayQualityResult> ArrayQualityAssuranceCalculatorState::GetArrayQualityInfo() const {
  std::lock_guard lock(mMutex);
  return mResult;
}

namespace ZqArrayQualityAssuranceCalculator {

ZqValueList CalculateArrayQuality(std::shared_ptr<SeekableStreamGroupSource> source, ZqTimeInterval interval,
                                  ZqTimestamp start) {
  return ListForms(AnalyzeMicrophones(std::move(source), interval, start, ZqTimeInterval::Seconds(10.0)));
}

std::vector<ArrayQualityResult> AnalyzeMicrophones(std::shared_ptr<SeekableStreamGroupSource> source,
                                                   ZqTimeInterval interval, ZqTimestamp start, ZqTimeInterval timeout) {
  const ZqTimestamp sourceStart = source->GetStartPosition();
  // Playing begins at the later of the requested start and the source's start, so a start before
  // the recording is moved up to it. The tests are the full version for every array, whatever its
  // sample rate.
  const Run run{start > sourceStart ? start : sourceStart, PlayEnd(*source), interval,
                [](double) { return ArrayQualityAssuranceCalculatorSelectedTests::FullVersion(); }};
  return Collect(PlayThrough(source, run), timeout, [](const std::vector<std::string>&) { return kTimedOut; });
}

ZqValueList CalculateArrayQualityWithFile(std::shared_ptr<SeekableStreamGroupSource> source,
                                          const std::filesystem::path& path) {
  return ListForms(AnalyzeMicrophonesWithFile(std::move(source), path));
}

// Compares the recording with a signal read from a wave file. The file is read completely before
// playing starts, and the signal is brought to an array's sample rate when that array's tests are
// made.
std::vector<ArrayQualityResult> AnalyzeMicrophonesWithFile(std::shared_ptr<SeekableStreamGroupSource> source,
                                                           const std::filesystem::path& path) {
  double fileRate = 0.0;
  std::vector<float> signal;
  {
    ZqWaveFileReader reader(path.string());
    fileRate = static_cast<double>(reader.GetSampleRate());
    // Just the first vector of the returned pair is used as the input signal.
    signal = reader.ReadAllAsFloatStereoVector().first;
  }
  const ZqTimestamp start = source->GetStartPosition();
  const ZqTimestamp end = PlayEnd(*source);
  const double spanNanoseconds = static_cast<double>((end - start).GetNanoSeconds());
  // The factor turns nanoseconds into seconds and takes 98 % of them: a span of 10 s is 1e10 ns
  // and gives 9.8 s, so the analysis length stays below the span played. The references captured
  // here remain valid because PlayThrough calls the function before it returns.
  const Run run{start, end, ZqTimeInterval::Seconds(spanNanoseconds * 9.8e-10), [&](double arrayRate) {
                  // The signal and its rate are replaced together, so they keep describing each
                  // other. With a 48000 Hz file and two arrays at 44100 Hz, the first array causes
                  // the conversion and the second reuses it.
                  if (arrayRate != fileRate) {
                    ZqResampler resampler(fileRate, arrayRate, ZqResampler::SincBestQuality);
                    std::vector<float> resampled = resampler.Resample(signal);
                    // The resampler holds back samples until it is flushed. Without appending
                    // them, the end of the signal would be missing.
                    const std::vector<float> rest = resampler.Flush();
                    resampled.insert(resampled.end(), rest.begin(), rest.end());
                    signal = std::move(resampled);
                    fileRate = arrayRate;
                  }
                  return ArrayQualityAssuranceCalculatorSelectedTests::WithInputSignal(signal);
                }};
  // Bounded by the played span and 30 s more.
  const ZqTimeInterval bound = ZqTimeInterval::Seconds(spanNanoseconds * 1e-9 + 30.0);
  return Collect(PlayThrough(source, run), bound, [](const std::vector<std::string>& running) {
    std::string names;
    for (const std::string& name : running) names += (names.empty() ? "" : ", ") + name;
    return "The classification of the microphones did not finish in time for: " + names;
  });
}

}  // namespace ZqArrayQualityAssuranceCalculator
