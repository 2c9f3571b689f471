/*
 * Subtracts what a second focused beam picks up from the main beam. ProcessAudio pulls both beams,
 * filters the last three blocks of each and outputs the middle block of the difference.
 * UpdateFilters derives the filters from microphone geometry and focal points; it runs on the
 * worker after a point moves, inside a pull when mFiltersNeedUpdate is set, or directly after a
 * configuration change. It calculates unlocked and publishes under mFilterMutex, which also guards
 * the histories. SetupBeamGraph must come before the other beam calls, and teardown cuts the
 * signals and joins the worker before it releases the beams.
 */
#include <core/listening/eraser/RuvodezuEraser.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/endpoint/AudioEndpointGraphLock.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/dsp/spectral/ZqConvolution.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThread.h>

#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

// The newest 3 x block-size samples of each beam, oldest first. Eraser histories are keyed by
// the position of the eraser block in the pulled list.
struct RuvodezuEraser::Histories {
  using Ring = boost::circular_buffer<float>;
  Ring main;
  std::map<uint64_t, Ring> eraser;
  // Bumped whenever the eraser beam is replaced: a calculation begun before does not publish.
  uint64_t generation = 0;
};

namespace {

using Ring = boost::circular_buffer<float>;

// Resizes to exactly `size` samples of capacity `size`: growing adds zeros after the newest
// sample, shrinking drops the newest samples.
void ResizeRing(Ring& ring, std::size_t size) {
  ring.resize(size, 0.0f);
  // With the capacity equal to the size the ring is always full, so each push_back overwrites the
  // oldest sample and the length stays constant.
  ring.set_capacity(size);
}

// Appends the samples (only the newest capacity of them stay) and answers the ring's
// samples, oldest first.
std::vector<float> AppendAndCopy(Ring& ring, const float* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    ring.push_back(samples[i]);
  }
  // The ring's storage may wrap around, while the filter needs one contiguous run of samples.
  return std::vector<float>(ring.begin(), ring.end());
}

std::runtime_error UpdateError(const std::string& message) {
  return std::runtime_error(std::string(RuvodezuEraser::kUpdateFiltersSignature) + message);
}

}  // namespace

// The thread object is only created here; BuildBeamGraph starts it once the beams exist.
RuvodezuEraser::RuvodezuEraser(AudioEndpoint* endpoint, SpatialController* controller, int interpolationFactor,
                               std::shared_ptr<const BeamformingConfiguration> configuration)
    : ZqProcessingBeam(kNodeName, {{kSourceName, [this](unsigned long long frame) { return ProcessAudio(frame); }}},
                       {{kMainSinkName, false}, {kEraserSinkName, true}}, endpoint, controller, interpolationFactor,
                       std::move(configuration)),
      mHistories(std::make_unique<Histories>()),
      mWorker(std::make_unique<ZqThread>([this] { WorkerLoop(); }, kWorkerName, ZqThreadPoolType::Internal)) {}

// The connections go first so that no signal can request another update, then the worker is
// joined, because its loop uses members that are about to be destroyed.
RuvodezuEraser::~RuvodezuEraser() {
  mSoundSpeedConnection = ZqScopedConnection();
  mMainPointConnection = ZqScopedConnection();
  mEraserPointConnections.clear();
  StopWorker();
}

// Callers pass their own signature, so the message names the method that was called too early.
void RuvodezuEraser::RequireGraph(const char* signature) const {
  if (!IsGraphUp()) {
    throw std::runtime_error(std::string(signature) + " The beamformerGraph is not setup");
  }
}

// ---- Worker

void RuvodezuEraser::RequestUpdate() {
  {
    // The flag is set under the mutex although it can be exchanged atomically. Otherwise the
    // notification could fall between the worker's test of the condition and its sleep, and be
    // lost. Several requests before the worker wakes merge into one update.
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    mUpdateRequested = true;
  }
  mWorkerCondition.notify_all();
}

