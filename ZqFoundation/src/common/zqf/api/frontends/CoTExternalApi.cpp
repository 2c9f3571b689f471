#include <zqf/api/frontends/CoTExternalApi.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>
#include <zqf/xml/ZqXmlConvert.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace Api {

namespace {

constexpr const char* kNoCommands = "CoT Commands are not implemented";
constexpr long long kSensorStatusStaleNs = 30'000'000'000LL;
constexpr long long kDataMessageStaleNs = 1'500'000'000LL;

std::string CoTTime(ZqTimestamp time) { return time.ToIso8601(6); }

}  // namespace

CoTExternalApiFormatter::CoTExternalApiFormatter(TimeSource timeSource)
    : timeSource_(std::move(timeSource)), startTime_(ZqTimestamp::Now()) {}

ZqKeyValueList CoTExternalApiFormatter::ConstructStreamMessage(const ZqKeyValueList& data,
                                                               const ZqKeyValueList& description) const {
  if (data.IsEmpty()) return {};
  const std::string& stream = description.Get("stream").GetString();
  const bool sensorStatus = stream.find("SensorStatusMessage") != std::string::npos;
  if (!sensorStatus && stream.find("DataMessage") == std::string::npos) {
    throw std::runtime_error("Unknown stream message type");
  }
  std::vector<Xml::ZqXmlElement> elements = Xml::Convert::XmlFromKvl(data);
  // Only an empty value list converts to no element: nothing to stamp, nothing to send.
  if (elements.empty()) return {};
  Xml::ZqXmlElement& event = elements.front();
  const ZqTimestamp now = timeSource_();
  if (sensorStatus) {
    event.attributes["start"] = CoTTime(startTime_);
    event.attributes["time"] = CoTTime(now);
    event.attributes["stale"] = CoTTime(now.TimestampOffsetByNanoseconds(kSensorStatusStaleNs));
  } else {
    event.attributes["time"] = CoTTime(now);
    event.attributes["stale"] = CoTTime(now.TimestampOffsetByNanoseconds(kDataMessageStaleNs));
  }
  event.attributes["version"] = "2.0";
  elements.resize(1);
  return Xml::Convert::KvlFromXml(elements);
}

ZqKeyValueList CoTExternalApiFormatter::ConstructGenericErrorMessage(const std::string&, const ZqKeyValueList&) const {
  throw std::runtime_error(kNoCommands);
}

ZqKeyValueList CoTExternalApiFormatter::ConstructCommandResponseMessage(const ZqKeyValueList&,
                                                                        const ZqKeyValueList&) const {
  throw std::runtime_error(kNoCommands);
}

ZqKeyValueList CoTExternalApiFormatter::ConstructCommandErrorMessage(const std::string&, const ZqKeyValueList&) const {
  throw std::runtime_error(kNoCommands);
}

ZqKeyValueList CoTExternalApiFormatter::ConstructCommandBaseMessage(const ZqKeyValueList&) const {
  throw std::runtime_error(kNoCommands);
}

SendStatus CoTExternalApiSignaller::Signal(const ZqKeyValueList& message) const {
  if (message.IsEmpty()) return {};
  return Emit(message, __PRETTY_FUNCTION__);
}

CoTExternalApi::CoTExternalApi(ZqTimeInterval minimumUpdateInterval, TimeSource timeSource)
    : formatter_(std::make_shared<CoTExternalApiFormatter>(std::move(timeSource))),
      signaller_(std::make_shared<CoTExternalApiSignaller>()),
      minimumUpdateInterval_(minimumUpdateInterval),
      tracks_(std::make_shared<TrackTable>()) {}

CoTExternalApi::~CoTExternalApi() {
  kept_.clear();
  tracks_.reset();
  signaller_.reset();
  formatter_.reset();
}

ZqTimestamp CoTExternalApi::GetTime() { return ZqTimestamp::Now(); }

bool CoTExternalApi::PassTrackTable(TrackTable& table, ZqTimeInterval minimumUpdateInterval, const std::string& stream,
                                    const ZqKeyValueList& message) {
  if (!message.HasKey("event")) return true;
  const ZqKeyValueList& event = message.Get("event").GetKeyValueList();
  if (!event.HasKey("@uid")) return true;
  const std::string& uid = event.Get("@uid").GetString();
  if (stream == "TrackAddedDataMessage") {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.lastForwarded[uid] = ZqTimestamp::Now();
  } else if (stream == "TrackUpdatedDataMessage") {
    std::lock_guard<std::mutex> lock(table.mutex);
    const ZqTimestamp now = ZqTimestamp::Now();
    ZqTimestamp& last = table.lastForwarded.at(uid);
    if (minimumUpdateInterval.GetNanoSeconds() > 0 && (now - last) < minimumUpdateInterval) return false;
    last = now;
  } else if (stream == "TrackRemovedDataMessage") {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.lastForwarded.erase(uid);
  }
  return true;
}

void CoTExternalApi::RegisterSubscription(const std::string& name, StreamSignal& signal) {
  std::weak_ptr<TrackTable> weakTracks = tracks_;
  std::weak_ptr<CoTExternalApiSignaller> weakSignaller = signaller_;
  StreamSignal::slot_type receiver([weakTracks, weakSignaller, formatter = formatter_,
                                    interval = minimumUpdateInterval_, name](const ZqKeyValueList& message) {
    // The signal keeps both alive while this runs; the locks only guard a call that races
    // the front-end's end.
    const std::shared_ptr<TrackTable> tracks = weakTracks.lock();
    const std::shared_ptr<CoTExternalApiSignaller> signaller = weakSignaller.lock();
    if (!tracks || !signaller) return;
    if (!PassTrackTable(*tracks, interval, name, message)) return;
    signaller->Signal(formatter->ConstructStreamMessage(message, ZqKeyValueList("stream", ZqValue(name))));
  });
  receiver.track_foreign(weakSignaller);
  receiver.track_foreign(weakTracks);
  signal.connect(receiver);
}

void CoTExternalApi::Keep(ZqScopedConnection connection) { kept_.push_back(std::move(connection)); }

void CoTExternalApi::RegisterCommand(const std::string&, std::function<ZqKeyValueList(ZqKeyValueList)>,
                                     const std::vector<std::string>&) {
  throw std::runtime_error(kNoCommands);
}

void CoTExternalApi::RunCommand(ZqKeyValueList) const { throw std::runtime_error(kNoCommands); }

bool CoTExternalApi::SyncsWithBinary(const ZqKeyValueList&) const { return false; }

void CoTExternalApi::PushBinary(std::shared_ptr<const ZqDataBlock>) const {
  throw std::runtime_error("Binary push not supported");
}

ZqConnection CoTExternalApi::ConnectToStreams(const StreamSlot& slot) { return signaller_->ConnectToSignal(slot); }

ZqConnection CoTExternalApi::ConnectToKill(const KillSlot&) { return {}; }

std::vector<CoTExternalApi::InitialResponse> CoTExternalApi::GetInitialResponses() const { return {}; }

ZqKeyValueList CoTExternalApi::ErrorReport(std::string text, const ZqKeyValueList& request) const {
  ZqPrintError("CoTExternalApi::Error: %s: %s", text.c_str(), ZqValue(request).ToJson(false).c_str());
  return {};
}

}  // namespace Api
