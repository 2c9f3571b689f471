#pragma once

#include <core/audio/effects/MuteEffect.h>
#include <core/audio/speech/ClassifierEffect.h>
#include <core/classifier/ZqClassifier.h>
#include <core/classifier/ZqClassifierConfigName.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CombiningBeamBlocksTapNode;
class ProcessingBlock;

// Silences both channels of the listening path while somebody speaks. Each source pulls its
// sink, hands on a private copy of the block passed through that channel's mute effect (the
// upstream block is never written to). The combined blocks of the tap node go to the voice
// activity classifier, except those marked as lost data: their missing samples are silence put in
// for what never arrived, and dropouts at a few a second swing like syllables, so that a steady
// tone from an array or recording that lost blocks would be muted as speech. A result with a
// probability of speech above 0.4 requests muting on both effects, one of 0.4 or less withdraws
// it, and every switch fires the status signal.
//
// Threads: the audio thread pulls the sources; the tap node's pulling threads deliver combined
// blocks and so call Classify; the classifier's own thread delivers results, switches the mute
// requests and fires the status signal. The requests and the state are atomic flags, so a pull
// never waits for a classification. The node is torn down while nobody pulls and no tapped beam
// computes (the graph's exclusive lock).
class SpeechMutingNode : public ZqProcessingNode {
 public:
  static constexpr const char* kNodeName = "SpeechMutingNode";
  static constexpr const char* kSourceLeft = "Muting node source left";
  static constexpr const char* kSourceRight = "Muting node source right";
  static constexpr const char* kSinkLeft = "Muting node sink left";
  static constexpr const char* kSinkRight = "Muting node sink right";
  static constexpr const char* kNoClassifier = "Failed to create voice activity detection classifier";
  static constexpr const char* kIsSpeechSignature =
      "bool (anonymous namespace)::IsSpeech(const ZqClassifier::Classification &)";
  static constexpr const char* kUnsupportedProbabilities =
      ": Unsupported number of probabilities returned from speech classificator model";
  // Blocks of the classifier, and their rate.
  static constexpr unsigned long kClassifierSamplesPerBlock = 256;
  static constexpr double kClassifierSampleRateHz = 44100.0;
  // A probability of speech above this mutes.
  static constexpr double kSpeechThreshold = 0.4;
  // The event of a block with lost data (a beamformer buffer's window with an empty period).
  static constexpr int32_t kLostDataEvent = 7;

  // Makes the factory of a configuration (name, samples per block, rate, synchronous flag).
  using FactoryMaker =
      std::function<std::unique_ptr<ZqClassifierFactory>(const ZqClassifierConfigName&, size_t, double, bool)>;

  // Replaces the classifier factories of nodes made during its lifetime (tests); the factory of
  // factories returns afterwards. One at a time.
  class ScopedFactoryOverride {
   public:
    explicit ScopedFactoryOverride(FactoryMaker maker);
    ~ScopedFactoryOverride();
    ScopedFactoryOverride(const ScopedFactoryOverride&) = delete;
    ScopedFactoryOverride& operator=(const ScopedFactoryOverride&) = delete;
  };

  // Creates the classifier of the built-in "Voice Activity Detection" configuration (threaded)
  // and connects to the tap node's combined blocks. When that configuration cannot be loaded
  // (its resources are missing, say), the failure is logged and the energy-based voice activity
  // classifier stands in. Throws std::runtime_error kNoClassifier when the factory creates no
  // classifier, and the factory's failures to create one. tapNode must not be null.
  // A synchronous classifier judges each block before the next is processed: offline runs, which
  // go faster than real time, then mute the same stretches on every run. The loaded
  // configuration is kept for the process and serves the next nodes (any thread) while its
  // stored files stay as they were (BuiltInClassifierConfig::StoredBytes): the beams of a sweep
  // load it once. A failed load is not kept.
  explicit SpeechMutingNode(std::shared_ptr<CombiningBeamBlocksTapNode> tapNode, bool synchronousClassifier = false);
  ~SpeechMutingNode() override;

  std::vector<std::pair<std::string, PullFunction>> GetSourceVector();
  std::vector<std::pair<std::string, bool>> GetSinkVector() const;

  // The slot runs on the thread that switches: true when muting starts, false when it ends.
  ZqConnection ConnectToSpeechMuteStatusChanged(std::function<void(bool)> slot);

  // Switch muting by hand; both request, fire and set the state even when it does not change.
  void EnableMuting();
  void DisableMuting();

  // The block of the frame from the named sink, as a private copy through the left mute effect
  // for kSinkLeft and the right one for any other identifier; empty when the sink delivers
  // nothing. Throws the cast error for a block that is not an audio block.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame, const std::string& sinkIdentifier);
  // The first pulled block of the named sink's sources (pulled in turn), or an empty pointer.
  std::shared_ptr<const ProcessingBlock> PullProcessingBlockFromSink(unsigned long long frame,
                                                                     const std::string& sinkIdentifier);

  // Hands the samples of a non-empty block to the classifier, unless its event is kLostDataEvent;
  // the block is not changed or kept.
  void OnCombinedBlockReceived(std::shared_ptr<ProcessingBlock> block);
  // Switches muting by the result. Throws std::runtime_error kIsSpeechSignature followed by
  // kUnsupportedProbabilities for a result without exactly one probability; the state stays.
  void OnSpeechClassificationReceived(const ZqClassifier::Classification& classification);

  bool IsMuted() const { return mMuted; }
  const MuteEffect& GetLeftMuteEffect() const { return mLeftMuteEffect; }
  const MuteEffect& GetRightMuteEffect() const { return mRightMuteEffect; }

 private:
  static std::vector<std::pair<std::string, PullFunction>> MakeSources(SpeechMutingNode* node);
  static std::unique_ptr<ZqClassifier> CreateClassifier(bool synchronous);

  ZqSignal<void(bool)> mSpeechMuteStatusChanged;
  std::atomic<bool> mMuted{false};
  MuteEffect mLeftMuteEffect{true};
  MuteEffect mRightMuteEffect{true};
  ClassifierEffect mClassifierEffect;
  ZqConnection mCombinedBlockConnection;
  std::shared_ptr<CombiningBeamBlocksTapNode> mTapNode;
};
