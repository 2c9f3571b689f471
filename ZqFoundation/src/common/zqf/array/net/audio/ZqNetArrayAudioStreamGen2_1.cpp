#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_1.h>

#include "ZqNetArrayAudioStreamSetup.h"

struct ZqNetArrayAudioStreamGen2_1_Impl : ZqNetArrayAudioStreamState {
  using ZqNetArrayAudioStreamState::ZqNetArrayAudioStreamState;
};

ZqNetArrayAudioStreamGen2_1::ZqNetArrayAudioStreamGen2_1(std::string address, std::string sourceAddress,
                                                         const ArrayDescription::AudioNetworkProtocol& protocol,
                                                         double sampleRate)
    : ZqNetArrayAudioStreamGen2_1(std::move(address), std::move(sourceAddress), protocol, sampleRate, {}) {}

ZqNetArrayAudioStreamGen2_1::ZqNetArrayAudioStreamGen2_1(std::string address, std::string sourceAddress,
                                                         const ArrayDescription::AudioNetworkProtocol& protocol,
                                                         double sampleRate, ZqNetArrayAudioSocketFactory factory)
    : mImpl(std::make_shared<ZqNetArrayAudioStreamGen2_1_Impl>(std::move(address), std::move(sourceAddress), protocol,
                                                               sampleRate, std::move(factory))) {}

ZqNetArrayAudioStreamGen2_1::~ZqNetArrayAudioStreamGen2_1() = default;

BlockSourceFormat::FormatType ZqNetArrayAudioStreamGen2_1::GetAudioFormat() const {
  return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
}

double ZqNetArrayAudioStreamGen2_1::GetSampleRate() const { return mImpl->sampleRateHz; }

void ZqNetArrayAudioStreamGen2_1::SetupStream(AudioBlockParameters parameters) {
  mImpl->Setup(parameters, "255.255.0.0");
}

void ZqNetArrayAudioStreamGen2_1::TeardownStream() { mImpl->CancelSocket(); }

bool ZqNetArrayAudioStreamGen2_1::ReadNextAudioBlock() {
  auto block = mImpl->AssembleLogged();
  if (!block) return false;
  PublishAudioBlock(block->time, block->data);
  return true;
}
