#include <zqf/api/frontends/TcutExternalApi.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqTimeController.h>
#include <zqf/value/ZqValue.h>
#include <zqf/xml/ZqXmlConvert.h>

#include <chrono>
#include <exception>
#include <utility>

namespace Api {

namespace {

constexpr const char* kRevision = "3.0";
constexpr const char* kSourceType = "Ruvodezu";

bool IsArgumentKey(const std::string& key) { return !key.empty() && key[0] != '@' && key[0] != '#'; }

const ZqKeyValueList& Root(const ZqKeyValueList& message) { return message.Get("CommandMessage").GetKeyValueList(); }

ZqKeyValueList ToList(const Xml::ZqXmlElement& element) { return Xml::Convert::KvlFromXml({element}); }

Xml::ZqXmlElement ErrorResponse(const std::string& text) {
  Xml::ZqXmlElement response;
  response.name = "Response";
  response.attributes["success"] = "false";
  response.attributes["message"] = text;
  return response;
}

}  // namespace

int TcutCounter::GetCounter() {
  std::lock_guard<std::mutex> lock(mutex_);
  counter_ = (counter_ + 1) % 65536;
  return counter_;
}

TcutExternalApiFormatter::TcutExternalApiFormatter(std::string sourceSystem,
                                                   std::shared_ptr<ZqTimeController> timeController, Clock clock)
    : sourceSystem_(std::move(sourceSystem)),
      timeController_(std::move(timeController)),
      clock_(std::move(clock)),
      counter_(std::make_shared<TcutCounter>()) {}

std::string TcutExternalApiFormatter::GetSourceSystem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sourceSystem_;
}

void TcutExternalApiFormatter::SetSourceSystem(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  sourceSystem_ = name;
}

bool TcutExternalApiFormatter::TimeIsValid() const {
  return timeController_ && timeController_->GetSynchronizationStatus().status == ZqTimeController::Status::Good;
}

Xml::ZqXmlElement TcutExternalApiFormatter::ConstructCommandBaseMessage(const ZqKeyValueList& request) const {
  const ZqKeyValueList& root = Root(request);
  Xml::ZqXmlElement message;
  message.name = "CommandMessage";
  message.attributes["revision"] = kRevision;
  message.attributes["source_system"] = GetSourceSystem();
  message.attributes["destination_system"] = root.Get("@source_system").GetString();
  message.attributes["command_id"] = root.Get("@command_id").GetString();
  message.attributes["time"] = std::to_string(clock_());
  message.attributes["time_is_valid"] = TimeIsValid() ? "true" : "false";
  return message;
}

ZqKeyValueList TcutExternalApiFormatter::ConstructCommandResponseMessage(const ZqKeyValueList& result,
                                                                         const ZqKeyValueList& request) const {
  Xml::ZqXmlElement message = ConstructCommandBaseMessage(request);
  Xml::ZqXmlElement response;
  response.name = "Response";
  response.attributes["success"] = "true";
  response.children = Xml::Convert::XmlFromKvl(result);
  message.children.push_back(std::move(response));
  return ToList(message);
}

ZqKeyValueList TcutExternalApiFormatter::ConstructCommandErrorMessage(const std::string& text,
                                                                      const ZqKeyValueList& request) const {
  Xml::ZqXmlElement message = ConstructCommandBaseMessage(request);
  message.children.push_back(ErrorResponse(text));
  return ToList(message);
}

ZqKeyValueList TcutExternalApiFormatter::ConstructGenericErrorMessage(const std::string& text,
                                                                      const ZqKeyValueList&) const {
  Xml::ZqXmlElement message;
  message.name = "ErrorMessage";
  message.attributes["revision"] = kRevision;
  message.attributes["source_system"] = GetSourceSystem();
  message.attributes["source_type"] = kSourceType;
  message.attributes["destination_system"] = "UNKNOWN";
  message.attributes["time"] = std::to_string(clock_());
  message.attributes["time_is_valid"] = TimeIsValid() ? "true" : "false";
  message.children.push_back(ErrorResponse(text));
  return ToList(message);
}

