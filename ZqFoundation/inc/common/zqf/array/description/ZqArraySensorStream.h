#pragma once

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class SensorDescription;
class ZqDataBlock;

// The inertial and auxiliary sensor data of one array. Used like ZqArrayAudioStream: connect,
// SetupStream, ReadNextSensorBlock in a loop from one thread, TeardownStream; slots run on the
// reading thread. Every virtual operation of this base raises
// ArraySensorAPINotSupportedException "'<operation>' not implemented".
class ZqArraySensorStream {
 public:
  class ArraySensorAPINotSupportedException : public std::exception {
   public:
    explicit ArraySensorAPINotSupportedException(std::string message) : mMessage(std::move(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

   private:
    std::string mMessage;
  };

  using BlockReadyFunction = std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;

  ZqArraySensorStream();
  // Disconnects every slot; scoped connections that outlive the stream do nothing.
  virtual ~ZqArraySensorStream();
  ZqArraySensorStream(const ZqArraySensorStream&) = delete;
  ZqArraySensorStream& operator=(const ZqArraySensorStream&) = delete;

  // How to read the blocks.
  virtual std::shared_ptr<SensorDescription> GetSensorDescription() const;
  virtual void SetupStream();
  virtual void TeardownStream();
  // Waits for the next sensor block and publishes it.
  virtual void ReadNextSensorBlock();

  // Connects fn behind the slots already connected; destroying the result disconnects it.
  ZqScopedConnection ConnectToSensorBlockReady(BlockReadyFunction fn);

 protected:
  // As ZqArrayAudioStream::PublishAudioBlock.
  void PublishSensorBlock(ZqTimestamp timestamp, const std::shared_ptr<ZqDataBlock>& block);

 private:
  struct Signal;
  std::unique_ptr<Signal> mBlockReady;
};
