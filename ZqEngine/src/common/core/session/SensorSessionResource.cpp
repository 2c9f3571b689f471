/*
 * Turns pulses from the external sensor inputs of microphone arrays into averaged values, per
 * array and sensor. When the selected source changes, SourceChanged drops what it built before,
 * attaches a consumer to the sensor stream of each suitable array and connects averagers to it;
 * views then fetch these through GetSensorAveragerFor. For a local live source, a change of the
 * sensor settings runs the same rebuild. One recursive mutex guards the state, because such a
 * change can come back into this class on the thread that made it.
 */
#include <core/session/SensorSessionResource.h>

#include <core/sensor/RpmAverager.h>
#include <core/sensor/SensorAverager.h>
#include <core/sensor/SensorDataConsumer.h>
#include <core/sensor/SensorParameterSource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/ZqSensorType.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <utility>

namespace {

constexpr const char* kPulseArrayGroupType = "MicrophoneArray";

}  // namespace

SensorSessionResource::SensorSessionResource() : mSelectedSource(SignalPathSessionResource::kSourceNone) {}

SensorSessionResource::~SensorSessionResource() {
  mSourceSubscriptions.clear();
  mParameterSubscriptions.clear();
  // The session ends a resource before it goes; one that never was ended must not leave its
  // consumers on streams that outlive it.
  DetachConsumers();
}

void SensorSessionResource::SetupForSession(Session& session) {
  const auto signalPath = session.GetSessionResource<SignalPathSessionResource>();
  if (!signalPath) {
    return;
  }
  // Connected before the mutex is taken, so the signal path is not called with it held.
  ZqScopedConnection subscription =
      signalPath->ConnectToSelectedSourceChangedSignal([this](ZqKeyValueList change) { SourceChanged(change); });
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mSignalPath = signalPath;
  mSourceSubscriptions.push_back(std::move(subscription));
}

// Cuts off the signals first, so that no later selection or settings change rebuilds anything. The
// consumers stay on their streams until SessionDidTerminate.
void SensorSessionResource::SessionWillTerminate() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mSourceSubscriptions.clear();
  mParameterSubscriptions.clear();
}

void SensorSessionResource::SessionDidTerminate() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mAveragersPerArray.clear();
  DetachConsumers();
  mSignalPath.reset();
}

void SensorSessionResource::DetachConsumers() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A stream was handed a plain reference to its consumer, so it has to let go of it before
  // clear() destroys the object. Calling this a second time finds an empty map and does nothing.
  for (const auto& [stream, consumer] : mConsumers) {
    stream->RemoveConsumer(*consumer);
  }
  mConsumers.clear();
}

// Drops the old selection's state before it looks at the new source. With no signal path or no
// main source it therefore ends with no averagers, but with the new selection recorded.
void SensorSessionResource::SourceChanged(const ZqKeyValueList& change) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Dropping a subscription disconnects it, also the one of a settings change that runs this.
  mParameterSubscriptions.clear();
  mValueSubscriptions.clear();
  mAveragersPerArray.clear();
  DetachConsumers();
  mSelectedSource = change.Get("selectedsource").GetString();

  if (!mSignalPath) {
    return;
  }
  const std::shared_ptr<StreamGroupSource> source = mSignalPath->GetMainStreamGroupSource();
  const std::shared_ptr<SourceSelection> selected = mSignalPath->GetSelectedResource();
  if (!source) {
    return;
  }
  // Null for a selection that is not a live session. That does not stop the averagers from being
  // built; it decides whether settings changes are watched further down.
  const auto live = std::dynamic_pointer_cast<LiveSessionResource>(selected);
  const bool localLive = mSelectedSource == LiveSessionResource::kResourceKey && live &&
                         live->GetConnectionMode() == LiveSessionResource::Local;
  for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
    if (!group || group->GetType() != kPulseArrayGroupType) {
      continue;
    }
    const std::shared_ptr<BlockInputStream> stream =
        group->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType);
    if (!stream) {
      continue;
    }
    const std::shared_ptr<const SensorDescription> description = stream->GetSensorDescription();
    const ZqKeyValueList attributes = stream->GetBlockInputStreamAttributes();
    // Without a description or "SensorKeys" there is nothing to tell which inputs to average, so
    // the array gets neither a consumer nor an entry in the list.
    if (!description || !attributes.HasKey("SensorKeys")) {
      continue;
    }
    auto consumer = std::make_unique<SensorDataConsumer>(description);
    // Stays valid after the unique_ptr moves into mConsumers: the move passes on ownership, while
    // the object keeps its address.
    SensorDataConsumer* const attached = consumer.get();
    stream->AddConsumer(*consumer, BlockInputStream::Lossy);
    mConsumers.emplace(stream, std::move(consumer));

    const std::string serial = group->GetInputStreamGroupAttributes().Get("ArraySerial").GetString();
    // Entries follow the order of the source's groups. An empty serial is later taken to mean the
    // front entry, so this order decides which array that is.
    mAveragersPerArray.emplace_back(serial, GetSensorAveragersForParameters(attributes, attached, description));

    if (localLive) {
      if (auto* const settings = dynamic_cast<SensorParameterSource*>(stream.get())) {
        mParameterSubscriptions.push_back(settings->ConnectToSensorParametersChanged(
            [this](ZqKeyValueList parameters) { ArraySensorConsumerChanged(parameters); }));
      }
    }
  }
}