void RuvodezuEraser::WorkerLoop() {
  while (mWorkerRunning) {
    // Cleared before the calculation: a point that moves while it runs sets the flag again and
    // gets a pass of its own.
    if (mUpdateRequested.exchange(false)) {
      try {
        UpdateFilters();
      } catch (const std::exception& error) {
        // The filters in use stay; the next move of a point tries again.
        ZqPrintWarning("%s: %s", kWorkerName, error.what());
      }
      // Looks at both flags again before sleeping, so a stop request is seen right after the
      // calculation.
      continue;
    }
    std::unique_lock<std::mutex> lock(mWorkerMutex);
    mWorkerCondition.wait(lock, [this] { return mUpdateRequested || !mWorkerRunning; });
  }
}

// May be called repeatedly; mWorkerStarted lets only the first call after a start join. The join
// waits for a running UpdateFilters, which needs mFilterMutex to finish, so the caller must not
// hold that mutex.
void RuvodezuEraser::StopWorker() {
  {
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    mWorkerRunning = false;
  }
  mWorkerCondition.notify_all();
  if (mWorkerStarted) {
    mWorker->Join();
    mWorkerStarted = false;
  }
}

// ---- Set-up and tear-down

void RuvodezuEraser::SetupBeamGraph() {
  // The caller receives the exception that stopped the set-up; one thrown by the clean-up is only
  // logged, so it cannot take its place.
  try {
    BuildBeamGraph();
  } catch (...) {
    // Leave nothing half-built behind, so that set-up may be tried again.
    try {
      TerminateBeamGraph();
    } catch (const std::exception& error) {
      ZqPrintWarning("%s: %s", kNodeName, error.what());
    }
    throw;
  }
}

void RuvodezuEraser::BuildBeamGraph() {
  mMainBeamformer = CreateSuperBeamformer(false, SuperBeamformer::Synchronized, BeamformerType::Focused);
  GetProcessingSink(kMainSinkName)->ConnectToSource(mMainBeamformer->GetProcessingSource(""));
  if (auto* controller = GetSpatialController()) {
    controller->AddSpatialControllable(mMainBeamformer, SpatialControllable::NoiseReferenceMain);
  }
  // The eraser beam starts beside the main point, not on it: a main point of (0, 2, 1) gives (1,
  // 3, 1).
  AddEraserBeam(mMainBeamformer->GetFocalPointCopy() + ZqPoint3<float>(1.0f, 1.0f, 0.0f), GetSyncedSource());
  // Registered here because AddEraserBeam hands on the place of a replaced beam only, and the
  // first beam replaces none.
  if (auto* controller = GetSpatialController()) {
    controller->AddSpatialControllable(mEraserBeamformers.front(), SpatialControllable::NoiseReferenceNoise);
  }
  mSampleRateHz = GetAudioEndpoint()->GetSampleRate();
  mSoundSpeedConnection =
      GetSyncedSource().source->ConnectToSoundSpeedChanged([this](double speed) { SetSoundSpeed(speed); });
  // Covers moves of the main point; ReplaceEraserBeam makes the matching connection for the eraser
  // point. A request that comes before the worker starts stays in the flag and is served in its
  // first pass.
  mMainPointConnection = ZqScopedConnection(
      ZqConnection(mMainBeamformer->mFocalPointChanged.connect([this](SpatialControllable&) { RequestUpdate(); })));
  // Has to be true before Start, or the loop would end at once. It also makes a new set-up
  // possible after StopWorker.
  mWorkerRunning = true;
  mWorker->Start();
  mWorkerStarted = true;
}

void RuvodezuEraser::Disconnect(const char* sinkName, const SuperBeamformer& beam) {
  try {
    GetProcessingSink(sinkName)->DisconnectFromSource(beam.GetProcessingSource(""));
  } catch (const std::runtime_error& error) {
    // Only after a set-up that failed before the beam was connected.
    ZqPrintWarning("%s: %s", kNodeName, error.what());
  }
}

