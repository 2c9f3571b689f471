#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/net/audio/ZqNetArrayAudioSocket.h>

#include <functional>
#include <memory>
#include <string>

struct ZqNetArrayAudioStreamGen2_2_Impl;

// The audio stream of a generation-2 network array with header type 2 (array time at offset 6).
// From SetupStream on, its own thread "NRThrd-<address>" (Internal pool, high priority)
// receives and assembles blocks (ZqNetArrayAudioBlockAssembler) into a queue whether or not
// anybody reads; beyond 100 waiting blocks the 10 oldest go with the error "Trimming finished
// blocks, overflow". ReadNextAudioBlock publishes the oldest on the reading thread. Each block
// is stamped with the array time of its first sample. Joins the group on the host's interface
// of 10.0.0.0/255.255.0.0.
//
// SetupStream and TeardownStream from the owner's thread, ReadNextAudioBlock from one reading
// thread. The time callback runs on the receive thread.
class ZqNetArrayAudioStreamGen2_2 : public ZqArrayAudioStream {
 public:
  // Called once per block with the host receive time and the array time of its first
  // time-stamped packet.
  using TimeCallback = std::function<void(ZqTimestamp, ZqTimestamp)>;

  // Stores the multicast group address, the array's own address (the only sender taken), the
  // protocol, the rate (Hz) and the callback (may be empty); opens nothing.
  ZqNetArrayAudioStreamGen2_2(std::string address, std::string sourceAddress,
                              const ArrayDescription::AudioNetworkProtocol& protocol, double sampleRate,
                              TimeCallback timeCallback);
  // The same with the sockets made by `factory` (tests).
  ZqNetArrayAudioStreamGen2_2(std::string address, std::string sourceAddress,
                              const ArrayDescription::AudioNetworkProtocol& protocol, double sampleRate,
                              TimeCallback timeCallback, ZqNetArrayAudioSocketFactory factory);
  // Tears the stream down when the owner has not.
  ~ZqNetArrayAudioStreamGen2_2() override;

  // BlockSourceFormat::ArrayAudio::PcmSignedInt16.
  BlockSourceFormat::FormatType GetAudioFormat() const override;
  double GetSampleRate() const override;
  // Opens a new socket (as ZqNetArrayAudioStreamGen2_1 does) and starts the receive thread.
  // Throws std::runtime_error "Unknown sample format", the rate's and the socket's errors.
  void SetupStream(AudioBlockParameters parameters) override;
  // Cancels the socket and joins the receive thread; waiting blocks stay queued.
  void TeardownStream() override;
  // Publishes the oldest waiting block; false when none came within 10 ms. Throws
  // std::runtime_error "Streams are not configured, aborting" when not set up.
  bool ReadNextAudioBlock() override;

  // The receive thread's body, and one block of its work.
  void RunThread();
  void PullNextDataSet();

 private:
  std::shared_ptr<ZqNetArrayAudioStreamGen2_2_Impl> mImpl;
};
