#pragma once

#include <zqf/api/framework/AccessLevel.h>
#include <zqf/api/framework/CommandDocumentation.h>
#include <zqf/api/framework/CommandValidator.h>
#include <zqf/api/framework/ExternalApiAccessRegistration.h>
#include <zqf/api/framework/ExternalApiBinaryState.h>
#include <zqf/api/framework/ExternalApiDocumentation.h>
#include <zqf/api/framework/ExternalApiFormatter.h>
#include <zqf/api/framework/ExternalApiStreamSubscription.h>
#include <zqf/api/framework/ExternalApiStreamWriter.h>
#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>
#include <zqf/api/framework/IExternalApi.h>
#include <zqf/api/framework/SubscriptionDescription.h>
#include <zqf/api/framework/SubscriptionIdentifier.h>
#include <zqf/api/framework/TmpBinaryApi.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Api {

// The registry behind one client's external API: command sets register named commands, streams
// and binary upload states on it, each with documentation, JSON schemas and an access level, and
// the client's session hands it every request and binary frame. The instance serves one client
// at one level (`GetAccessLevel`); a name registered at a higher level is refused to it.
//
// A request is a key-value list with "command", an optional "id" and the command's parameters at
// the top level. RunCommand checks the name, the level and the request schema, runs the handler
// on the calling thread and sends its answer through the stream receivers:
//   {"ok": true, "command", "id", "data"[, "kill"]} or {"ok": false, "command", "id", "error"}
// with these refusals: "Missing \"command\" key or wrong format (must be string)" (without
// "command"), "Unknown command", "Too low access level to run the command: <name>", the
// validation report, and "Error running command <name>: <text>" for a handler's exception or
// error text. Stream subscriptions and uploads are opened by commands of a command set; their
// refusals are exceptions with fixed texts that those commands' errors carry.
//
// Registration happens before the instance reaches a session, and the registries are only read
// afterwards, from any thread, without a lock. Commands that do not sync with binary frames may
// run concurrently; the subscription table has a lock of its own, never held while a handler or a
// stream factory runs. Uploads are not locked: the caller serialises PushBinary with the commands
// that SyncsWithBinary names. Reply, error and stream-writer functions may be used from any
// thread, and after the instance is gone.
class ExternalApi : public IExternalApi<ZqKeyValueList>, public TmpBinaryApi {
 public:
  using ReplyFunction = std::function<void(ZqKeyValueList)>;
  using ErrorFunction = std::function<void(const std::string&)>;
  // The handler forms: returning the result; answering through the reply function (failure only
  // by throwing); answering through reply or error function, at once or later, from any thread.
  using SyncHandler = std::function<ZqKeyValueList(ZqKeyValueList)>;
  using ReplyHandler = std::function<void(ZqKeyValueList, ReplyFunction)>;
  using FullHandler = std::function<void(ZqKeyValueList, ReplyFunction, ErrorFunction)>;
  using StreamFactory = std::function<std::shared_ptr<ExternalApiStreamSubscription>(
      ZqKeyValueList, const std::shared_ptr<ExternalApiStreamWriterInstance>&)>;
  using BinaryStateFactory = std::function<std::shared_ptr<ExternalApiBinaryState>(ZqKeyValueList)>;

  // An instance for a client at `level`. Its formatter uses "command", `streamWord` and "binary";
  // at most `maxSubscriptions` subscriptions may be active at once.
  ExternalApi(const AccessLevel& level, const std::string& name, const std::string& description,
              const std::string& streamWord, std::size_t maxSubscriptions);
  ~ExternalApi() override;
  ExternalApi(const ExternalApi&) = delete;
  ExternalApi& operator=(const ExternalApi&) = delete;

  // Registers a command with a validator of the documentation's request schema; the stored
  // documentation holds the complete request and reply message schemas. Throws
  // std::runtime_error "Command with identifier <name> already exists" for a command of that
  // name (nothing changed), and "Command already registered: <name>" when a stream or upload
  // state holds the name (the command then stays registered, without a level).
  void RegisterCommand(const std::string& name, SyncHandler handler, CommandDocumentation documentation,
                       const AccessLevel& level, CommandOptions options);
  void RegisterCommand(const std::string& name, ReplyHandler handler, CommandDocumentation documentation,
                       const AccessLevel& level, CommandOptions options);
  void RegisterCommand(const std::string& name, FullHandler handler, CommandDocumentation documentation,
                       const AccessLevel& level, CommandOptions options);