// The answer tells whether the controller held the beam; AddEraserBeam uses it to decide if the
// successor takes over that place.
bool RuvodezuEraser::Unregister(const std::shared_ptr<SuperBeamformer>& beam) {
  auto* controller = GetSpatialController();
  if (!controller) {
    return false;
  }
  for (const auto& held : controller->GetSpatialControllables()) {
    if (held == beam) {
      controller->RemoveSpatialControllable(beam);
      return true;
    }
  }
  return false;
}

// Also cleans up after a partial set-up, so each beam is checked before use. With the signals cut
// and the worker joined, no background update works with the beams while they are taken apart.
void RuvodezuEraser::TerminateBeamGraph() {
  mSoundSpeedConnection = ZqScopedConnection();
  mMainPointConnection = ZqScopedConnection();
  mEraserPointConnections.clear();
  StopWorker();
  if (mMainBeamformer) {
    Disconnect(kMainSinkName, *mMainBeamformer);
    mMainBeamformer->Terminate();
  }
  std::vector<std::shared_ptr<SuperBeamformer>> erasers;
  {
    // Only the swap needs the lock. Afterwards others find an empty list, and the beams are taken
    // down from the local copy without blocking them.
    std::lock_guard<std::mutex> lock(mFilterMutex);
    erasers.swap(mEraserBeamformers);
  }
  for (const auto& beam : erasers) {
    Disconnect(kEraserSinkName, *beam);
    beam->Terminate();
    Unregister(beam);
  }
  if (mMainBeamformer) {
    Unregister(mMainBeamformer);
  }
  // Released last, since Unregister finds the beam by comparing this pointer.
  mMainBeamformer.reset();
}

void RuvodezuEraser::AddEraserBeam(ZqPoint3<float> point, SyncedSource source) {
  // The endpoint's graph lock before the filter lock: a pull holds the first while it waits for
  // the second, and replacing the beams takes the first for writing.
  AudioEndpointGraphLock graphLock(GetAudioEndpoint(), AudioEndpointGraphLock::Mode::Write);
  std::shared_ptr<SuperBeamformer> old;
  std::shared_ptr<SuperBeamformer> beam;
  {
    std::lock_guard<std::mutex> lock(mFilterMutex);
    beam = ReplaceEraserBeam(point, std::move(source), old);
  }
  // A replaced beam that the controller held as the reference point hands that place on.
  if (old && Unregister(old)) {
    // The controller pointer needs no test here: Unregister answers true only when there is a
    // controller.
    GetSpatialController()->AddSpatialControllable(beam, SpatialControllable::NoiseReferenceNoise);
  }
}

// Expects the graph lock and mFilterMutex to be held. An existing eraser beam is replaced, not
// joined by a second, so the list holds one beam afterwards. The old one goes back through the
// reference, which lets the caller deal with the controller after releasing mFilterMutex.
std::shared_ptr<SuperBeamformer> RuvodezuEraser::ReplaceEraserBeam(ZqPoint3<float> point, SyncedSource source,
                                                                   std::shared_ptr<SuperBeamformer>& old) {
  if (!mEraserBeamformers.empty()) {
    old = mEraserBeamformers.front();
    GetProcessingSink(kEraserSinkName)->DisconnectFromSource(old->GetProcessingSource(""));
    mEraserFilters.erase(old);
    // The main filter's length and delay were matched to the old eraser filter. Until new filters
    // are stored the main beam passes unfiltered.
    mMainFilter.clear();
    old->Terminate();
    mEraserBeamformers.erase(mEraserBeamformers.begin());
    if (!mEraserPointConnections.empty()) {
      mEraserPointConnections.pop_front();
    }
    // The replaced beam's samples must not be filtered with the new beam's filter.
    mHistories->eraser.erase(0);
  }
  std::shared_ptr<SuperBeamformer> beam =
      CreateSuperBeamformer(std::move(source), false, SuperBeamformer::Synchronized, BeamformerType::Focused);
  // Placed before the signal is connected below, so the initial position does not wake the worker.
  beam->SetFocalPoint(point);
  mEraserBeamformers.push_back(beam);
  GetProcessingSink(kEraserSinkName)->ConnectToSource(beam->GetProcessingSource(""));
  mHistories->eraser.try_emplace(mEraserBeamformers.size() - 1);
  mEraserPointConnections.emplace_back(
      ZqConnection(beam->mFocalPointChanged.connect([this](SpatialControllable&) { RequestUpdate(); })));
  ++mHistories->generation;
  // The next pull calculates the filters itself, so the new beam does not depend on the worker.
  mFiltersNeedUpdate = true;
  // A gain of 1 means main beam only; the subtraction is blended in from there.
  mFade = Fade{true, 1.0f};
  return beam;
}

