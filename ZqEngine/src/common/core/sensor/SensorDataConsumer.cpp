/*
 * Passes values from sensor blocks on to functions subscribed per sensor.
 * ConnectToSensorValueStream keeps one signal per sensor stream in the mutex-guarded State, and
 * DataReady calls each signal that has subscribers with the sensor's value and the block's
 * timestamp.
 */
#include <core/sensor/SensorDataConsumer.h>

#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using ValueSignal = ZqSignal<void(long long, const ZqTimestamp&)>;

// The subscribers of one sensor, with the instance its values are read for.
struct SensorSubscribers {
  // Taken from the first subscription; later ones for the same sensorStream share it and the
  // signal.
  std::shared_ptr<const SensorDescription::SensorInstance> sensor;
  std::shared_ptr<ValueSignal> signal;
};

}  // namespace

struct SensorDataConsumer::State {
  std::mutex mutex;  // guards sensors
  // One entry per sensor ever subscribed, in the order of the sensors.
  std::map<ZqSensorStream, SensorSubscribers> sensors;
};

SensorDataConsumer::SensorDataConsumer(std::shared_ptr<const SensorDescription> description)
    : mDescription(std::move(description)), mState(std::make_shared<State>()) {}

SensorDataConsumer::~SensorDataConsumer() = default;

void SensorDataConsumer::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (!block || !block->Is<SensorDataBlock>()) {
    return;
  }
  // The copied shared pointers keep each signal alive while it is called after the lock is
  // released.
  std::vector<SensorSubscribers> sensors;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    sensors.reserve(mState->sensors.size());
    for (const auto& entry : mState->sensors) {
      sensors.push_back(entry.second);
    }
  }
  const auto values = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
  const ZqTimestamp time = block->GetSampleTimestamp();
  // Called without the lock: a subscriber may subscribe or disconnect from its function.
  for (const SensorSubscribers& subscribers : sensors) {
    // Entries stay in the map once made, so a sensor whose subscribers have all gone is skipped
    // before its value is read.
    if (subscribers.signal->empty()) {
      continue;
    }
    (*subscribers.signal)(static_cast<long long>(values->GetValue(subscribers.sensor, true)), time);
  }
}

ZqScopedConnection SensorDataConsumer::ConnectToSensorValueStream(
    std::shared_ptr<const SensorDescription::SensorInstance> sensor, ValueFunction function) {
  if (!sensor || !function) {
    throw std::invalid_argument("SensorDataConsumer::ConnectToSensorValueStream: no sensor or no function");
  }
  std::shared_ptr<ValueSignal> signal;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // operator[] adds an empty entry for a new sensor, and the null signal marks it as still to be
    // filled.
    SensorSubscribers& subscribers = mState->sensors[sensor->sensorStream];
    if (!subscribers.signal) {
      subscribers.sensor = sensor;
      subscribers.signal = std::make_shared<ValueSignal>();
    }
    signal = subscribers.signal;
  }
  return ZqScopedConnection::Create(signal->connect(std::move(function)));
}
