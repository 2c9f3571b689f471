#include <core/classifier/EnergyVoiceActivityClassifier.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThisThread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

struct EnergyVoiceActivityClassifier::State {
  State(EnergyVoiceActivityClassifier& owner, unsigned long samplesPerBlock, double sampleRateHz, ErrorCallback onError)
      : signal(owner.GetResultSignal()),
        samplesPerBlock(samplesPerBlock),
        sampleRateHz(sampleRateHz),
        onError(std::move(onError)),
        detector(sampleRateHz) {
    gathered.reserve(samplesPerBlock);
  }

  // Collects samples into blocks of samplesPerBlock and hands each full one on.
  template <typename OnBlock>
  void Gather(ZqTimestamp timestamp, std::span<const float> samples, OnBlock&& onBlock) {
    size_t offset = 0;
    while (offset < samples.size()) {
      if (gathered.empty()) {
        gatheredStart = timestamp + static_cast<double>(offset) / sampleRateHz;
      }
      const size_t take = std::min(samples.size() - offset, samplesPerBlock - gathered.size());
      gathered.insert(gathered.end(), samples.begin() + static_cast<std::ptrdiff_t>(offset),
                      samples.begin() + static_cast<std::ptrdiff_t>(offset + take));
      offset += take;
      if (gathered.size() == samplesPerBlock) {
        // Emptied even when the slot throws, so that the next call starts a new block.
        struct ClearOnExit {
          std::vector<float>& samples;
          ~ClearOnExit() { samples.clear(); }
        } clear{gathered};
        onBlock(gatheredStart, std::span<const float>(gathered));
      }
    }
  }

  void Report(const ZqClassifier::Classification& classification) {
    // The thread boundary: an error of a slot is reported, the thread goes on.
    try {
      signal(classification);
    } catch (const std::exception& error) {
      ReportError(error.what());
    } catch (...) {
      ReportError("unknown error");
    }
  }

  void ReportError(const std::string& text) {
    if (onError) {
      try {
        onError(text);
        return;
      } catch (...) {
      }
    }
    ZqPrintError("Voice activity classification failed: %s", text.c_str());
  }

  void PreProcess() {
    ZqThisThread::SetName(kPreProcessingThreadName);
    std::unique_lock lock(mutex);
    while (true) {
      handedChanged.wait(lock, [&] { return stopping || !handed.empty(); });
      if (stopping) {
        return;
      }
      auto [timestamp, samples] = std::move(handed.front());
      handed.pop_front();
      lock.unlock();
      std::vector<std::pair<ZqTimestamp, VoiceActivityDetector::Features>> done;
      Gather(timestamp, samples, [&](ZqTimestamp start, std::span<const float> block) {
        done.emplace_back(start, detector.Measure(block));
      });
      lock.lock();
      for (auto& entry : done) {
        measured.push_back(entry);
      }
      if (!done.empty()) {
        measuredChanged.notify_one();
      }
    }
  }

  void Decide() {
    ZqThisThread::SetName(kClassifierThreadName);
    std::unique_lock lock(mutex);
    while (true) {
      measuredChanged.wait(lock, [&] { return stopping || !measured.empty(); });
      if (stopping) {
        return;
      }
      const auto [timestamp, features] = measured.front();
      measured.pop_front();
      lock.unlock();
      Report(ZqClassifier::Classification{timestamp, {detector.Decide(features)}});
      lock.lock();
    }
  }

  ZqSignal<ZqClassifier::ResultSignature>& signal;
  const size_t samplesPerBlock;
  const double sampleRateHz;
  const ErrorCallback onError;
  // Measure runs on the pre-processing thread (or the caller's), Decide on the classifier thread
  // (or the caller's): the detector keeps their states apart.
  VoiceActivityDetector detector;
  std::vector<float> gathered;
  ZqTimestamp gatheredStart;
  // Serialises synchronous callers of Classify, which gather and classify on their own threads.
  std::mutex synchronousMutex;

  std::mutex mutex;
  std::condition_variable handedChanged;
  std::condition_variable measuredChanged;
  bool stopping = false;                                                         // guarded by mutex
  std::deque<std::pair<ZqTimestamp, std::vector<float>>> handed;                 // guarded by mutex
  std::deque<std::pair<ZqTimestamp, VoiceActivityDetector::Features>> measured;  // guarded by mutex
  std::thread preProcessing;
  std::thread classifier;
};

EnergyVoiceActivityClassifier::EnergyVoiceActivityClassifier(unsigned long samplesPerBlock, double sampleRateHz,
                                                             bool synchronous, ErrorCallback onError) {
  if (samplesPerBlock == 0 || !(sampleRateHz > 0.0)) {
    throw std::invalid_argument(
        "EnergyVoiceActivityClassifier::EnergyVoiceActivityClassifier(unsigned long, double, bool, "
        "EnergyVoiceActivityClassifier::ErrorCallback): samplesPerBlock and sampleRateHz must be > 0");
  }
  mState = std::make_unique<State>(*this, samplesPerBlock, sampleRateHz, std::move(onError));
  if (!synchronous) {
    mState->preProcessing = std::thread([state = mState.get()] { state->PreProcess(); });
    mState->classifier = std::thread([state = mState.get()] { state->Decide(); });
  }
}

EnergyVoiceActivityClassifier::~EnergyVoiceActivityClassifier() {
  {
    std::lock_guard lock(mState->mutex);
    mState->stopping = true;
  }
  mState->handedChanged.notify_all();
  mState->measuredChanged.notify_all();
  if (mState->preProcessing.joinable()) {
    mState->preProcessing.join();
  }
  if (mState->classifier.joinable()) {
    mState->classifier.join();
  }
}

void EnergyVoiceActivityClassifier::Classify(ZqTimestamp timestamp, std::span<const float> samples) {
  State& state = *mState;
  if (!state.preProcessing.joinable()) {
    std::lock_guard lock(state.synchronousMutex);
    state.Gather(timestamp, samples, [&](ZqTimestamp start, std::span<const float> block) {
      state.signal(Classification{start, {state.detector.Process(block)}});
    });
    return;
  }
  if (samples.empty()) {
    return;
  }
  std::vector<float> copy(samples.begin(), samples.end());
  {
    std::lock_guard lock(state.mutex);
    if (state.handed.size() >= kMaxQueuedBlocks) {
      state.handed.pop_front();
    }
    state.handed.emplace_back(timestamp, std::move(copy));
  }
  state.handedChanged.notify_one();
}
