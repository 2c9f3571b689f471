#pragma once

#include <core/sensor/SensorParameterSource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <string>

class ZqArraySensorStream;
class ZqDataBlock;
class ZqKeyValueList;
class ZqKeyValuePersistentStore;
class ZqTimestamp;
class ZqValue;

// The sensor data of one connected array as a block input stream of "Type" "ArraySensor": every
// block the array's sensor stream delivers is published as a sensor block carrying the stream's
// sensor description. The stream is read on the thread "SensorReadThread" (internal pool) from
// StartSensorReceiving to StopSensorReceiving; a failing read is logged and retried after a
// second.
//
// Attributes: "Type"; "SensorConfiguration" (the description as a list) when the stream has a
// description; "SensorKeys" when the description has pulse sensors (external inputs): one list
// per pulse sensor, in the description's order, {"SensorId" (integer, the instance id),
// "SensorType" (default "SensorTypeRpm"), "SensorPulsesPerRound" (default 1.0),
// "SensorPulsesAverageTime" (seconds, default 1.0)}. The settings of the array's serial number
// are kept in a persistent store and read back at construction for the sensors they name.
//
// Start, Stop and destruction belong to the owner's thread; the other operations may be called
// from any thread. Destroying a receiving receiver stops it.
class ArraySensorReceiver : public BlockInputStream, public SensorParameterSource {
 public:
  // The name of the stored settings of an array: this prefix and the serial number.
  static constexpr const char* kStoreNamePrefix = "ArraySensorReceiver.";

  // Keeps the settings in the platform's settings folder (ZqKeyValueAtomicStore).
  ArraySensorReceiver(StreamIdentifier identifier, std::shared_ptr<ZqArraySensorStream> stream,
                      std::string arraySerialNumber);
  // Keeps them in `store`. Throws std::invalid_argument without stream or store. A stream
  // without a sensor description gives a receiver without one; a store that cannot be read is
  // logged and the defaults hold.
  ArraySensorReceiver(StreamIdentifier identifier, std::shared_ptr<ZqArraySensorStream> stream,
                      std::string arraySerialNumber, std::shared_ptr<ZqKeyValuePersistentStore> store);
  ~ArraySensorReceiver() override;

  ZqKeyValueList GetBlockInputStreamAttributes() const override;
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override;

  // Sets the stream up, connects to its blocks and starts the read thread. Throws
  // std::runtime_error "thread already started" while receiving; the stream's and the pool's
  // failures pass after a stream already set up has been torn down again.
  void StartSensorReceiving();
  // Disconnects, tears the stream down and joins the read thread. Throws std::runtime_error
  // "thread already stopped" when not receiving; a failure of the teardown passes after the
  // thread has ended.
  void StopSensorReceiving();
  bool IsReceiving() const;

  // In every "SensorKeys" entry of the sensor's instance id that has the key, replaces the
  // value; then stores the settings and calls the parameters-changed functions with the
  // attributes on the calling thread. A failure to store is logged; the change holds.
  void SetSensorParameter(std::shared_ptr<const SensorDescription::SensorInstance> sensor, std::string key,
                          ZqValue value) override;
  ZqScopedConnection ConnectToSensorParametersChanged(ParametersChangedFunction function) override;

 private:
  struct State;

  void SensorReadThread();
  void BlockReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block);

  std::unique_ptr<State> mState;
};
