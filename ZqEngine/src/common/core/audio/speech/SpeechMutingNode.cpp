#include <core/audio/speech/SpeechMutingNode.h>

#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/classifier/EnergyVoiceActivityClassifier.h>
#include <core/classifierconfig/ZqClassifierFactoryFactory.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

bool IsSpeech(const ZqClassifier::Classification& classification) {
  if (classification.scores.size() != 1) {
    throw std::runtime_error(std::string(SpeechMutingNode::kIsSpeechSignature) +
                             SpeechMutingNode::kUnsupportedProbabilities);
  }
  return classification.scores.front() > SpeechMutingNode::kSpeechThreshold;
}

std::mutex gOverrideMutex;
std::optional<SpeechMutingNode::FactoryMaker> gOverride;

// The factory of the built-in configuration last loaded for a node, with what it was loaded
// from, so that the nodes of many beams (a sweep's) load it once. Never destroyed: nodes may be
// made on threads that outlive static objects.
struct LoadedFactory {
  std::mutex mutex;
  std::string key;
  std::shared_ptr<const ZqClassifierFactory> factory;
};

LoadedFactory& Loaded() {
  static LoadedFactory& loaded = *new LoadedFactory();
  return loaded;
}

std::shared_ptr<const ZqClassifierFactory> MakeFactory(const ZqClassifierConfigName& name, size_t samples, double rate,
                                                       bool synchronous) {
  {
    std::lock_guard lock(gOverrideMutex);
    if (gOverride) return (*gOverride)(name, samples, rate, synchronous);
  }
  const ZqClassifierFactoryFactory factories;
  const auto* builtIn = std::get_if<TensorflowLiteConfig>(&name.AsVariant());
  if (!builtIn) return factories.Create(name, samples, rate, synchronous);
  std::string key(reinterpret_cast<const char*>(&rate), sizeof rate);
  key += std::to_string(samples) + (synchronous ? "s" : "t") + name.Name() + '\0' +
         factories.GetBuiltInStore().StoredBytes(*builtIn);
  LoadedFactory& loaded = Loaded();
  // Held while loading, so that nodes made at the same time load the configuration once.
  std::lock_guard lock(loaded.mutex);
  if (!loaded.factory || loaded.key != key) {
    loaded.factory = factories.Create(name, samples, rate, synchronous);
    loaded.key = std::move(key);
  }
  return loaded.factory;
}

}  // namespace

SpeechMutingNode::ScopedFactoryOverride::ScopedFactoryOverride(FactoryMaker maker) {
  std::lock_guard lock(gOverrideMutex);
  gOverride = std::move(maker);
}

SpeechMutingNode::ScopedFactoryOverride::~ScopedFactoryOverride() {
  std::lock_guard lock(gOverrideMutex);
  gOverride.reset();
}

SpeechMutingNode::SpeechMutingNode(std::shared_ptr<CombiningBeamBlocksTapNode> tapNode, bool synchronousClassifier)
    : ZqProcessingNode(kNodeName, MakeSources(this), GetSinkVector()),
      mClassifierEffect(CreateClassifier(synchronousClassifier)),
      mTapNode(std::move(tapNode)) {
  if (!mTapNode) {
    throw std::invalid_argument(
        "SpeechMutingNode::SpeechMutingNode(std::shared_ptr<CombiningBeamBlocksTapNode>): tapNode must not be null");
  }
  mCombinedBlockConnection = mTapNode->ConnectToCombinedBlock(
      [this](std::shared_ptr<ProcessingBlock> block) { OnCombinedBlockReceived(block); });
  // Not kept: the signal lives and dies with the classifier, which this node owns.
  mClassifierEffect.GetClassifier().GetResultSignal().connect(
      [this](const ZqClassifier::Classification& classification) { OnSpeechClassificationReceived(classification); });
}

SpeechMutingNode::~SpeechMutingNode() {
  if (mCombinedBlockConnection.Connected()) {
    mCombinedBlockConnection.Disconnect();
  }
}

std::unique_ptr<ZqClassifier> SpeechMutingNode::CreateClassifier(bool synchronous) {
  const ZqClassifierConfigName name{TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{})};
  std::shared_ptr<const ZqClassifierFactory> factory;
  try {
    factory = MakeFactory(name, kClassifierSamplesPerBlock, kClassifierSampleRateHz, synchronous);
  } catch (const std::exception& e) {
    ZqPrintWarning(
        "SpeechMutingNode: the voice activity configuration did not load (%s); muting on the energy "
        "voice activity classifier",
        e.what());
    return std::make_unique<EnergyVoiceActivityClassifier>(kClassifierSamplesPerBlock, kClassifierSampleRateHz,
                                                           synchronous);
  }
  std::unique_ptr<ZqClassifier> classifier = factory ? factory->CreateClassifier({}, {}) : nullptr;
  if (!classifier) {
    throw std::runtime_error(kNoClassifier);
  }
  return classifier;
}

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> SpeechMutingNode::MakeSources(
    SpeechMutingNode* node) {
  return {{kSourceLeft, [node](unsigned long long frame) { return node->PullData(frame, kSinkLeft); }},
          {kSourceRight, [node](unsigned long long frame) { return node->PullData(frame, kSinkRight); }}};
}

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> SpeechMutingNode::GetSourceVector() {
  return MakeSources(this);
}

std::vector<std::pair<std::string, bool>> SpeechMutingNode::GetSinkVector() const {
  return {{kSinkLeft, false}, {kSinkRight, false}};
}

ZqConnection SpeechMutingNode::ConnectToSpeechMuteStatusChanged(std::function<void(bool)> slot) {
  return mSpeechMuteStatusChanged.connect(std::move(slot));
}

void SpeechMutingNode::EnableMuting() {
  mLeftMuteEffect.SetMuteRequested(true);
  mRightMuteEffect.SetMuteRequested(true);
  mSpeechMuteStatusChanged(true);
  mMuted = true;
}

void SpeechMutingNode::DisableMuting() {
  mLeftMuteEffect.SetMuteRequested(false);
  mRightMuteEffect.SetMuteRequested(false);
  mSpeechMuteStatusChanged(false);
  mMuted = false;
}

void SpeechMutingNode::OnCombinedBlockReceived(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return;
  }
  if (block->GetStreamEvent().code == kLostDataEvent) {
    return;
  }
  mClassifierEffect.ProcessAudioData(std::move(block));
}

void SpeechMutingNode::OnSpeechClassificationReceived(const ZqClassifier::Classification& classification) {
  const bool speech = IsSpeech(classification);
  if (speech && !mMuted) {
    EnableMuting();
  } else if (!speech && mMuted) {
    DisableMuting();
  }
}

std::shared_ptr<const ProcessingBlock> SpeechMutingNode::PullProcessingBlockFromSink(
    unsigned long long frame, const std::string& sinkIdentifier) {
  const ZqProcessingSink::PulledVector pulled = GetProcessingSink(sinkIdentifier)->PullSources(frame, false);
  return pulled.empty() ? nullptr : pulled.front().second;
}

std::shared_ptr<const ProcessingBlock> SpeechMutingNode::PullData(unsigned long long frame,
                                                                  const std::string& sinkIdentifier) {
  const std::shared_ptr<const ProcessingBlock> pulled = PullProcessingBlockFromSink(frame, sinkIdentifier);
  if (!pulled) {
    return nullptr;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(pulled);
  auto copy = audio->DeepCopy();
  MuteEffect& effect = sinkIdentifier == kSinkLeft ? mLeftMuteEffect : mRightMuteEffect;
  effect.ProcessAudioData(copy);
  return copy;
}
