#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;

// The multichannel audio of one array, as a driver hands it to the engine. The consumer connects
// to the block-ready signal, calls SetupStream, calls ReadNextAudioBlock in a loop from one
// dedicated thread and calls TeardownStream when done. A driver publishes only from inside
// ReadNextAudioBlock, so every slot runs on the reading thread. Slots may be connected and
// disconnected on any thread meanwhile. Every virtual operation of this base raises
// ArrayAudioAPINotSupportedException "'<operation>' not implemented".
class ZqArrayAudioStream {
 public:
  // The shape of one block: samples per channel, then the number of channels.
  struct AudioBlockParameters {
    int64_t samplesPerChannel = 0;
    int64_t channelCount = 0;
  };

  class ArrayAudioAPINotSupportedException : public std::exception {
   public:
    explicit ArrayAudioAPINotSupportedException(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

   private:
    std::string mMessage;
  };

  // The block's time as the driver assigns it, and its bytes.
  using BlockReadyFunction = std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;

  ZqArrayAudioStream();
  // Disconnects every slot; scoped connections that outlive the stream do nothing.
  virtual ~ZqArrayAudioStream();
  ZqArrayAudioStream(const ZqArrayAudioStream&) = delete;
  ZqArrayAudioStream& operator=(const ZqArrayAudioStream&) = delete;

  // The payload format of the blocks (drivers answer BlockSourceFormat::ArrayAudio::PcmSignedInt16).
  virtual BlockSourceFormat::FormatType GetAudioFormat() const;
  // Hertz.
  virtual double GetSampleRate() const;
  // Prepares reception for blocks of that shape.
  virtual void SetupStream(AudioBlockParameters parameters);
  // Stops reception and frees its resources.
  virtual void TeardownStream();
  // Waits for the next block and publishes it; false when the driver's wait ran out without one.
  virtual bool ReadNextAudioBlock();

  // Connects fn behind the slots already connected; destroying the result disconnects it.
  ZqScopedConnection ConnectToAudioBlockReady(BlockReadyFunction fn);

 protected:
  // Calls every connected slot in connection order on the caller's thread. An exception of a
  // slot propagates; the slots after it miss that block.
  void PublishAudioBlock(ZqTimestamp timestamp, const std::shared_ptr<ZqDataBlock>& block);

 private:
  struct Signal;
  std::unique_ptr<Signal> mBlockReady;
};