// The changed parameters are not looked at: passing the current selection through SourceChanged
// again reads the stream attributes afresh. All arrays get new averagers, so averages start over
// and a view must fetch its averager again.
void SensorSessionResource::ArraySensorConsumerChanged(const ZqKeyValueList& /*parameters*/) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  SourceChanged(ZqKeyValueList{{"selectedsource", ZqValue(mSelectedSource)}});
}

// Makes an averager for each "SensorKeys" entry that names an external input in the description.
// With inputs 1 and 3 and an entry for SensorId 3, the inner loop passes over 1, connects 3,
// stores the averager under key 3 and stops. An entry that fits no input leaves nothing in the
// map.
std::map<uint16_t, std::shared_ptr<SensorAverager>> SensorSessionResource::GetSensorAveragersForParameters(
    const ZqKeyValueList& attributes, SensorDataConsumer* consumer,
    const std::shared_ptr<const SensorDescription>& description) {
  Averagers averagers;
  if (!attributes.HasKey("SensorKeys") || !consumer || !description) {
    return averagers;
  }
  const auto pulseSensors = description->GetSensors(ZqSensorType::ExternalInput);
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (const ZqValue& entry : attributes.Get("SensorKeys").GetValueList()) {
    const ZqKeyValueList& keys = entry.GetKeyValueList();
    const long long sensorId = keys.Get("SensorId").GetInt();
    const std::string& sensorType = keys.Get("SensorType").GetString();
    const double pulsesPerRound = keys.Get("SensorPulsesPerRound").GetDouble();
    const double averageSeconds = keys.Get("SensorPulsesAverageTime").GetDouble();
    const std::shared_ptr<SensorAverager> averager = RpmAverager::Create(pulsesPerRound, averageSeconds, sensorType);
    if (!averager) {
      continue;
    }
    for (const auto& sensor : pulseSensors) {
      // Compared in the wider type: narrowed to 16 bits, a SensorId of 65537 would turn into 1 and
      // pick the wrong input.
      if (static_cast<long long>(sensor->sensorStream.instanceId) != sensorId) {
        continue;
      }
      // The subscription holds the averager, so a view's copy stays fed while it is subscribed.
      mValueSubscriptions.push_back(consumer->ConnectToSensorValueStream(
          sensor, [averager](long long value, const ZqTimestamp& time) { averager->NewDataReceived(value, time); }));
      averagers[sensor->sensorStream.instanceId] = averager;
      break;
    }
  }
  return averagers;
}

std::shared_ptr<SensorAverager> SensorSessionResource::GetSensorAveragerFor(
    const std::string& arraySerial, const std::shared_ptr<const SensorDescription::SensorInstance>& sensor) const {
  if (!sensor) {
    return nullptr;
  }
  const uint16_t instanceId = sensor->sensorStream.instanceId;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // An empty serial asks for the first array of the current selection; if that array has no
  // averager for the sensor, the answer is null.
  if (arraySerial.empty()) {
    if (mAveragersPerArray.empty()) {
      return nullptr;
    }
    const Averagers& first = mAveragersPerArray.front().second;
    const auto found = first.find(instanceId);
    return found == first.end() ? nullptr : found->second;
  }
  for (const auto& [serial, averagers] : mAveragersPerArray) {
    if (serial == arraySerial) {
      return averagers.at(instanceId);
    }
  }
  return nullptr;
}

// Passes a setting to the sensor stream of one array, and does so just while the live source is
// selected. In other cases, or if no group has the serial, it returns without a sign to the
// caller.
void SensorSessionResource::SetParameterForSerial(
    std::string arraySerial, const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
    const std::string& parameter, const ZqValue& value) {
  // Held across SetSensorParameter, whose announcement can run ArraySensorConsumerChanged and
  // SourceChanged on this same thread. With a plain mutex that would deadlock.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mSelectedSource != LiveSessionResource::kResourceKey || !mSignalPath) {
    return;
  }
  // Uses the same front entry as GetSensorAveragerFor, so reading and setting with an empty serial
  // reach the same array.
  if (arraySerial.empty() && !mAveragersPerArray.empty()) {
    arraySerial = mAveragersPerArray.front().first;
  }
  const std::shared_ptr<StreamGroupSource> source = mSignalPath->GetMainStreamGroupSource();
  if (!source) {
    return;
  }
  for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
    if (!group || group->GetType() != kPulseArrayGroupType) {
      continue;
    }
    const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
    if (!attributes.HasKey("ArraySerial") || attributes.Get("ArraySerial").GetString() != arraySerial) {
      continue;
    }
    const std::shared_ptr<BlockInputStream> stream =
        group->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType);
    // The cast also gives null for a null stream, so a group without a sensor stream needs no
    // check of its own.
    if (auto* const settings = dynamic_cast<SensorParameterSource*>(stream.get())) {
      // A subscribed receiver announces the change at once, which rebuilds the averagers here.
      settings->SetSensorParameter(sensor, parameter, value);
    }
    // The first group with the serial ends the search, even if its stream takes no settings.
    return;
  }
}

std::string SensorSessionResource::GetSelectedSource() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSelectedSource;
}
