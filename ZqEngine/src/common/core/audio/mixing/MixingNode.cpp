/*
 * Sums the float blocks pulled from a sink's sources into one new block, and ramps sources in or
 * out as they are connected or removed. ConnectedSourcesUpdated compares source counts and starts
 * a ramp; PullData then applies it sample by sample while mixing, and drops it once it ends. Ramps
 * and counts are guarded by mFadeMutex, which is locked again by methods called while it is held,
 * so it has to be a recursive mutex. A derived node can pass in its own sources and sinks and call
 * PullData for each sink.
 */
#include <core/audio/mixing/MixingNode.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cmath>

MixingNode::MixingNode(bool parallelPull, bool fadeOnConnect, std::vector<std::pair<std::string, PullFunction>> sources,
                       std::vector<std::pair<std::string, bool>> sinks)
    : ZqProcessingNode(kNodeName, sources.empty() ? MakeSources(this) : std::move(sources),
                       sinks.empty() ? GetSinkVector() : std::move(sinks)),
      mParallelPull(parallelPull),
      mFadeOnConnect(fadeOnConnect) {
  mSinkSourceCounts[kMonoSink] = 0;
}

MixingNode::~MixingNode() = default;

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> MixingNode::MakeSources(MixingNode* node) {
  return {{kMonoSource, [node](unsigned long long frame) { return node->PullData(frame, kMonoSink); }}};
}

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> MixingNode::GetSourceVector() {
  return MakeSources(this);
}

std::vector<std::pair<std::string, bool>> MixingNode::GetSinkVector() { return {{kMonoSink, true}}; }

// Needed for sinks other than the mono one before their first count update: with fading on,
// ConnectedSourcesUpdated looks the sink up with at(), which throws for an unknown name.
void MixingNode::AddSinkCount(const std::string& sinkIdentifier) {
  std::lock_guard lock(mFadeMutex);
  mSinkSourceCounts[sinkIdentifier] = 0;
}

void MixingNode::ConnectedSourcesUpdated(const std::string& sinkIdentifier, const std::string& sourceIdentifier,
                                         long long numberOfConnectedSources) {
  std::lock_guard lock(mFadeMutex);
  if (mFadeOnConnect) {
    const long long previous = mSinkSourceCounts.at(sinkIdentifier);
    // Only the direction of the change counts: 2 to 1 fades the source out, 1 to 2 fades it in,
    // and an equal count leaves the fades alone.
    if (numberOfConnectedSources < previous) {
      FadeOutSource(sourceIdentifier);
    } else if (numberOfConnectedSources > previous) {
      FadeInSource(sourceIdentifier);
    }
  }
  mSinkSourceCounts[sinkIdentifier] = numberOfConnectedSources;
}

void MixingNode::FadeOutSource(const std::string& source) {
  std::lock_guard lock(mFadeMutex);
  auto running = mSourceFades.find(source);
  // A fade already under way hands over its gain, so a source removed when its fade-in has reached
  // 0.4 falls from 0.4 instead of jumping to 1 first.
  const float gain = running != mSourceFades.end() ? running->second.gain : 1.0f;
  mSourceFades[source] = SourceFade{-mFadeStep, gain};
}

void MixingNode::FadeInSource(const std::string& source) {
  // Sources wired before the first pull play at full level at once.
  if (!mPulledOnce.load()) {
    return;
  }
  std::lock_guard lock(mFadeMutex);
  auto running = mSourceFades.find(source);
  const float gain = running != mSourceFades.end() ? running->second.gain : 0.0f;
  mSourceFades[source] = SourceFade{mFadeStep, gain};
}

bool MixingNode::GetSourceFade(const std::string& source, SourceFade& fade) const {
  std::lock_guard lock(mFadeMutex);
  auto running = mSourceFades.find(source);
  if (running == mSourceFades.end()) {
    return false;
  }
  fade = running->second;
  return true;
}

