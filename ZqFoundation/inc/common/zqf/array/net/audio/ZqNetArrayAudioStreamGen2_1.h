#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>

#include <memory>
#include <string>

struct ZqNetArrayAudioStreamGen2_1_Impl;

// The audio stream of a generation-2 network array with header type 1 (array time at offset 4).
// Receives on the reading thread inside ReadNextAudioBlock and publishes there; each block is
// stamped with the array time of its first sample. Joins the multicast group on the host's
// interface of 10.0.0.0/255.255.0.0. ZqNetArrayAudioBlockAssembler tells how packets become
// blocks and what is logged.
//
// SetupStream, ReadNextAudioBlock and TeardownStream from the owner's thread; TeardownStream
// may also come from another thread and ends a pending receive. Alignment, the expected
// counter and a carried packet persist across teardown and set-up.
class ZqNetArrayAudioStreamGen2_1 : public ZqArrayAudioStream {
 public:
  // Stores the multicast group address, the array's own address (the only sender taken), the
  // protocol and the rate (Hz); opens nothing.
  ZqNetArrayAudioStreamGen2_1(std::string address, std::string sourceAddress,
                              const ArrayDescription::AudioNetworkProtocol& protocol, double sampleRate);
  // The same with the sockets made by `factory` (tests).
  ZqNetArrayAudioStreamGen2_1(std::string address, std::string sourceAddress,
                              const ArrayDescription::AudioNetworkProtocol& protocol, double sampleRate,
                              ZqNetArrayAudioSocketFactory factory);
  ~ZqNetArrayAudioStreamGen2_1() override;

  // BlockSourceFormat::ArrayAudio::PcmSignedInt16.
  BlockSourceFormat::FormatType GetAudioFormat() const override;
  double GetSampleRate() const override;
  // Opens a new socket bound to the group and port, joined and time-stamping. Throws
  // std::runtime_error "Unknown sample format" for samples other than signed 16-bit, the
  // rate's and the socket's errors.
  void SetupStream(AudioBlockParameters parameters) override;
  // Cancels the socket.
  void TeardownStream() override;
  // Receives one block and publishes it; false when the receive failed (logged as the warning
  // "ReadNextAudioBlock failed: %s"), was cancelled or, for header type 0, lacked a time stamp.
  bool ReadNextAudioBlock() override;

 private:
  std::shared_ptr<ZqNetArrayAudioStreamGen2_1_Impl> mImpl;
};