  // Registers a stream; the stored documentation keeps the parameter schema and holds the
  // complete stream message schema. Throws "Stream already registered: <name>" (nothing
  // changed) and "Command already registered: <name>" as RegisterCommand does.
  void RegisterStream(const std::string& name, StreamFactory factory, StreamDocumentation documentation,
                      const AccessLevel& level);
  // Registers an upload state; only the documentation's request schema is used. Throws
  // "Command with identifier <name> already exists" for a state of that name and "Command
  // already registered: <name>" as RegisterCommand does.
  void RegisterBinaryState(const std::string& name, BinaryStateFactory factory, StreamDocumentation documentation,
                           const AccessLevel& level);
  // Adds or replaces (in place) a message sent to the client once when it connects.
  void RegisterInitialResponse(const std::string& name, std::function<ZqKeyValueList()> function);

  std::string GetName() const { return documentation_.GetName(); }
  std::string GetDescription() const { return documentation_.GetDescription(); }
  AccessLevel GetAccessLevel() const { return accessLevel_; }
  // The IP address of the client this instance serves, empty when not known. Set before any
  // command set registers: command sets that serve only their own client read it then.
  void SetClientAddress(std::string address) { clientAddress_ = std::move(address); }
  const std::string& GetClientAddress() const { return clientAddress_; }
  // The level of a command, stream or upload state. Throws "Unknown command: <name>".
  AccessLevel GetCommandAccessLevel(const std::string& name) const;
  // Command names in ascending byte order; all, or those registered at most at `level`.
  std::vector<std::string> GetCommandList() const;
  std::vector<std::string> GetCommandListFilteredByAccessLevel(AccessLevel level) const;
  // The same over the streams. Upload states are in neither list.
  std::vector<std::string> GetStreamList() const;
  std::vector<std::string> GetStreamListFilteredByAccessLevel(AccessLevel level) const;
  // Throw as ExternalApiDocumentation's do.
  CommandDocumentation GetCommandDocumentation(const std::string& name) const;
  StreamDocumentation GetStreamDocumentation(const std::string& name) const;

  // The message schemas of the formatter (ExternalApiFormatter) for this instance's words.
  ZqKeyValueList CreateCommandJsonSchema(const std::string& name, ZqKeyValueList schema) const;
  ZqKeyValueList CreateCommandResponseJsonSchema(ZqKeyValueList schema) const;
  ZqKeyValueList CreateStreamJsonSchema(ZqKeyValueList schema) const;
  ZqKeyValueList CreateCommandErrorJsonSchema(const std::string& name) const;
  ZqKeyValueList CreateStreamErrorJsonSchema(const std::string& name) const;

  // Runs one request (see the class comment). Only these exceptions pass out: one thrown by a
  // validator (a faulty schema), one not derived from std::exception thrown by a handler, and
  // one thrown by a receiver while an error message is sent.
  void RunCommand(ZqKeyValueList request) const override;
  bool SyncsWithBinary(const ZqKeyValueList& request) const override;
  // Sends {"ok": true, "binary": state name, "data": what OnData returned}; "Binary data push
  // not inititated" when no upload is current, "Error receiving binary data: <text>" when the
  // state or a receiver throws (the upload stays current). Never throws for those faults.
  void PushBinary(std::shared_ptr<const ZqDataBlock> block) const override;
  ZqConnection ConnectToStreams(const StreamSlot& slot) override;
  ZqConnection ConnectToKill(const KillSlot& slot) override;
  // One function per initial response, in order of registration; each returns {"ok": true,
  // stream word: name, "data"}. They refer to this instance.
  std::vector<InitialResponse> GetInitialResponses() const override;
  // {"ok": false, "common" and "id" when the request has them, "error": text}; nothing is sent.
  ZqKeyValueList ErrorReport(std::string text, const ZqKeyValueList& request) const override;

