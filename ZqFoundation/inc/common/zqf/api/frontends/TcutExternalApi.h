#pragma once

#include <zqf/api/framework/IExternalApi.h>
#include <zqf/api/frontends/XmlFrontEndSignaller.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/xml/ZqXmlElement.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class ZqTimeController;

namespace Api {

// "Missing attribute: <name>"; the name is kept without "@".
class MissingAttributeError : public std::runtime_error {
 public:
  explicit MissingAttributeError(const std::string& attribute)
      : std::runtime_error("Missing attribute: " + attribute), attribute_(attribute) {}
  const std::string& GetAttribute() const { return attribute_; }

 private:
  std::string attribute_;
};

// A TCUT message of the wrong shape.
class InvalidFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The running count of stream reports: 0, 1, ... 65535, 0, ...; any thread.
class TcutCounter {
 public:
  int GetCounter();

 private:
  int counter_ = -1;
  std::mutex mutex_;
};

// Builds the TCUT messages of one front-end: command replies ("CommandMessage" with a
// "Response"), "ErrorMessage"s and "StatusMessage"/"DataMessage" reports, every one with the
// header "revision" "3.0", the own system name, the clock's microseconds ("time") and
// "time_is_valid" (a time controller reporting good status). Messages are key-value lists in
// the XML convention ("@" attributes, "#text", child elements).
class TcutExternalApiFormatter {
 public:
  using Clock = std::function<int64_t()>;

  TcutExternalApiFormatter(std::string sourceSystem, std::shared_ptr<ZqTimeController> timeController, Clock clock);

  std::string GetSourceSystem() const;
  void SetSourceSystem(const std::string& name);
  bool TimeIsValid() const;

  Xml::ZqXmlElement ConstructCommandBaseMessage(const ZqKeyValueList& request) const;
  ZqKeyValueList ConstructCommandResponseMessage(const ZqKeyValueList& result, const ZqKeyValueList& request) const;
  ZqKeyValueList ConstructCommandErrorMessage(const std::string& text, const ZqKeyValueList& request) const;
  // Its destination is always "UNKNOWN".
  ZqKeyValueList ConstructGenericErrorMessage(const std::string& text, const ZqKeyValueList& request) const;
  // Advances the counter.
  Xml::ZqXmlElement ConstructStreamBaseMessage(const std::string& kind) const;
  // A "StatusMessage" for a stream whose name contains "StatusMessage", else a "DataMessage" for
  // one containing "DataMessage"; else std::runtime_error "Unknown stream message type: <name>".
  ZqKeyValueList ConstructStreamMessage(const ZqKeyValueList& data, const ZqKeyValueList& description) const;

 private:
  std::string sourceSystem_;
  mutable std::mutex mutex_;
  std::shared_ptr<ZqTimeController> timeController_;
  Clock clock_;
  std::shared_ptr<TcutCounter> counter_;
};

// Hands outgoing messages to the connected sessions; empty messages too.
class TcutExternalApiSignaller : public XmlFrontEndSignaller {
 public:
  // The last receiver's status, or an empty one when none answered or a receiver threw (logged).
  SendStatus Signal(const ZqKeyValueList& message) const;
};

// The TCUT front-end of the external API. A peer's "CommandMessage" names its "source_system",
// a "command_id", the "destination_system" and one command element inside "Request"; a command
// addressed to this system (its source system, byte for byte) runs its registered handler with
// the command element's content, and the reply goes out as a "CommandMessage" with a "Response".
// Commands addressed elsewhere are dropped without a reply. Stream messages go out as counted
// reports. Refusals ("Invalid command format", "Unknown command", "Missing attribute: <name>",
// "Error running command <name>: <text>") are replies with "success" "false"; a message without
// its root or header attributes throws towards the session, which answers with ErrorReport.
//
// Threads: commands are registered before the front-end serves a session; RunCommand and the
// stream receivers may run on several threads at once.
class TcutExternalApi : public IExternalApi<ZqKeyValueList> {
 public:
  using Handler = std::function<ZqKeyValueList(ZqKeyValueList)>;
  using Clock = TcutExternalApiFormatter::Clock;
  using StreamSignal = ZqSignal<void(const ZqKeyValueList&)>;

  TcutExternalApi(std::string sourceSystem, std::shared_ptr<ZqTimeController> timeController, Clock clock);
  ~TcutExternalApi() override;

  // The wall clock in microseconds since the epoch, the ordinary clock.
  static int64_t GetMicrosecsSinceEpoch();
  static std::string GetName() { return "Haltvane Tcut API"; }

  std::string GetSourceSystem() const;
  void SetSourceSystem(const std::string& name);

  // Stores the handler behind a check for the required attributes (names without "@"); a second
  // registration of a name replaces the first.
  void RegisterCommand(const std::string& name, Handler handler, const std::vector<std::string>& requiredAttributes);
  // Reports every message of the stream while the signal and this front-end's signaller live.
  void RegisterSubscription(const std::string& name, StreamSignal& signal);
  void Keep(ZqScopedConnection connection);

  void RunCommand(ZqKeyValueList request) const override;
  bool SyncsWithBinary(const ZqKeyValueList& request) const override;
  void PushBinary(std::shared_ptr<const ZqDataBlock> block) const override;
  ZqConnection ConnectToStreams(const StreamSlot& slot) override;
  ZqConnection ConnectToKill(const KillSlot& slot) override;
  std::vector<InitialResponse> GetInitialResponses() const override;
  ZqKeyValueList ErrorReport(std::string text, const ZqKeyValueList& request) const override;

  // Throws InvalidFormatError or MissingAttributeError for a message without its root or header.
  void ThrowOnInvalidCommand(const ZqKeyValueList& message) const;
  static bool HasValidCommandFormat(const ZqKeyValueList& message);
  bool AdressedToThis(const ZqKeyValueList& message) const;
  // The key of the one entry of "Request"; InvalidFormatError "Only single requests supported".
  static std::string GetCommandIdentifier(const ZqKeyValueList& message);
  // The entries of "Request" that are not attributes or text.
  static ZqKeyValueList GetCommandKeyValueList(const ZqKeyValueList& message);
  // The command element's content; InvalidFormatError "Only single requests supported".
  static ZqKeyValueList StripCommand(const ZqKeyValueList& message);
  Handler WithFormatCheck(Handler handler, const std::vector<std::string>& requiredAttributes) const;

 private:
  std::unordered_map<std::string, Handler> commands_;
  std::shared_ptr<TcutExternalApiFormatter> formatter_;
  std::shared_ptr<TcutExternalApiSignaller> signaller_;
  std::vector<ZqScopedConnection> kept_;
};

}  // namespace Api
