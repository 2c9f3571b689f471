#include <modules/arrayconnection/ArraySensorReceiver.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/store/keyvalue/ZqKeyValuePersistentStore.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kReadLoopSignature = "void ArraySensorReceiver::SensorReadThread()";
constexpr const char* kSensorKeys = "SensorKeys";
constexpr const char* kSensorId = "SensorId";

ZqValueList DefaultSensorKeys(const SensorDescription& description) {
  ZqValueList keys;
  for (const auto& sensor : description.GetSensors(ZqSensorType::ExternalInput)) {
    keys.Add(ZqValue(ZqKeyValueList({{kSensorId, ZqValue(static_cast<int>(sensor->sensorStream.instanceId))},
                                     {"SensorType", ZqValue("SensorTypeRpm")},
                                     {"SensorPulsesPerRound", ZqValue(1.0)},
                                     {"SensorPulsesAverageTime", ZqValue(1.0)}})));
  }
  return keys;
}

// The stored entry of the sensor id, if the stored list has one.
std::optional<ZqKeyValueList> StoredEntry(const ZqValueList& stored, long long sensorId) {
  for (const ZqValue& value : stored) {
    const ZqKeyValueList& entry = value.GetKeyValueList();
    if (entry.HasKey(kSensorId) && entry.Get(kSensorId).GetInt() == sensorId) {
      return entry;
    }
  }
  return std::nullopt;
}

// The defaults with the values that the stored settings hold for the same sensors and keys.
ZqValueList MergeStored(ZqValueList keys, const ZqValueList& stored) {
  for (ZqValue& value : keys) {
    ZqKeyValueList& entry = value.GetKeyValueList();
    const std::optional<ZqKeyValueList> saved = StoredEntry(stored, entry.Get(kSensorId).GetInt());
    if (!saved) {
      continue;
    }
    for (auto& pair : entry) {
      if (pair.Key() != kSensorId && saved->HasKey(pair.Key())) {
        pair.Value() = saved->Get(pair.Key());
      }
    }
  }
  return keys;
}

}  // namespace

struct ArraySensorReceiver::State {
  State(std::shared_ptr<ZqArraySensorStream> sensorStream, std::string serial,
        std::shared_ptr<ZqKeyValuePersistentStore> settingsStore, ArraySensorReceiver& owner)
      : stream(std::move(sensorStream)),
        serialNumber(std::move(serial)),
        store(std::move(settingsStore)),
        readThread([&owner] { owner.SensorReadThread(); }, "SensorReadThread", ZqThreadPoolType::Internal) {}

  std::string StoreName() const { return std::string(kStoreNamePrefix) + serialNumber; }

  const std::shared_ptr<ZqArraySensorStream> stream;
  const std::string serialNumber;
  const std::shared_ptr<ZqKeyValuePersistentStore> store;
  std::shared_ptr<const SensorDescription> description;

  // Guards the sensor keys.
  mutable std::mutex mutex;
  std::optional<ZqValueList> sensorKeys;
  ZqSignal<void(ZqKeyValueList)> parametersChanged;

  // Touched by Start and Stop only.
  ZqScopedConnection blockConnection;
  ZqThread readThread;
  std::atomic<bool> running{false};
  std::mutex pauseMutex;
  std::condition_variable pauseEnded;
};

ArraySensorReceiver::ArraySensorReceiver(StreamIdentifier identifier, std::shared_ptr<ZqArraySensorStream> stream,
                                         std::string arraySerialNumber)
    : ArraySensorReceiver(identifier, std::move(stream), std::move(arraySerialNumber),
                          std::make_shared<ZqKeyValueAtomicStore>()) {}

ArraySensorReceiver::ArraySensorReceiver(StreamIdentifier identifier, std::shared_ptr<ZqArraySensorStream> stream,
                                         std::string arraySerialNumber,
                                         std::shared_ptr<ZqKeyValuePersistentStore> store)
    : BlockInputStream(identifier) {
  if (!stream) {
    throw std::invalid_argument("ArraySensorReceiver: no sensor stream");
  }
  if (!store) {
    throw std::invalid_argument("ArraySensorReceiver: no settings store");
  }
  mState = std::make_unique<State>(std::move(stream), std::move(arraySerialNumber), std::move(store), *this);
  State& state = *mState;
  try {
    state.description = state.stream->GetSensorDescription();
  } catch (const ZqArraySensorStream::ArraySensorAPINotSupportedException&) {
    // A stream without description: blocks go out without one.
  }
  if (!state.description) {
    return;
  }
  ZqValueList keys = DefaultSensorKeys(*state.description);
  if (keys.Size() == 0) {
    return;
  }
  try {
    const ZqKeyValueList stored = state.store->LoadWithDefault(state.StoreName(), ZqKeyValueList());
    if (stored.HasKey(kSensorKeys)) {
      keys = MergeStored(std::move(keys), stored.Get(kSensorKeys).GetValueList());
    }
  } catch (const std::exception& error) {
    ZqPrintWarning("ArraySensorReceiver: the sensor settings of array %s cannot be read, defaults hold: %s",
                   state.serialNumber.c_str(), error.what());
  }
  state.sensorKeys = std::move(keys);
}

