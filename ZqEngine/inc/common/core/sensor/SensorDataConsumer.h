#pragma once

#include <core/stream/block/BlockInputStream.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>

class StreamDataBlock;
class ZqTimestamp;

// Hands the values of single-value sensors (pulse counters, temperatures) in the blocks of one
// sensor stream to their subscribers, each value as a 64-bit integer with its block's sample time.
// Attach it to the stream (BlockInputStream::AddConsumer) and remove it before it is destroyed.
//
// The functions run on the thread that delivers the blocks, in subscription order; a
// subscription may be made or ended on any thread, also while a block is delivered. Blocks that
// are not sensor blocks are passed over. A block that does not hold a subscribed sensor's value
// makes DataReady throw the block's error after the sensors before it were served.
class SensorDataConsumer : public BlockInputStream::StreamBlockConsumer {
 public:
  using ValueFunction = std::function<void(long long, const ZqTimestamp&)>;

  // The description of the stream whose blocks it reads (may be empty).
  explicit SensorDataConsumer(std::shared_ptr<const SensorDescription> description);
  ~SensorDataConsumer() override;
  SensorDataConsumer(const SensorDataConsumer&) = delete;
  SensorDataConsumer& operator=(const SensorDataConsumer&) = delete;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  // Calls the function with the sensor's value (calibrated where the sensor has calibration
  // data, truncated towards zero) of every block from now on, until the result is dropped.
  // Throws std::invalid_argument without sensor or function.
  ZqScopedConnection ConnectToSensorValueStream(std::shared_ptr<const SensorDescription::SensorInstance> sensor,
                                                ValueFunction function);

  const std::shared_ptr<const SensorDescription>& GetSensorDescription() const { return mDescription; }

 private:
  struct State;

  const std::shared_ptr<const SensorDescription> mDescription;
  const std::shared_ptr<State> mState;
};
