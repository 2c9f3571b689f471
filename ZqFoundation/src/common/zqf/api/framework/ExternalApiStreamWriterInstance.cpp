#include <zqf/api/framework/ExternalApiStreamWriterInstance.h>

#include <zqf/api/framework/ExternalApiFormatter.h>

#include <utility>

namespace Api {

ExternalApiIdStreamWriterInstance::ExternalApiIdStreamWriterInstance(
    std::shared_ptr<const ExternalApiFormatter> formatter,
    std::shared_ptr<const ExternalApiStreamWriter<ZqKeyValueList>> writer, const std::string& streamName,
    const SubscriptionIdentifier& id)
    : identity_{{"stream", streamName}, {"streamId", SubscriptionIdentifierToZqValue(id)}},
      formatter_(std::move(formatter)),
      writer_(std::move(writer)) {}

SendStatus ExternalApiIdStreamWriterInstance::SendStream(ZqKeyValueList data) {
  return writer_->Send(formatter_->ConstructOutputMessage(MessageClass::Stream, std::move(data), identity_, {}));
}

void ExternalApiIdStreamWriterInstance::SendError(const std::string& text) {
  writer_->Send(formatter_->ConstructErrorMessage(MessageClass::Stream, text, identity_));
}

}  // namespace Api