std::shared_ptr<ZqDataBlock> MixingNode::FadeAudio(const std::string& source, std::shared_ptr<ZqDataBlock> data) {
  std::lock_guard lock(mFadeMutex);
  auto entry = mSourceFades.find(source);
  if (entry == mSourceFades.end()) {
    return data;
  }
  SourceFade& fade = entry->second;
  float gain = fade.gain;
  if (data) {
    float* samples = static_cast<float*>(data->Data());
    const uint64_t count = data->SizeAs<float>();
    for (uint64_t i = 0; i < count; ++i) {
      // The gain is applied before it steps. Starting at 0 with a step of 0.25, four samples are
      // scaled by 0, 0.25, 0.5 and 0.75; the gain then stands at 1 and the entry is erased below.
      // The samples are changed in place, so the caller must own the block.
      samples[i] *= gain;
      gain = std::clamp(gain + fade.step, 0.0f, 1.0f);
    }
  }
  // Also ends a fade whose gain is not a number.
  if (gain > 0.0f && gain < 1.0f) {
    // Kept for the source's next block, so that a ramp longer than one block runs on without a
    // step at the border.
    fade.gain = gain;
  } else {
    mSourceFades.erase(entry);
  }
  return data;
}

std::shared_ptr<const ProcessingBlock> MixingNode::PullData(unsigned long long frame,
                                                            const std::string& sinkIdentifier) {
  // Set before the pull, so that a source connected from here on starts its fade at 0 instead of
  // at full level.
  mPulledOnce = true;
  const ZqProcessingSink::PulledVector pulled = GetProcessingSink(sinkIdentifier)->PullSources(frame, mParallelPull);

  // The mix is as long as the longest block, so that no block is cut or written past the mix.
  uint64_t mixBytes = 0;
  bool anyData = false;
  for (const auto& [source, block] : pulled) {
    if (block && block->GetData()) {
      anyData = true;
      mixBytes = std::max(mixBytes, block->GetData()->Size());
    }
  }
  if (!anyData) {
    return nullptr;
  }
  // Rounded down to whole floats: 1026 bytes become 1024. The zeroing that follows is required
  // because Axpy adds to what the mix already holds.
  auto mix = ZqHeapDataBlock::Create(static_cast<unsigned long>(mixBytes / sizeof(float) * sizeof(float)));
  mix->Zero();
  float* mixed = static_cast<float*>(mix->Data());

  ZqTimestamp timestamp = ZqTimestamp::DistantPast();
  StreamEvent event{StreamEvent::Continuing};
  double sampleRate = 0.0;
  for (const auto& [weakSource, block] : pulled) {
    const std::shared_ptr<ZqProcessingSource> source = weakSource.lock();
    if (!source || !block || !block->GetData()) {
      continue;
    }
    const std::string identifier = source->GetSourceIdentifier();
    // The last source that contributes data decides the timestamp, event and sample rate of the
    // whole mix.
    timestamp = block->GetTimestamp();
    event = block->GetStreamEvent();
    sampleRate = ProcessingBlock::As<AudioProcessingBlock>(block)->GetSampleRate();

    std::shared_ptr<const ZqDataBlock> data = block->GetData();
    {
      // Held across the lookup and the fade, so that no other thread can replace or end the entry
      // in between. Sources without a fade are mixed straight from the shared block, with no copy.
      std::lock_guard lock(mFadeMutex);
      if (mSourceFades.count(identifier) != 0) {
        // The pulled block is shared and read-only: fade a copy of its samples.
        data = FadeAudio(identifier, ZqHeapDataBlock::Copy(data));
      }
    }
    Axpy<float>(1.0f, static_cast<const float*>(data->Data()), mixed, static_cast<int>(data->SizeAs<float>()), 1);
  }

  std::shared_ptr<ProcessingBlock> result = std::make_shared<AudioProcessingBlock>(
      timestamp, event, mix, AudioProcessingBlock::kAudioDataTypeFloat, sampleRate, 1, 0);
  // A mix for another sink leaves without effects; a derived node can run its own on the result.
  if (sinkIdentifier == kMonoSink) {
    int sampleCount = static_cast<int>(mix->SizeAs<float>());
    result = mMonoEffects.ProcessEffects(result, sampleCount);
  }
  return result;
}
