#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen1.h>

#include "ZqNetArrayAudioStreamSetup.h"

struct ZqNetArrayAudioStreamGen1_Impl : ZqNetArrayAudioStreamState {
  using ZqNetArrayAudioStreamState::ZqNetArrayAudioStreamState;
};

ZqNetArrayAudioStreamGen1::ZqNetArrayAudioStreamGen1(std::string address, std::string sourceAddress,
                                                     const ArrayDescription::AudioNetworkProtocol& protocol,
                                                     double sampleRate)
    : ZqNetArrayAudioStreamGen1(std::move(address), std::move(sourceAddress), protocol, sampleRate, {}) {}

ZqNetArrayAudioStreamGen1::ZqNetArrayAudioStreamGen1(std::string address, std::string sourceAddress,
                                                     const ArrayDescription::AudioNetworkProtocol& protocol,
                                                     double sampleRate, ZqNetArrayAudioSocketFactory factory)
    : mImpl(std::make_shared<ZqNetArrayAudioStreamGen1_Impl>(std::move(address), std::move(sourceAddress), protocol,
                                                             sampleRate, std::move(factory))) {}

ZqNetArrayAudioStreamGen1::~ZqNetArrayAudioStreamGen1() = default;

BlockSourceFormat::FormatType ZqNetArrayAudioStreamGen1::GetAudioFormat() const {
  return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
}

double ZqNetArrayAudioStreamGen1::GetSampleRate() const { return mImpl->sampleRateHz; }

void ZqNetArrayAudioStreamGen1::SetupStream(AudioBlockParameters parameters) {
  mImpl->Setup(parameters, "255.255.255.0");
}

void ZqNetArrayAudioStreamGen1::TeardownStream() { mImpl->CancelSocket(); }

bool ZqNetArrayAudioStreamGen1::ReadNextAudioBlock() {
  auto block = mImpl->AssembleLogged();
  if (!block) return false;
  PublishAudioBlock(block->time, block->data);
  return true;
}