ArraySensorReceiver::~ArraySensorReceiver() {
  // The read thread publishes through this object.
  if (mState && mState->running.load()) {
    try {
      StopSensorReceiving();
    } catch (const std::exception& error) {
      ZqPrintError("%s, %s", "ArraySensorReceiver::~ArraySensorReceiver()", error.what());
    }
  }
}

ZqKeyValueList ArraySensorReceiver::GetBlockInputStreamAttributes() const {
  const State& state = *mState;
  ZqKeyValueList attributes(ZqKeyValuePair("Type", ZqValue(SensorDataBlock::kStreamType)));
  if (state.description) {
    attributes.Add(ZqKeyValuePair("SensorConfiguration", ZqValue(state.description->AsList())));
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sensorKeys) {
    attributes.Add(ZqKeyValuePair(kSensorKeys, ZqValue(*state.sensorKeys)));
  }
  return attributes;
}

std::shared_ptr<const SensorDescription> ArraySensorReceiver::GetSensorDescription() const {
  return mState->description;
}

void ArraySensorReceiver::StartSensorReceiving() {
  State& state = *mState;
  if (state.running.load()) {
    throw std::runtime_error("thread already started");
  }
  state.stream->SetupStream();
  try {
    state.blockConnection =
        state.stream->ConnectToSensorBlockReady([this](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
          BlockReceived(timestamp, std::move(block));
        });
    state.running.store(true);
    state.readThread.Start();
  } catch (...) {
    state.running.store(false);
    state.blockConnection = ZqScopedConnection();
    try {
      state.stream->TeardownStream();
    } catch (const std::exception& error) {
      ZqPrintError("%s, %s", "void ArraySensorReceiver::StartSensorReceiving()", error.what());
    }
    throw;
  }
}

void ArraySensorReceiver::StopSensorReceiving() {
  State& state = *mState;
  if (!state.running.exchange(false)) {
    throw std::runtime_error("thread already stopped");
  }
  {
    // Taken so that a pause that has just tested running cannot miss the notification.
    std::lock_guard<std::mutex> lock(state.pauseMutex);
  }
  state.pauseEnded.notify_all();
  state.blockConnection = ZqScopedConnection();
  std::exception_ptr failure;
  try {
    // Ends a read that waits for a block.
    state.stream->TeardownStream();
  } catch (...) {
    failure = std::current_exception();
  }
  state.readThread.Join();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

bool ArraySensorReceiver::IsReceiving() const { return mState->running.load(); }

void ArraySensorReceiver::SetSensorParameter(std::shared_ptr<const SensorDescription::SensorInstance> sensor,
                                             std::string key, ZqValue value) {
  State& state = *mState;
  if (!sensor) {
    throw std::invalid_argument("ArraySensorReceiver::SetSensorParameter: no sensor");
  }
  ZqKeyValueList settings;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.sensorKeys) {
      return;
    }
    for (ZqValue& entryValue : *state.sensorKeys) {
      ZqKeyValueList& entry = entryValue.GetKeyValueList();
      if (entry.Get(kSensorId).GetInt() == sensor->sensorStream.instanceId && entry.HasKey(key)) {
        entry.Get(key) = value;
      }
    }
    settings.Add(ZqKeyValuePair(kSensorKeys, ZqValue(*state.sensorKeys)));
    try {
      state.store->Store(state.StoreName(), settings);
    } catch (const std::exception& error) {
      ZqPrintError("ArraySensorReceiver: the sensor settings of array %s cannot be stored: %s",
                   state.serialNumber.c_str(), error.what());
    }
  }
  state.parametersChanged(GetBlockInputStreamAttributes());
}

ZqScopedConnection ArraySensorReceiver::ConnectToSensorParametersChanged(ParametersChangedFunction function) {
  return ZqScopedConnection::Create(mState->parametersChanged.connect(std::move(function)));
}

void ArraySensorReceiver::SensorReadThread() {
  State& state = *mState;
  while (state.running.load()) {
    try {
      state.stream->ReadNextSensorBlock();
    } catch (const std::exception& error) {
      if (!state.running.load()) {
        return;
      }
      ZqPrintError("%s, %s", kReadLoopSignature, error.what());
      std::unique_lock<std::mutex> lock(state.pauseMutex);
      state.pauseEnded.wait_for(lock, std::chrono::seconds(1), [&state] { return !state.running.load(); });
    }
  }
}

void ArraySensorReceiver::BlockReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
  if (!block) {
    return;
  }
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{GetStreamIdentifier(), timestamp}, std::move(block)});
  PublishBlock(StreamDataBlock::Create(SensorDataBlock::kStreamType, std::move(streamBlock),
                                       StreamEvent{StreamEvent::Continuing}, nullptr, nullptr, mState->description,
                                       nullptr, false, timestamp, nullptr));
}