// ---- Configuration and sound speed

void RuvodezuEraser::SetSoundSpeed(double speedMetresPerSecond) {
  RequireGraph(kSetSoundSpeedSignature);
  mMainBeamformer->SetSoundSpeed(speedMetresPerSecond);
  for (const auto& beam : mEraserBeamformers) {
    beam->SetSoundSpeed(speedMetresPerSecond);
  }
  // Leaves the calculation to the next pull, where UpdateFilters reads the sound speed from the
  // source.
  mFiltersNeedUpdate = true;
}

ZqScopedConnection RuvodezuEraser::ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const {
  RequireGraph(kConnectConfigurationSignature);
  return mMainBeamformer->ConnectToBeamformerConfigurationChanged(std::move(callback));
}

std::shared_ptr<const BeamformingConfiguration> RuvodezuEraser::GetCurrentBeamformingConfiguration() const {
  RequireGraph(kGetConfigurationSignature);
  return mMainBeamformer->GetCurrentBeamformingConfiguration();
}

void RuvodezuEraser::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) {
  RequireGraph(kSetConfigurationSignature);
  mMainBeamformer->SetBeamformingConfiguration(configuration);
  for (const auto& beam : mEraserBeamformers) {
    beam->SetBeamformingConfiguration(configuration);
  }
  // Calculated on the calling thread, so a failure reaches the caller. The beams already have the
  // new configuration by then, while the filters in use remain the old ones.
  UpdateFilters();
}

// ---- Delays and filters

std::vector<float> RuvodezuEraser::GetMainFilter() const {
  std::lock_guard<std::mutex> lock(mFilterMutex);
  return mMainFilter;
}

// Looked up by beam, not by position; a beam without a filter gives an empty vector.
std::vector<float> RuvodezuEraser::GetEraserFilter(const std::shared_ptr<SuperBeamformer>& beam) const {
  std::lock_guard<std::mutex> lock(mFilterMutex);
  const auto found = mEraserFilters.find(beam);
  return found == mEraserFilters.end() ? std::vector<float>() : found->second;
}

ZqProcessingNode::ProcessingDelay RuvodezuEraser::GetProcessingDelay() const {
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(mFilterMutex);
    length = mMainFilter.size();
  }
  ProcessingDelay delay;
  // The middle of the filter: 101 coefficients give 50 samples, 74 give 36. Length 0 is handled
  // apart because the unsigned subtraction would wrap around.
  delay.sampleCount = length == 0 ? 0 : static_cast<int64_t>((length - 1) / 2);
  delay.samplePeriod = ProcessingDelay::CalculateSampleDelay(GetAudioEndpoint()->GetSampleRate());
  delay.description = kDelayDescription;
  delay.valid = true;
  return delay;
}

std::vector<ZqProcessingNode::ProcessingDelay> RuvodezuEraser::GetProcessingDelays() const {
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(mFilterMutex);
    // The lock ends with this block, since GetProcessingDelay takes the same non-recursive mutex
    // again.
    empty = mMainFilter.empty();
  }
  // Without a filter or a sample rate the answer is still one entry, with zero samples and marked
  // invalid, not an empty list.
  if (mSampleRateHz <= 0.0 || empty) {
    ProcessingDelay delay;
    delay.sampleCount = 0;
    delay.samplePeriod = ProcessingDelay::CalculateSampleDelay(GetAudioEndpoint()->GetSampleRate());
    delay.description = kDelayDescription;
    delay.valid = false;
    return {delay};
  }
  return {GetProcessingDelay()};
}