  // Creates a subscription to the stream under the client's identifier; the factory runs on this
  // thread without the subscription lock and may send at once. Throws std::runtime_error with
  // "Unknown stream: <name>", "Too low access level to initialize stream: <name>", the
  // validation report, or "Error initializing stream <name>: " followed by "Maximum number of
  // subscriptions reached", "A subscription with id '<id>' already exists." or the factory's
  // text. After a refusal nothing of this call is left behind.
  void InitSubscription(const std::string& streamName, const SubscriptionIdentifier& id,
                        const ZqKeyValueList& parameters);
  // Ends the subscription. Throws "No stream with id '<id>' was found." when it is not active.
  void StopSubscription(const SubscriptionIdentifier& id);
  // Merges the given parameters over the stored ones (given keys first, then the stored keys
  // they lack), validates and applies them. Throws "No stream with id '<id>' was found.",
  // "Stream '<name>' does not support updating.", the validation report or what the
  // subscription's Update throws; the stored parameters then stay as they were.
  void UpdateSubscription(const SubscriptionIdentifier& id, const ZqKeyValueList& parameters);
  // The subscriptions whose objects are active, in no particular order.
  std::vector<SubscriptionDescription> GetActiveSubscriptions() const;

  // Starts an upload. Throws "Invalid identifier on binary push set. Another state was already
  // set." while one is current (also for the same name), "Unknown binary state: <name>", "Too
  // low access level to initialize binary push: <name>", the validation report, or what the
  // factory throws (no upload is then current).
  void SetBinaryPushState(const std::string& name, const ZqKeyValueList& parameters) override;
  // Finalizes and ends the current upload. Throws "Invalid state on binary push reset. No state
  // set.", "Invalid identifier on binary push reset. Another state was already set.", "Too low
  // access level to finalize binary push: <name>" (the upload stays current), or what Finalize
  // throws (the upload has ended all the same).
  void ResetBinaryPushState(const std::string& name) override;

 private:
  struct CommandEntry {
    FullHandler handler;
    CommandValidator validator;
    std::pair<bool, std::string> kill;
  };
  struct StreamEntry {
    std::string name;
    StreamFactory factory;
    CommandValidator validator;
  };
  struct ActiveSubscription {
    const StreamEntry* stream;
    ZqKeyValueList parameters;
    std::shared_ptr<ExternalApiStreamSubscription> subscription;
    std::shared_ptr<ExternalApiStreamWriterInstance> writerInstance;
  };
  struct BinaryStateEntry {
    BinaryStateFactory factory;
    CommandValidator validator;
  };
  struct IdentifierHash {
    std::size_t operator()(const SubscriptionIdentifier& id) const;
  };

  void SendError(MessageClass messageClass, std::string text, const ZqKeyValueList& base) const;
  // Call with mutex_ held.
  void ReserveSubscription(const std::string& streamName, const SubscriptionIdentifier& id);
  void PruneInactiveSubscriptions();

  std::unordered_map<std::string, CommandEntry> commands_;
  std::vector<std::pair<std::string, std::function<ZqKeyValueList()>>> initialResponses_;
  std::unordered_map<std::string, StreamEntry> streams_;
  std::unordered_map<SubscriptionIdentifier, ActiveSubscription, IdentifierHash> activeSubscriptions_;
  std::unordered_set<SubscriptionIdentifier, IdentifierHash> reservedSubscriptionIds_;
  mutable std::mutex mutex_;  // guards activeSubscriptions_ and reservedSubscriptionIds_ only
  ExternalApiDocumentation documentation_;
  ExternalApiAccessRegistration accessRegistration_;
  std::string streamWord_;
  std::shared_ptr<const ExternalApiFormatter> formatter_;
  std::shared_ptr<ExternalApiStreamWriter<ZqKeyValueList>> writer_;
  std::pair<std::string, std::shared_ptr<ExternalApiBinaryState>> binaryPushState_;
  std::unordered_map<std::string, BinaryStateEntry> binaryStates_;
  std::unordered_set<std::string> binarySyncedCommands_;
  AccessLevel accessLevel_;
  std::size_t maxSubscriptions_;
  std::string clientAddress_;
};

}  // namespace Api
