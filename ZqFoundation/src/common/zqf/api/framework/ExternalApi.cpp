/*
 * Registers commands, streams and binary states with their validators and access levels, then
 * checks incoming requests against them and sends results through writer_. RunCommand and
 * PushBinary answer refusals and std exceptions with error messages, while the subscription and
 * binary state calls throw ZqException to the caller. mutex_ guards the active and reserved
 * subscriptions; the registration tables are used without it. A name has to be registered before a
 * request can use it.
 */
#include <zqf/api/framework/ExternalApi.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqJobTail.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <functional>

namespace Api {
namespace {

const char* const kMissingCommand = "Missing \"command\" key or wrong format (must be string)";

ZqException Refusal(ZqErrorKind kind, const std::string& text) { return ZqException(kind, text); }

std::string InitializingStream(const std::string& streamName, const std::string& reason) {
  return "Error initializing stream " + streamName + ": " + reason;
}

std::string AlreadyExists(const SubscriptionIdentifier& id) {
  return "A subscription with id '" + SubscriptionIdentifierText(id) + "' already exists.";
}

std::string NoStream(const SubscriptionIdentifier& id) {
  return "No stream with id '" + SubscriptionIdentifierText(id) + "' was found.";
}

// The names of the map that `keep` accepts, in ascending byte order (std::string compares its
// characters as unsigned bytes).
template <typename Map, typename Keep>
std::vector<std::string> SortedNames(const Map& map, Keep keep) {
  // Sorting makes the listing independent of the order in which the map is walked.
  std::vector<std::string> names;
  for (const auto& entry : map) {
    if (keep(entry.first)) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::size_t ExternalApi::IdentifierHash::operator()(const SubscriptionIdentifier& id) const {
  return std::hash<SubscriptionIdentifier>()(id);
}

// Only the stream word is chosen by the caller. The word "binary" given here must match the key
// that PushBinary puts in its base, or its messages would lose the name of the state. The
// formatter and writer are shared pointers because reply functions keep them too.
ExternalApi::ExternalApi(const AccessLevel& level, const std::string& name, const std::string& description,
                         const std::string& streamWord, std::size_t maxSubscriptions)
    : documentation_(name, description),
      streamWord_(streamWord),
      formatter_(std::make_shared<const ExternalApiFormatter>("command", streamWord, "binary")),
      writer_(std::make_shared<ExternalApiStreamWriter<ZqKeyValueList>>()),
      accessLevel_(level),
      maxSubscriptions_(maxSubscriptions) {}

// The subscriptions end here, without the lock: nobody else can reach the instance any more.
ExternalApi::~ExternalApi() = default;

// Adapts a handler that returns its result: the returned list becomes the reply. The error
// function goes unused, since an exception from the handler reaches RunCommand, which sends the
// error message.
void ExternalApi::RegisterCommand(const std::string& name, SyncHandler handler, CommandDocumentation documentation,
                                  const AccessLevel& level, CommandOptions options) {
  FullHandler full = [handler = std::move(handler)](ZqKeyValueList request, ReplyFunction reply, ErrorFunction) {
    ZqKeyValueList result = handler(std::move(request));
    // The reply is all that is left of the command.
    const ZqJobTail tail;
    reply(std::move(result));
  };
  RegisterCommand(name, std::move(full), std::move(documentation), level, std::move(options));
}

// The handler gets the reply function by value and may keep it to answer after it has returned. It
// is given no error function, so it reports a failure by throwing before it returns.
void ExternalApi::RegisterCommand(const std::string& name, ReplyHandler handler, CommandDocumentation documentation,
                                  const AccessLevel& level, CommandOptions options) {
  FullHandler full = [handler = std::move(handler)](ZqKeyValueList request, ReplyFunction reply, ErrorFunction) {
    handler(std::move(request), std::move(reply));
  };
  RegisterCommand(name, std::move(full), std::move(documentation), level, std::move(options));
}

// The other two overloads end here. The name is claimed in commands_ first, so a duplicate is
// refused before the documentation and access level are touched.
void ExternalApi::RegisterCommand(const std::string& name, FullHandler handler, CommandDocumentation documentation,
                                  const AccessLevel& level, CommandOptions options) {
  // The validator takes its own copy of the schema before the documented one is wrapped below. It
  // therefore checks the handler's schema as given, without the added command and id properties. A
  // validationSchema in the options replaces the documented schema for checking only.
  CommandValidator validator =
      MakeCommandValidator(options.validationSchema ? *options.validationSchema : documentation.requestSchema);
  if (!commands_.emplace(name, CommandEntry{std::move(handler), std::move(validator), options.kill}).second) {
    throw Refusal(ZqErrorKind::AlreadyExists, "Command with identifier " + name + " already exists");
  }
  documentation.requestSchema = formatter_->CreateInputMessageSchema(name, std::move(documentation.requestSchema));
  documentation.responseSchema =
      formatter_->CreateOutputMessageSchema(MessageClass::Command, std::move(documentation.responseSchema));
  documentation_.RegisterCommand(name, std::move(documentation));
  accessRegistration_.RegisterCommand(name, level);
  if (options.syncsWithBinary) binarySyncedCommands_.insert(name);
}

// Commands, streams and binary states share accessRegistration_, which throws on a second entry,
// so a stream can't be registered under the name of a command. The request schema is documented as
// given; only the response schema gets the message envelope.
void ExternalApi::RegisterStream(const std::string& name, StreamFactory factory, StreamDocumentation documentation,
                                 const AccessLevel& level) {
  CommandValidator validator = MakeCommandValidator(documentation.requestSchema);
  if (!streams_.emplace(name, StreamEntry{name, std::move(factory), std::move(validator)}).second) {
    throw Refusal(ZqErrorKind::AlreadyExists, "Stream already registered: " + name);
  }
  documentation.responseSchema =
      formatter_->CreateOutputMessageSchema(MessageClass::Stream, std::move(documentation.responseSchema));
  documentation_.RegisterStream(name, std::move(documentation));
  accessRegistration_.RegisterCommand(name, level);
}

void ExternalApi::RegisterBinaryState(const std::string& name, BinaryStateFactory factory,
                                      StreamDocumentation documentation, const AccessLevel& level) {
  // Nothing else of the documentation is used here, so its request schema can be moved instead of
  // copied.
  CommandValidator validator = MakeCommandValidator(std::move(documentation.requestSchema));
  if (!binaryStates_.emplace(name, BinaryStateEntry{std::move(factory), std::move(validator)}).second) {
    throw Refusal(ZqErrorKind::AlreadyExists, "Command with identifier " + name + " already exists");
  }
  accessRegistration_.RegisterCommand(name, level);
}

// A second registration under the same name replaces the function but keeps its place. Registering
// A, B and then A again still gives the responses in the order A, B.
void ExternalApi::RegisterInitialResponse(const std::string& name, std::function<ZqKeyValueList()> function) {
  for (auto& [registered, stored] : initialResponses_) {
    if (registered == name) {
      stored = std::move(function);
      return;
    }
  }
  initialResponses_.emplace_back(name, std::move(function));
}

AccessLevel ExternalApi::GetCommandAccessLevel(const std::string& name) const {
  return accessRegistration_.GetCommandAccessLevel(name);
}

std::vector<std::string> ExternalApi::GetCommandList() const {
  return SortedNames(commands_, [](const std::string&) { return true; });
}

// Relies on the order of the AccessLevel values, as the check in RunCommand does: a name is listed
// when its required level is not above the given one.
std::vector<std::string> ExternalApi::GetCommandListFilteredByAccessLevel(AccessLevel level) const {
  return SortedNames(commands_, [&](const std::string& name) { return GetCommandAccessLevel(name) <= level; });
}

std::vector<std::string> ExternalApi::GetStreamList() const {
  return SortedNames(streams_, [](const std::string&) { return true; });
}

std::vector<std::string> ExternalApi::GetStreamListFilteredByAccessLevel(AccessLevel level) const {
  return SortedNames(streams_, [&](const std::string& name) { return GetCommandAccessLevel(name) <= level; });
}

CommandDocumentation ExternalApi::GetCommandDocumentation(const std::string& name) const {
  return documentation_.GetCommandDocumentation(name);
}

StreamDocumentation ExternalApi::GetStreamDocumentation(const std::string& name) const {
  return documentation_.GetStreamDocumentation(name);
}

ZqKeyValueList ExternalApi::CreateCommandJsonSchema(const std::string& name, ZqKeyValueList schema) const {
  return formatter_->CreateInputMessageSchema(name, std::move(schema));
}

ZqKeyValueList ExternalApi::CreateCommandResponseJsonSchema(ZqKeyValueList schema) const {
  return formatter_->CreateOutputMessageSchema(MessageClass::Command, std::move(schema));
}

ZqKeyValueList ExternalApi::CreateStreamJsonSchema(ZqKeyValueList schema) const {
  return formatter_->CreateOutputMessageSchema(MessageClass::Stream, std::move(schema));
}

ZqKeyValueList ExternalApi::CreateCommandErrorJsonSchema(const std::string& name) const {
  return formatter_->CreateErrorMessageSchema(MessageClass::Command, name);
}

ZqKeyValueList ExternalApi::CreateStreamErrorJsonSchema(const std::string& name) const {
  return formatter_->CreateErrorMessageSchema(MessageClass::Stream, name);
}

void ExternalApi::SendError(MessageClass messageClass, std::string text, const ZqKeyValueList& base) const {
  writer_->Send(formatter_->ConstructErrorMessage(messageClass, std::move(text), base));
}

// The checks run in a fixed order: command word, known name, access level, schema. The first that
// fails sends one error message and ends the call, so the handler sees only requests that passed
// them all.
void ExternalApi::RunCommand(ZqKeyValueList request) const {
  const std::string name = formatter_->ParseCommand(request);
  if (name.empty()) {
    // With the Common class the message looks for the key "common" in the request, so it echoes an
    // id but not the malformed command.
    SendError(MessageClass::Common, kMissingCommand, request);
    return;
  }
  const auto found = commands_.find(name);
  if (found == commands_.end()) {
    SendError(MessageClass::Command, "Unknown command", request);
    return;
  }
  const CommandEntry& entry = found->second;
  if (accessLevel_ < accessRegistration_.GetCommandAccessLevel(name)) {
    SendError(MessageClass::Command, "Too low access level to run the command: " + name, request);
    return;
  }
  // Lent to the validator as a value: a request may be megabytes of JSON.
  ZqValue held(std::move(request));
  auto [valid, report] = entry.validator(held);
  // The list was moved into held, so it has to come back before anything reads request again.
  // Without this the error message below would lose the command and id.
  request = std::move(held).GetKeyValueList();
  if (!valid) {
    SendError(MessageClass::Command, std::move(report), request);
    return;
  }
  // The reply and error functions share what their messages copy of the request (its command and
  // "id"), and may outlive it.
  ZqKeyValueList echoed;
  // For a request with command "x", id 7 and a large parameter list, echoed holds just "x" and 7,
  // so a reply kept for later doesn't hold the whole request in memory.
  for (const std::string& key : {formatter_->CommandWord(), std::string("id")}) {
    if (request.HasKey(key)) echoed.Add({key, request.Get(key)});
  }
  auto base = std::make_shared<const ZqKeyValueList>(std::move(echoed));
  // Captures shared pointers and copies, not this, so the reply can still be called after
  // RunCommand has returned or the API object is gone. The message is sent before Kill is called.
  ReplyFunction reply = [writer = writer_, formatter = formatter_, base, kill = entry.kill](ZqKeyValueList result) {
    writer->Send(formatter->ConstructOutputMessage(MessageClass::Command, std::move(result), *base, kill));
    if (kill.first) writer->Kill();
  };
  const std::string prefix = "Error running command " + name + ": ";
  ErrorFunction error = [writer = writer_, formatter = formatter_, base, prefix](const std::string& text) {
    writer->Send(formatter->ConstructErrorMessage(MessageClass::Command, prefix + text, *base));
  };
  try {
    entry.handler(std::move(request), std::move(reply), std::move(error));
  } catch (const std::exception& failure) {
    // reply and error have been moved into the handler by now, so the failure is sent directly.
    // base and prefix are still valid because the lambdas captured copies of them.
    SendError(MessageClass::Command, prefix + failure.what(), *base);
  }
}

// True only for a command registered with syncsWithBinary. A request with a missing or non-string
// command gives false.
bool ExternalApi::SyncsWithBinary(const ZqKeyValueList& request) const {
  const std::string name = formatter_->ParseCommand(request);
  return !name.empty() && binarySyncedCommands_.count(name) != 0;
}

// Builds the message without sending it; that is left to the caller.
ZqKeyValueList ExternalApi::ErrorReport(std::string text, const ZqKeyValueList& request) const {
  return formatter_->ConstructErrorMessage(MessageClass::Common, std::move(text), request);
}

ZqConnection ExternalApi::ConnectToStreams(const StreamSlot& slot) { return writer_->ConnectToStream(slot); }

ZqConnection ExternalApi::ConnectToKill(const KillSlot& slot) { return writer_->ConnectToKill(slot); }

std::vector<ExternalApi::InitialResponse> ExternalApi::GetInitialResponses() const {
  std::vector<InitialResponse> responses;
  responses.reserve(initialResponses_.size());
  for (const auto& [name, function] : initialResponses_) {
    // The registered function runs when the returned one is called, not here. Name and function
    // are copied, so a later RegisterInitialResponse doesn't change responses already handed out.
    // this is captured as a plain pointer, so the API object must outlive them.
    responses.emplace_back([this, name = name, function = function] {
      return formatter_->ConstructOutputMessage(MessageClass::Stream, function(), ZqKeyValueList(streamWord_, name),
                                                {});
    });
  }
  return responses;
}

// The id is reserved under the lock, the factory runs without it, and the result is stored under
// the lock again. A slow factory thus doesn't block other subscriptions, while a second call with
// the same id in the meantime is refused with AlreadyExists. Each failure after the reservation
// has to release the id, or it could not be used again.
void ExternalApi::InitSubscription(const std::string& streamName, const SubscriptionIdentifier& id,
                                   const ZqKeyValueList& parameters) {
  const auto found = streams_.find(streamName);
  if (found == streams_.end()) throw Refusal(ZqErrorKind::NotFound, "Unknown stream: " + streamName);
  const StreamEntry& stream = found->second;
  if (accessLevel_ < accessRegistration_.GetCommandAccessLevel(streamName)) {
    throw Refusal(ZqErrorKind::PermissionDenied, "Too low access level to initialize stream: " + streamName);
  }
  auto [valid, report] = stream.validator(parameters);
  if (!valid) throw Refusal(ZqErrorKind::InvalidInput, report);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ReserveSubscription(streamName, id);
  }
  // Takes mutex_ itself, so it must not be called while this thread holds the lock. Capturing id
  // by reference is enough because the lambda never leaves this call.
  auto release = [this, &id] {
    std::lock_guard<std::mutex> lock(mutex_);
    reservedSubscriptionIds_.erase(id);
  };
  std::shared_ptr<ExternalApiStreamWriterInstance> writerInstance;
  std::shared_ptr<ExternalApiStreamSubscription> subscription;
  try {
    // The factory gets the writer instance to send through, and the active entry stores it beside
    // the subscription.
    writerInstance = std::make_shared<ExternalApiIdStreamWriterInstance>(formatter_, writer_, streamName, id);
    subscription = stream.factory(parameters, writerInstance);
  } catch (const std::exception& failure) {
    release();
    // A std exception is reported as Unavailable with the stream name in its text; anything else
    // is passed on unchanged after the release.
    throw Refusal(ZqErrorKind::Unavailable, InitializingStream(streamName, failure.what()));
  } catch (...) {
    release();
    throw;
  }
  // The API asks every stored object whether it is active, so a factory that gives none has failed.
  if (!subscription) {
    release();
    throw Refusal(ZqErrorKind::Internal, InitializingStream(streamName, "The stream gave no subscription"));
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Removing the reservation and adding the active entry happen under one lock, so no other call
  // can find the id free in between.
  reservedSubscriptionIds_.erase(id);
  // The entry keeps a pointer to the stream's registration, which must stay in place as long as
  // the subscription is stored. UpdateSubscription uses it for the validator and the name.
  const bool inserted =
      activeSubscriptions_.emplace(id, ActiveSubscription{&stream, parameters, subscription, writerInstance}).second;
  if (!inserted) {
    lock.unlock();
    throw Refusal(ZqErrorKind::AlreadyExists, InitializingStream(streamName, AlreadyExists(id)));
  }
}

// The caller must hold mutex_. Pruning comes first so that ended subscriptions don't use up the
// limit: with a maximum of 2 and two stored, one of them ended, pruning leaves one and the new id
// is accepted.
void ExternalApi::ReserveSubscription(const std::string& streamName, const SubscriptionIdentifier& id) {
  PruneInactiveSubscriptions();
  if (activeSubscriptions_.size() >= maxSubscriptions_) {
    throw Refusal(ZqErrorKind::Unavailable, InitializingStream(streamName, "Maximum number of subscriptions reached"));
  }
  // Both sets are checked because an id whose factory is still running is in the reserved set
  // only.
  if (activeSubscriptions_.count(id) != 0 || reservedSubscriptionIds_.count(id) != 0) {
    throw Refusal(ZqErrorKind::AlreadyExists, InitializingStream(streamName, AlreadyExists(id)));
  }
  reservedSubscriptionIds_.insert(id);
}

// The caller must hold mutex_. Subscriptions that end by themselves stay stored until a call to
// this method removes them.
void ExternalApi::PruneInactiveSubscriptions() {
  for (auto entry = activeSubscriptions_.begin(); entry != activeSubscriptions_.end();) {
    if (entry->second.subscription->IsActive()) {
      ++entry;
      continue;
    }
    ZqPrintError("DEBUGGING: Pruning inactive subscription: %s", SubscriptionIdentifierText(entry->first).c_str());
    // erase gives the next entry, so the loop advances only in the branch that keeps one.
    entry = activeSubscriptions_.erase(entry);
  }
}

// No pruning happens here, so a subscription that has ended but is still stored can be stopped
// without a NotFound error.
void ExternalApi::StopSubscription(const SubscriptionIdentifier& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = activeSubscriptions_.find(id);
  if (found == activeSubscriptions_.end()) throw Refusal(ZqErrorKind::NotFound, NoStream(id));
  activeSubscriptions_.erase(found);
}

// The lock is held for the whole call, including the subscription's own Update, which must
// therefore not call back into a method that takes mutex_.
void ExternalApi::UpdateSubscription(const SubscriptionIdentifier& id, const ZqKeyValueList& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  PruneInactiveSubscriptions();
  const auto found = activeSubscriptions_.find(id);
  if (found == activeSubscriptions_.end()) throw Refusal(ZqErrorKind::NotFound, NoStream(id));
  ActiveSubscription& active = found->second;
  if (!active.subscription->SupportsUpdate()) {
    throw Refusal(ZqErrorKind::Unsupported, "Stream '" + active.stream->name + "' does not support updating.");
  }
  // New values win and stored ones fill the gaps: stored a=1, b=2 with an update of b=3 gives b=3,
  // a=1. The validator sees this merged list, so an update may leave out required parameters that
  // were given earlier.
  ZqKeyValueList merged = parameters;
  for (const ZqKeyValuePair& stored : active.parameters) {
    if (!merged.HasKey(stored.Key())) merged.Add(stored);
  }
  auto [valid, report] = active.stream->validator(merged);
  if (!valid) throw Refusal(ZqErrorKind::InvalidInput, report);
  active.subscription->Update(merged);
  // Stored only after Update has returned, so a refused or throwing update leaves the earlier
  // parameters in place.
  active.parameters = std::move(merged);
}

std::vector<SubscriptionDescription> ExternalApi::GetActiveSubscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SubscriptionDescription> descriptions;
  for (const auto& [id, active] : activeSubscriptions_) {
    // This method is const and can't prune, so ended subscriptions are skipped instead of removed.
    if (active.subscription->IsActive()) descriptions.push_back({active.stream->name, id, active.parameters});
  }
  return descriptions;
}

// One binary state can be open at a time, and a non-null pointer in binaryPushState_ marks it as
// open. The state is stored as the last step, so a refusal or a throwing factory leaves none open.
void ExternalApi::SetBinaryPushState(const std::string& name, const ZqKeyValueList& parameters) {
  if (binaryPushState_.second) {
    throw Refusal(ZqErrorKind::AlreadyExists, "Invalid identifier on binary push set. Another state was already set.");
  }
  const auto found = binaryStates_.find(name);
  if (found == binaryStates_.end()) throw Refusal(ZqErrorKind::NotFound, "Unknown binary state: " + name);
  if (accessLevel_ < accessRegistration_.GetCommandAccessLevel(name)) {
    throw Refusal(ZqErrorKind::PermissionDenied, "Too low access level to initialize binary push: " + name);
  }
  auto [valid, report] = found->second.validator(parameters);
  if (!valid) throw Refusal(ZqErrorKind::InvalidInput, report);
  std::shared_ptr<ExternalApiBinaryState> state = found->second.factory(parameters);
  binaryPushState_ = {name, std::move(state)};
}

// The name has to be the one given to SetBinaryPushState. A refused reset changes nothing, and the
// open state goes on receiving data.
void ExternalApi::ResetBinaryPushState(const std::string& name) {
  if (!binaryPushState_.second) {
    throw Refusal(ZqErrorKind::InvalidInput, "Invalid state on binary push reset. No state set.");
  }
  if (name != binaryPushState_.first) {
    throw Refusal(ZqErrorKind::InvalidInput, "Invalid identifier on binary push reset. Another state was already set.");
  }
  if (accessLevel_ < accessRegistration_.GetCommandAccessLevel(name)) {
    throw Refusal(ZqErrorKind::PermissionDenied, "Too low access level to finalize binary push: " + name);
  }
  // The upload ends whether Finalize succeeds or throws.
  std::shared_ptr<ExternalApiBinaryState> state = std::move(binaryPushState_.second);
  // Moving out of the pointer leaves the name behind, so the whole pair is cleared.
  binaryPushState_ = {};
  state->Finalize();
}

void ExternalApi::PushBinary(std::shared_ptr<const ZqDataBlock> block) const {
  if (!binaryPushState_.second) {
    SendError(MessageClass::Binary, "Binary data push not inititated", ZqKeyValueList());
    return;
  }
  // The key is the formatter's word for the Binary class, which lets the answer carry the name of
  // the open state.
  const ZqKeyValueList base("binary", binaryPushState_.first);
  try {
    ZqKeyValueList data = binaryPushState_.second->OnData(std::move(block));
    writer_->Send(formatter_->ConstructOutputMessage(MessageClass::Binary, std::move(data), base, {}));
  } catch (const std::exception& failure) {
    // The error goes out as a message and the state stays open, so later blocks still reach OnData
    // until the state is reset.
    SendError(MessageClass::Binary, std::string("Error receiving binary data: ") + failure.what(), base);
  }
}

}  // namespace Api