// Turns differences in seconds into whole samples, rounded to the nearest: 0.00050 s for the main
// beam and 0.00025 s for the eraser at 48000 Hz give 12. The value is negative where the eraser's
// delay is the longer one.
RuvodezuEraser::DelayVector RuvodezuEraser::SubtractDelays(std::vector<float> mainDelays,
                                                           std::vector<float> eraserDelays, double sampleRateHz) {
  if (mainDelays.size() != eraserDelays.size()) {
    throw std::runtime_error(std::string(kSubtractDelaysSignature) +
                             ": mainBeam.delays.size != eraserBeam.delays.size");
  }
  DelayVector shifts(mainDelays.size());
  for (std::size_t k = 0; k < mainDelays.size(); ++k) {
    const float difference = mainDelays[k] - eraserDelays[k];
    shifts[k] = static_cast<int32_t>(std::round(static_cast<double>(difference) * sampleRateHz));
  }
  return shifts;
}

// Takes its inputs under the lock, calculates without it so that pulls can go on, and locks again
// to store. Any exception leaves the stored filters untouched. Without eraser beams the loop does
// not run and empty filters are stored, so the main beam passes unchanged.
void RuvodezuEraser::UpdateFilters() {
  const std::shared_ptr<StreamGroupSource> source = GetSyncedSource().source;
  if (!source) {
    throw UpdateError(" Requires a source");
  }
  std::shared_ptr<SuperBeamformer> main;
  std::vector<std::shared_ptr<SuperBeamformer>> erasers;
  uint64_t generation = 0;
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mFilterMutex);
    main = mMainBeamformer;
    erasers = mEraserBeamformers;
    generation = mHistories->generation;
    // Tickets order overlapping calculations by their start. If the worker takes 5 and a
    // configuration change takes 6 and finishes first, the result of 5 is discarded.
    ticket = ++mUpdateTicket;
  }
  const double sampleRateHz = mSampleRateHz;

  std::vector<float> mainAccumulator;
  std::map<std::shared_ptr<SuperBeamformer>, std::vector<float>> newFilters;
  bool firstPass = true;
  for (const auto& eraser : erasers) {
    if (!main) {
      throw UpdateError(" Requires a source");
    }
    const auto mainConfiguration = main->GetCurrentBeamformingConfiguration();
    const auto eraserConfiguration = eraser->GetCurrentBeamformingConfiguration();
    const auto group = source->GetArrayGroup();
    const auto arrays = source->GetArrayConfigurations();
    if (arrays.empty() || !group || !mainConfiguration || !eraserConfiguration) {
      throw UpdateError(": No array configuration.");
    }
    const auto vectors = ArrayConfiguration::ExtractMicrophoneElementVectors(arrays);
    const float soundSpeed = static_cast<float>(source->GetSoundSpeed());
    const ZqPoint3<float> mainPoint = main->GetFocalPointCopy();
    const ZqPoint3<float> eraserPoint = eraser->GetFocalPointCopy();
    const std::size_t groupSize = group->GetNumberOfArrayGroupElements();

    std::vector<DelayVector> shiftTable;
    int32_t maxShift = 0;
    for (std::size_t g = 0; g < groupSize; ++g) {
      const auto& array = arrays.at(g);
      const auto& elements = vectors.at(g);
      const auto& transform = group->GetArrayGroupElementWithIndex(g).GetTransform();
      const float arrayRate = static_cast<float>(array->GetArraySampleRate());
      shiftTable.push_back(SubtractDelays(
          ZqDsp::CalculateTimeDelays(elements, mainPoint, transform, soundSpeed, arrayRate),
          ZqDsp::CalculateTimeDelays(elements, eraserPoint, transform, soundSpeed, arrayRate), sampleRateHz));
      for (const int32_t shift : shiftTable.back()) {
        // The largest shift over all microphones of all group elements sets one common length, so
        // that the contributions of every array can be added up.
        maxShift = std::max(maxShift, std::abs(shift));
      }
    }
    // Room for shifts from -maxShift to +maxShift with zero in the middle. Shifts between -3 and 5
    // give maxShift 5 and length 11; shift 5 lands at index 0, shift 0 at 5 and shift -3 at 8.
    const std::size_t patternLength = 2 * static_cast<std::size_t>(maxShift) + 1;

    std::vector<float> eraserAccumulator;
    for (std::size_t g = 0; g < groupSize; ++g) {
      const auto& array = arrays.at(g);
      const auto& elements = vectors.at(g);
      const double beamformerRate = array->GetBeamformerSampleRate();
      const std::size_t subarrays = mainConfiguration->GetNumberOfSubarrays(beamformerRate);
      // The index j selects the weights from the eraser's configuration and the filter from the
      // main beam's, so both need the same number of subarrays.
      if (subarrays != eraserConfiguration->GetNumberOfSubarrays(beamformerRate)) {
        throw UpdateError(": mainBeam.numberOfSubarrays != eraserBeam.numberOfSubarrays");
      }
      for (std::size_t j = 0; j < subarrays; ++j) {
        std::vector<float> pattern(patternLength, 0.0f);
        const auto& subarray = eraserConfiguration->GetSubarrayConfiguration(beamformerRate, j);
        const DelayVector& shifts = shiftTable[g];
        for (std::size_t k = 0; k < shifts.size(); ++k) {
          // The main beam hears the eraser point's sound delayed by the eraser delay minus the
          // main delay (the beams advance each microphone by its delay), so the weight goes to
          // the negated shift.
          const int64_t index = maxShift - static_cast<int64_t>(shifts[k]);
          if (index < 0 || index >= static_cast<int64_t>(patternLength)) {
            throw std::out_of_range(std::string(kUpdateFiltersSignature) +
                                    ": filter index out-of-range in eraser-filter calculation");
          }
          // Added, not assigned: microphones with the same rounded shift share one position.
          pattern[static_cast<std::size_t>(index)] += subarray.GetElementWeight(g, elements.at(k), *group, vectors);
        }

        const auto& prototype = mainConfiguration->GetSubarrayFilter(sampleRateHz, j).filter;
        if (!prototype) {
          throw UpdateError(": subarray without filter");
        }
        const auto coefficients = prototype->CleanCopy()->GetFeedforwardCoefficients();
        const std::vector<float> h(coefficients.Data(), coefficients.Data() + coefficients.Size());
        // A full convolution of 2 * maxShift + 1 values with h has h.size() + 2 * maxShift values:
        // 11 and 64 give 74. All subarray filters must therefore be equally long, or the sums
        // would not line up.
        if (h.empty() || (!eraserAccumulator.empty() && eraserAccumulator.size() != h.size() + 2 * maxShift)) {
          throw UpdateError(
              ": Convolution resulted in filter term with a size not matching the cumulated filter length");
        }
        // The main filter does not depend on the individual shifts, so it is summed once and not
        // again for each eraser beam.
        if (firstPass) {
          if (mainAccumulator.empty()) {
            mainAccumulator = h;
          } else {
            if (mainAccumulator.size() != h.size()) {
              throw UpdateError(
                  ": Convolution resulted in filter term with a size not matching the cumulated filter length");
            }
            for (std::size_t i = 0; i < h.size(); ++i) {
              mainAccumulator[i] += h[i];
            }
          }
        }
        if (eraserAccumulator.empty()) {
          eraserAccumulator.assign(h.size() + 2 * maxShift, 0.0f);
        }
        // The pattern describes how the eraser point's sound is spread over time in the main beam,
        // and h adds the subarray's frequency response. The result is exactly as long as the
        // accumulator.
        const std::vector<float> term = ZqDsp::Convolve(pattern, h, ZqDsp::Full);
        for (std::size_t i = 0; i < term.size(); ++i) {
          eraserAccumulator[i] += term[i];
        }
      }
      if (firstPass) {
        std::vector<float> impulse(patternLength, 0.0f);
        // A single 1 at maxShift delays the main filter by that many samples and pads it to the
        // eraser filter's length. With h of 64 and maxShift 5 both have 74 coefficients, and shift
        // 0 lines up in the two.
        impulse[static_cast<std::size_t>(maxShift)] = 1.0f;
        if (!mainAccumulator.empty()) {
          mainAccumulator = ZqDsp::Convolve(impulse, mainAccumulator, ZqDsp::Full);
        }
        firstPass = false;
      }
    }
    newFilters[eraser] = std::move(eraserAccumulator);
  }

  std::lock_guard<std::mutex> lock(mFilterMutex);
  if (generation != mHistories->generation) {
    // The eraser beam was replaced meanwhile; the pull that follows computes its filters.
    return;
  }
  if (ticket < mStoredTicket) {
    // An update that read the points later has already stored its filters.
    return;
  }
  mStoredTicket = ticket;
  // Both kinds of filter are exchanged under one lock, so a pull does not combine a main filter
  // with eraser filters from another calculation.
  mMainFilter = std::move(mainAccumulator);
  mEraserFilters = std::move(newFilters);
}

