#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/net/audio/ZqNetArrayAudioBlockAssembler.h>
#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What the three audio streams share: the constructor's values, the socket of the current
// set-up and the assembler, whose state outlives a teardown.
struct ZqNetArrayAudioStreamState {
  ZqNetArrayAudioStreamState(std::string address, std::string sourceAddress,
                             const ArrayDescription::AudioNetworkProtocol& protocol, double sampleRateHz,
                             ZqNetArrayAudioSocketFactory factory);

  // Checks the sample format, makes and configures a new socket (buffer, reuse, time-outs,
  // bind, join on the interface of 10.0.0.0 with `netmask`, time stamps) and keeps the
  // assembler when the shape is unchanged.
  void Setup(ZqArrayAudioStream::AudioBlockParameters parameters, const std::string& netmask);
  void CancelSocket();
  std::shared_ptr<ZqNetArrayAudioSocket> Socket();
  // Assembles one block; a cancellation ends it quietly, other failures with the warning
  // "ReadNextAudioBlock failed: %s". Empty then.
  std::optional<ZqNetArrayAudioBlockAssembler::Block> AssembleLogged();

  const std::string address;
  const std::string sourceAddress;  // the array's own; datagrams of other senders are skipped
  const ArrayDescription::AudioNetworkProtocol protocol;
  const double sampleRateHz;
  const ZqNetArrayAudioSocketFactory factory;
  std::unique_ptr<ZqNetArrayAudioBlockAssembler> assembler;

 private:
  std::mutex mSocketMutex;
  std::shared_ptr<ZqNetArrayAudioSocket> mSocket;
};

// Sizes the receive buffer: from S * C * 800 bytes down by factors of 1/sqrt(2) while above
// S * C * 4, until the size read back is at least the size tried; logs "Audio receive-buffer
// size = %d bytes (%d bytes requested)" when that is below the request.
void ZqSizeNetArrayAudioReceiveBuffer(ZqNetArrayAudioSocket& socket, int64_t samplesPerBlock, int64_t channels);
