#pragma once

#include <core/classifier/VoiceActivityDetector.h>
#include <core/classifier/ZqClassifier.h>

#include <functional>
#include <memory>
#include <string>

// The voice activity classifier until the classifier runtime is there: a VoiceActivityDetector
// over blocks of samplesPerBlock samples (the handed samples are gathered into such blocks),
// reporting one probability, that of speech.
//
// Synchronous, it classifies and fires on the caller's thread (callers on several threads take
// turns). Otherwise Classify copies the
// samples into a queue; the thread "ZqClTen:PreProcessing" band-filters them and the thread
// "ZqClTen:Classifier" decides and fires the result signal. Errors of the slots there go to the
// error callback (logged when it is empty). At most kMaxQueuedBlocks handed blocks wait; beyond
// that the oldest is dropped. Destruction stops both threads and drops what still waits.
class EnergyVoiceActivityClassifier : public ZqClassifier {
 public:
  static constexpr const char* kPreProcessingThreadName = "ZqClTen:PreProcessing";
  static constexpr const char* kClassifierThreadName = "ZqClTen:Classifier";
  static constexpr unsigned long kMaxQueuedBlocks = 256;
  // Told the text of an error raised on one of the classifier's threads.
  using ErrorCallback = std::function<void(const std::string&)>;

  // samplesPerBlock and sampleRateHz must be above 0.
  EnergyVoiceActivityClassifier(unsigned long samplesPerBlock, double sampleRateHz, bool synchronous,
                                ErrorCallback onError = {});
  ~EnergyVoiceActivityClassifier() override;

  void Classify(ZqTimestamp timestamp, std::span<const float> samples) override;
  ZqSignal<ResultSignature>& GetResultSignal() override { return mResultSignal; }

 private:
  struct State;
  ZqSignal<ResultSignature> mResultSignal;
  std::unique_ptr<State> mState;
};