// ---- Processing

void RuvodezuEraser::CombineWithFade(const float* main, const float* eraser, float weight, float step, Fade& fade,
                                     float* out, std::size_t n) {
  // On entry out must already hold the main signal, which the fade mixes with the difference. With
  // main 1.0, eraser 0.5, weight 1 and gain 0.75 the difference is 0.5 and the output 0.75 + 0.125
  // = 0.875.
  for (std::size_t j = 0; j < n; ++j) {
    const float d = main[j] - weight * eraser[j];
    if (fade.active) {
      out[j] = fade.gain * out[j] + (1.0f - fade.gain) * d;
      fade.gain -= step;
      // Written as a negation so that a gain that is not a number ends the fade too.
      if (!(fade.gain > 0.0f)) {
        fade.active = false;
        fade.gain = 0.0f;
      }
    } else {
      out[j] = d;
    }
  }
}

// With blocks of 480 samples the window holds 1440, and samples 480 to 959 of the filtered window
// go out. The block before them gives the filter real history instead of the start of the buffer.
std::shared_ptr<const ProcessingBlock> RuvodezuEraser::ProcessAudio(uint64_t frame) {
  // Both sinks are pulled for the same frame, and before mFilterMutex is taken, so the beams do
  // not run under that lock.
  const auto mainBlocks = GetProcessingSink(kMainSinkName)->PullSources(frame, false);
  const auto eraserBlocks = GetProcessingSink(kEraserSinkName)->PullSources(frame, false);
  if (mainBlocks.empty()) {
    return nullptr;
  }
  if (!eraserBlocks.empty()) {
    // Receives the eraser block as pulled, before any filtering.
    TapReference(eraserBlocks.front().second);
  }
  const auto mainBlock = ProcessingBlock::As<AudioProcessingBlock>(mainBlocks.front().second);
  // The block is read as one channel of float samples.
  const std::size_t n = mainBlock->GetData()->Size() / sizeof(float);
  const std::size_t window = 3 * n;

  bool update = false;
  {
    std::lock_guard<std::mutex> lock(mFilterMutex);
    update = mFiltersNeedUpdate && !mEraserBeamformers.empty();
    // A pending update also sizes the ring of a newly added beam, which starts empty. Where the
    // size already fits, the resize keeps the samples.
    if (mHistories->main.size() != window || mFiltersNeedUpdate) {
      ResizeRing(mHistories->main, window);
      for (auto& [index, ring] : mHistories->eraser) {
        ResizeRing(ring, window);
      }
    }
  }
  // The lock above has been released, because UpdateFilters takes the same mutex itself.
  if (update) {
    // Cleared before the calculation, so that a request made while it runs is not lost.
    mFiltersNeedUpdate = false;
    try {
      UpdateFilters();
    } catch (...) {
      // Set again so that the next pull repeats the attempt; the exception goes on to whoever
      // pulled.
      mFiltersNeedUpdate = true;
      throw;
    }
  }

  // Held to the end, so filters, histories and fade belong together for the whole block.
  std::lock_guard<std::mutex> lock(mFilterMutex);
  const std::vector<float> mainWindow =
      AppendAndCopy(mHistories->main, static_cast<const float*>(mainBlock->GetData()->Data()), n);
  // Without a main filter yet the main beam passes unfiltered.
  const std::vector<float> y = mMainFilter.empty() ? mainWindow : ZqDsp::FilterFIR(mainWindow, mMainFilter);
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(n * sizeof(float)));
  float* out = static_cast<float*>(data->Data());
  std::copy(y.begin() + static_cast<std::ptrdiff_t>(n), y.begin() + static_cast<std::ptrdiff_t>(2 * n), out);

  // An empty block would make the fade step a division by zero.
  if (!eraserBlocks.empty() && n > 0) {
    // The gain falls from 1 to 0 over kFadeBlocks blocks, whatever their length.
    const float step = 1.0f / static_cast<float>(static_cast<int32_t>(n * kFadeBlocks));
    // The eraser signals are averaged: two blocks would each count for one half.
    const float weight = 1.0f / static_cast<float>(eraserBlocks.size());
    for (std::size_t i = 0; i < eraserBlocks.size(); ++i) {
      if (i >= mEraserBeamformers.size()) {
        break;
      }
      const auto filter = mEraserFilters.find(mEraserBeamformers[i]);
      // The fade advances only in CombineWithFade, so it waits here and begins with the first
      // block that is really subtracted.
      if (filter == mEraserFilters.end() || filter->second.empty()) {
        continue;  // no filter for this beam yet: nothing to subtract
      }
      const auto eraserBlock = ProcessingBlock::As<AudioProcessingBlock>(eraserBlocks[i].second);
      // Creates an empty ring if there is none at this position; its capacity then differs from
      // the window and it is sized at once.
      Ring& ring = mHistories->eraser[i];
      if (ring.capacity() != window) {
        ResizeRing(ring, window);
      }
      // Keeps the read inside a shorter eraser block, and a longer one does not push in more
      // samples than the main beam did.
      const std::size_t samples = std::min(n, eraserBlock->GetData()->Size() / sizeof(float));
      const std::vector<float> z = ZqDsp::FilterFIR(
          AppendAndCopy(ring, static_cast<const float*>(eraserBlock->GetData()->Data()), samples), filter->second);
      // The same middle block is taken from both signals. Equal filter lengths keep them aligned,
      // so the subtraction meets the matching samples.
      CombineWithFade(y.data() + n, z.data() + n, weight, step, mFade, out, n);
    }
  }

  // The timestamp moves back by the middle of the main filter: 74 coefficients give 36 samples,
  // which is 0.75 ms at 48000 Hz. An empty filter adds no delay.
  const int64_t delaySamples = mMainFilter.empty() ? 0 : static_cast<int64_t>((mMainFilter.size() - 1) / 2);
  const ZqTimeInterval period = ProcessingDelay::CalculateSampleDelay(GetAudioEndpoint()->GetSampleRate());
  return std::make_shared<const AudioProcessingBlock>(
      mainBlock->GetTimestamp() - period * static_cast<double>(delaySamples), mainBlock->GetStreamEvent(), data,
      AudioProcessingBlock::kAudioDataTypeFloat, mainBlock->GetSampleRate(), 1, 0);
}