Xml::ZqXmlElement TcutExternalApiFormatter::ConstructStreamBaseMessage(const std::string& kind) const {
  Xml::ZqXmlElement message;
  message.name = kind;
  message.attributes["revision"] = kRevision;
  message.attributes["source_system"] = GetSourceSystem();
  message.attributes["source_type"] = kSourceType;
  message.attributes["time"] = std::to_string(clock_());
  message.attributes["time_is_valid"] = TimeIsValid() ? "true" : "false";
  message.attributes["msg_count"] = std::to_string(counter_->GetCounter());
  return message;
}

ZqKeyValueList TcutExternalApiFormatter::ConstructStreamMessage(const ZqKeyValueList& data,
                                                                const ZqKeyValueList& description) const {
  const std::string& stream = description.Get("stream").GetString();
  std::string kind;
  if (stream.find("StatusMessage") != std::string::npos) {
    kind = "StatusMessage";
  } else if (stream.find("DataMessage") != std::string::npos) {
    kind = "DataMessage";
  } else {
    throw std::runtime_error("Unknown stream message type: " + stream);
  }
  std::vector<Xml::ZqXmlElement> children = Xml::Convert::XmlFromKvl(data);
  Xml::ZqXmlElement message = ConstructStreamBaseMessage(kind);
  message.children = std::move(children);
  return ToList(message);
}

SendStatus TcutExternalApiSignaller::Signal(const ZqKeyValueList& message) const {
  return Emit(message, __PRETTY_FUNCTION__);
}

TcutExternalApi::TcutExternalApi(std::string sourceSystem, std::shared_ptr<ZqTimeController> timeController,
                                 Clock clock)
    : formatter_(std::make_shared<TcutExternalApiFormatter>(std::move(sourceSystem), std::move(timeController),
                                                            std::move(clock))),
      signaller_(std::make_shared<TcutExternalApiSignaller>()) {}

TcutExternalApi::~TcutExternalApi() {
  kept_.clear();
  signaller_.reset();
  formatter_.reset();
}

int64_t TcutExternalApi::GetMicrosecsSinceEpoch() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TcutExternalApi::GetSourceSystem() const { return formatter_->GetSourceSystem(); }

void TcutExternalApi::SetSourceSystem(const std::string& name) { formatter_->SetSourceSystem(name); }

void TcutExternalApi::RegisterCommand(const std::string& name, Handler handler,
                                      const std::vector<std::string>& requiredAttributes) {
  commands_[name] = WithFormatCheck(std::move(handler), requiredAttributes);
}

void TcutExternalApi::RegisterSubscription(const std::string& name, StreamSignal& signal) {
  std::weak_ptr<TcutExternalApiSignaller> weakSignaller = signaller_;
  StreamSignal::slot_type receiver([weakSignaller, formatter = formatter_, name](const ZqKeyValueList& message) {
    const std::shared_ptr<TcutExternalApiSignaller> signaller = weakSignaller.lock();
    if (!signaller) return;
    signaller->Signal(formatter->ConstructStreamMessage(message, ZqKeyValueList("stream", ZqValue(name))));
  });
  receiver.track_foreign(weakSignaller);
  signal.connect(receiver);
}

void TcutExternalApi::Keep(ZqScopedConnection connection) { kept_.push_back(std::move(connection)); }

void TcutExternalApi::ThrowOnInvalidCommand(const ZqKeyValueList& message) const {
  if (!message.HasKey("CommandMessage") ||
      message.Get("CommandMessage").GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    throw InvalidFormatError("Missing/invalid root element: CommandMessage");
  }
  const ZqKeyValueList& root = Root(message);
  if (!root.HasKey("@source_system")) throw MissingAttributeError("source_system");
  if (!root.HasKey("@command_id")) throw MissingAttributeError("command_id");
}

