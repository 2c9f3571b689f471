#include <core/listening/graph/StereoMicrophone.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/listening/graph/OmniMicrophoneNode.h>
#include <core/listening/graph/UpsamplingChain.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {

std::runtime_error SetupError(const std::string& reason) {
  return std::runtime_error(std::string(StereoMicrophone::kSetupSignature) + ": " + reason);
}

}  // namespace

StereoMicrophone::StereoMicrophone(AudioEndpoint* endpoint, SpatialController* controller)
    : ZqProcessingBeam(kNodeName, GetSourceVector(), GetSinkVector(), endpoint, controller, 1, nullptr) {}

StereoMicrophone::~StereoMicrophone() = default;

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> StereoMicrophone::GetSourceVector() {
  return {{kLeftSourceName, [this](unsigned long long frame) { return PullData(frame, true); }},
          {kRightSourceName, [this](unsigned long long frame) { return PullData(frame, false); }}};
}

std::vector<std::pair<std::string, bool>> StereoMicrophone::GetSinkVector() {
  return {{kLeftSinkName, false}, {kRightSinkName, false}};
}

StereoMicrophone::ListeningStream StereoMicrophone::FindListeningStream(const StreamGroupSource& source) {
  const auto groups = source.GetInputStreamGroups();
  if (groups.empty()) {
    throw std::runtime_error("No isgs");
  }
  const auto& group = groups.front();
  if (const auto stream = group->GetFirstBlockInputStreamOfType("ArrayAudio")) {
    const auto array = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
    if (!array) {
      throw SetupError("Array audio stream outside an array input stream group");
    }
    const auto configuration = array->GetArrayConfiguration();
    if (!configuration) {
      throw SetupError("Array has no configuration");
    }
    return {stream->GetStreamIdentifier(), configuration->GetArraySampleRate()};
  }
  if (const auto stream = group->GetFirstBlockInputStreamOfType("Audio")) {
    return {stream->GetStreamIdentifier(), stream->GetBlockInputStreamAttributes().Get("SampleRate").GetDouble()};
  }
  throw SetupError("No audio stream in the input stream group");
}

void StereoMicrophone::SetupBeamGraph() {
  mLeft = Side{std::make_shared<OmniMicrophoneNode>(0), nullptr};
  mRight = Side{std::make_shared<OmniMicrophoneNode>(1), nullptr};
  try {
    const auto& source = GetSyncedSource().source;
    const ListeningStream stream = FindListeningStream(*source);

    // The rate check comes before the buffer is taken, so that a beam that cannot play the
    // stream subscribes nothing.
    const double endpointRate = GetAudioEndpoint()->GetSampleRate();
    if (endpointRate != stream.sampleRateHz) {
      const int factor = static_cast<int>(endpointRate / stream.sampleRateHz);
      // The sections exist for whole factors only; a truncated ratio would play at a wrong rate.
      if (factor >= 1 && endpointRate != stream.sampleRateHz * factor) {
        std::ostringstream reason;
        reason << "Endpoint rate " << endpointRate << " is not a whole multiple of stream rate " << stream.sampleRateHz;
        throw SetupError(reason.str());
      }
      mLeft.upsampling = std::make_shared<UpsamplingChain>(factor);
      mRight.upsampling = std::make_shared<UpsamplingChain>(factor);
    }

    const auto synchronizer = GetSyncedSource().synchronizer.lock();
    if (!synchronizer) {
      throw SetupError("Synchronizer object is not good.");
    }
    mBeamformerBuffer = synchronizer->GetBeamformerBuffer(source->GetUniqueIdentifier(), stream.stream);
    const auto bufferSource = mBeamformerBuffer->GetProcessingSource("");

    const std::pair<std::shared_ptr<ZqProcessingSink>, std::shared_ptr<ZqProcessingSource>> wiring[] = {
        {GetProcessingSink(kLeftSinkName), mLeft.node->GetProcessingSource("")},
        {GetProcessingSink(kRightSinkName), mRight.node->GetProcessingSource("")},
        {mLeft.node->GetProcessingSink(""), bufferSource},
        {mRight.node->GetProcessingSink(""), bufferSource},
    };
    for (const auto& [sink, upstream] : wiring) {
      sink->ConnectToSource(upstream);
      mConnections.emplace_back(sink, upstream);
    }
  } catch (...) {
    Unwire();
    mLeft.upsampling = mRight.upsampling = nullptr;
    throw;
  }
}

void StereoMicrophone::Unwire() {
  while (!mConnections.empty()) {
    const auto [sink, upstream] = mConnections.back();
    mConnections.pop_back();
    sink->DisconnectFromSource(upstream);
  }
}

void StereoMicrophone::TerminateBeamGraph() {
  Unwire();
  mLeft = Side{};
  mRight = Side{};
}

std::shared_ptr<const ProcessingBlock> StereoMicrophone::PullData(unsigned long long frame, bool left) {
  const Side& side = left ? mLeft : mRight;
  if (!side.node) {
    return nullptr;
  }
  const auto block = side.node->GetProcessingSource("")->PullData(frame);
  if (!block) {
    return nullptr;
  }
  // The node's block may be shared with other pullers; the effects work in place on a copy.
  std::shared_ptr<ProcessingBlock> copy = ProcessingBlock::As<AudioProcessingBlock>(block)->DeepCopy();
  if (!side.upsampling) {
    return copy;
  }
  return side.upsampling->Process(std::move(copy));
}

int StereoMicrophone::GetUpsamplingFactor() const { return mLeft.upsampling ? mLeft.upsampling->GetFactor() : 1; }

std::size_t StereoMicrophone::GetFilterSectionCount() const {
  return mLeft.upsampling ? mLeft.upsampling->GetFilterSectionCount() : 0;
}

void StereoMicrophone::SetSoundSpeed(double /*speedMetresPerSecond*/) {}

ZqScopedConnection StereoMicrophone::ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const {
  if (!IsGraphUp()) {
    throw std::runtime_error(std::string(kConnectSignature) + " The beamformerGraph is not setup");
  }
  return ZqScopedConnection(ZqConnection(mConfigurationChanged.connect(std::move(callback))));
}

std::shared_ptr<const BeamformingConfiguration> StereoMicrophone::GetCurrentBeamformingConfiguration() const {
  return nullptr;
}

void StereoMicrophone::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> /*configuration*/) {
  throw std::runtime_error(std::string(kSetConfigurationSignature) + ": Operation is not supported.");
}
