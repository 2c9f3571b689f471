#pragma once

#include <zqf/api/framework/IExternalApi.h>
#include <zqf/api/frontends/XmlFrontEndSignaller.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Api {

// Builds the outgoing Cursor-on-Target event of a stream message: the first entry of the
// message as an XML element, stamped with "time", "stale" and "version" "2.0" (and "start" for
// sensor status streams), converted back to a one-entry list. Read-only after construction.
class CoTExternalApiFormatter {
 public:
  using TimeSource = std::function<ZqTimestamp()>;

  // The start time ("start" of every sensor status event) is the wall clock now.
  explicit CoTExternalApiFormatter(TimeSource timeSource);

  // The stamped event; empty for an empty message. The description's "stream" names the stream:
  // a name containing "SensorStatusMessage" is a sensor status (stale after 30 s), else one
  // containing "DataMessage" a data message (stale after 1.5 s); any other throws
  // std::runtime_error "Unknown stream message type". std::bad_function_call without a time source.
  ZqKeyValueList ConstructStreamMessage(const ZqKeyValueList& data, const ZqKeyValueList& description) const;
  // All throw std::runtime_error "CoT Commands are not implemented".
  ZqKeyValueList ConstructGenericErrorMessage(const std::string& text, const ZqKeyValueList& message) const;
  ZqKeyValueList ConstructCommandResponseMessage(const ZqKeyValueList& result, const ZqKeyValueList& request) const;
  ZqKeyValueList ConstructCommandErrorMessage(const std::string& text, const ZqKeyValueList& request) const;
  ZqKeyValueList ConstructCommandBaseMessage(const ZqKeyValueList& request) const;

  ZqTimestamp GetStartTime() const { return startTime_; }

 private:
  TimeSource timeSource_;
  ZqTimestamp startTime_;
};

// Hands outgoing events to the connected sessions.
class CoTExternalApiSignaller : public XmlFrontEndSignaller {
 public:
  // Emits a non-empty message; the last receiver's status, or an empty one when none answered
  // or a receiver threw (logged).
  SendStatus Signal(const ZqKeyValueList& message) const;
};

// The Cursor-on-Target front-end of the external API: no commands; it passes the host's sensor
// status and track streams on to its session as stamped CoT events, and lets each track's
// updates through at most once per minimum interval (0 or less: all of them). A track is known
// from its "TrackAddedDataMessage" until its "TrackRemovedDataMessage"; an update of an unknown
// track throws std::out_of_range towards the emitter.
//
// Threads: stream receivers run on the emitting threads, several at once; the track table has a
// lock of its own, held only for its lookup and update. A receiver still running while the
// front-end is destroyed keeps the table alive until it returns; receivers called after that
// do nothing.
class CoTExternalApi : public IExternalApi<ZqKeyValueList> {
 public:
  using TimeSource = CoTExternalApiFormatter::TimeSource;
  using StreamSignal = ZqSignal<void(const ZqKeyValueList&)>;

  CoTExternalApi(ZqTimeInterval minimumUpdateInterval, TimeSource timeSource);
  ~CoTExternalApi() override;

  // The wall clock, the ordinary time source.
  static ZqTimestamp GetTime();

  // Forwards the stream's messages; the receiver stays connected while the signal and this
  // front-end live.
  void RegisterSubscription(const std::string& name, StreamSignal& signal);
  // Holds the connection until the front-end is destroyed.
  void Keep(ZqScopedConnection connection);
  // Throws std::runtime_error "CoT Commands are not implemented".
  void RegisterCommand(const std::string& name, std::function<ZqKeyValueList(ZqKeyValueList)> handler,
                       const std::vector<std::string>& requiredAttributes);

  void RunCommand(ZqKeyValueList request) const override;
  bool SyncsWithBinary(const ZqKeyValueList& request) const override;
  void PushBinary(std::shared_ptr<const ZqDataBlock> block) const override;
  ZqConnection ConnectToStreams(const StreamSlot& slot) override;
  ZqConnection ConnectToKill(const KillSlot& slot) override;
  std::vector<InitialResponse> GetInitialResponses() const override;
  ZqKeyValueList ErrorReport(std::string text, const ZqKeyValueList& request) const override;

 private:
  struct TrackTable {
    std::mutex mutex;
    std::unordered_map<std::string, ZqTimestamp> lastForwarded;
  };

  // Whether the message goes out, after the table has taken note of it.
  static bool PassTrackTable(TrackTable& table, ZqTimeInterval minimumUpdateInterval, const std::string& stream,
                             const ZqKeyValueList& message);

  std::shared_ptr<CoTExternalApiFormatter> formatter_;
  std::shared_ptr<CoTExternalApiSignaller> signaller_;
  ZqTimeInterval minimumUpdateInterval_;
  // Shared with the receivers, which track it beside the signaller.
  std::shared_ptr<TrackTable> tracks_;
  std::vector<ZqScopedConnection> kept_;
};

}  // namespace Api