bool TcutExternalApi::HasValidCommandFormat(const ZqKeyValueList& message) {
  if (!message.HasKey("CommandMessage")) return false;
  const ZqValue& root = message.Get("CommandMessage");
  if (root.GetValueType() != ZqValue::ZqValueType::KeyValueList) return false;
  if (!root.GetKeyValueList().HasKey("Request")) return false;
  if (root.GetKeyValueList().Get("Request").GetValueType() != ZqValue::ZqValueType::KeyValueList) return false;
  return GetCommandKeyValueList(message).Size() == 1;
}

bool TcutExternalApi::AdressedToThis(const ZqKeyValueList& message) const {
  const ZqKeyValueList& root = Root(message);
  if (!root.HasKey("@destination_system")) return false;
  const ZqValue& destination = root.Get("@destination_system");
  return destination.GetValueType() == ZqValue::ZqValueType::String &&
         destination.GetString() == formatter_->GetSourceSystem();
}

std::string TcutExternalApi::GetCommandIdentifier(const ZqKeyValueList& message) {
  const ZqKeyValueList& request = Root(message).Get("Request").GetKeyValueList();
  if (request.Size() != 1) throw InvalidFormatError("Only single requests supported");
  return request.begin()->Key();
}

ZqKeyValueList TcutExternalApi::GetCommandKeyValueList(const ZqKeyValueList& message) {
  ZqKeyValueList commands;
  for (const ZqKeyValuePair& pair : Root(message).Get("Request").GetKeyValueList()) {
    if (IsArgumentKey(pair.Key())) commands.Add(pair);
  }
  return commands;
}

ZqKeyValueList TcutExternalApi::StripCommand(const ZqKeyValueList& message) {
  const ZqKeyValueList commands = GetCommandKeyValueList(message);
  if (commands.Size() != 1) throw InvalidFormatError("Only single requests supported");
  const ZqValue& command = commands.begin()->Value();
  if (command.GetValueType() == ZqValue::ZqValueType::Null) return {};
  return command.GetKeyValueList();
}

TcutExternalApi::Handler TcutExternalApi::WithFormatCheck(Handler handler,
                                                          const std::vector<std::string>& requiredAttributes) const {
  return [formatter = formatter_, handler = std::move(handler),
          required = requiredAttributes](ZqKeyValueList message) -> ZqKeyValueList {
    ZqKeyValueList arguments = StripCommand(message);
    for (const std::string& name : required) {
      if (!arguments.HasKey("@" + name)) {
        return formatter->ConstructCommandErrorMessage("Missing attribute: " + name, message);
      }
    }
    return formatter->ConstructCommandResponseMessage(handler(std::move(arguments)), message);
  };
}

void TcutExternalApi::RunCommand(ZqKeyValueList message) const {
  ThrowOnInvalidCommand(message);
  if (!HasValidCommandFormat(message)) {
    signaller_->Signal(formatter_->ConstructCommandErrorMessage("Invalid command format", message));
    return;
  }
  if (!AdressedToThis(message)) return;
  const std::string name = GetCommandIdentifier(message);
  const auto command = commands_.find(name);
  if (command == commands_.end()) {
    signaller_->Signal(formatter_->ConstructCommandErrorMessage("Unknown command", message));
    return;
  }
  try {
    signaller_->Signal(command->second(message));
  } catch (const std::exception& error) {
    signaller_->Signal(
        formatter_->ConstructCommandErrorMessage("Error running command " + name + ": " + error.what(), message));
  }
}

bool TcutExternalApi::SyncsWithBinary(const ZqKeyValueList&) const { return false; }

void TcutExternalApi::PushBinary(std::shared_ptr<const ZqDataBlock>) const {
  throw std::runtime_error("Binary push not supported");
}

ZqConnection TcutExternalApi::ConnectToStreams(const StreamSlot& slot) { return signaller_->ConnectToSignal(slot); }

ZqConnection TcutExternalApi::ConnectToKill(const KillSlot&) { return {}; }

std::vector<TcutExternalApi::InitialResponse> TcutExternalApi::GetInitialResponses() const { return {}; }

ZqKeyValueList TcutExternalApi::ErrorReport(std::string text, const ZqKeyValueList& request) const {
  return formatter_->ConstructGenericErrorMessage(text, request);
}

}  // namespace Api
