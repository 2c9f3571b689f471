#pragma once

#include <zqf/api/framework/ExternalApiStreamWriter.h>
#include <zqf/api/framework/SubscriptionIdentifier.h>
#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>

namespace Api {

class ExternalApiFormatter;

// What a stream's factory gets to send the messages of one subscription. Usable from any
// thread, also after the API is gone (its receivers then decide what becomes of the messages).
class ExternalApiStreamWriterInstance {
 public:
  virtual ~ExternalApiStreamWriterInstance() = default;
  // Sends {"ok": true, [stream word: stream name,] "streamId", "data": data}; the status of the
  // last receiver, empty when none is connected.
  virtual SendStatus SendStream(ZqKeyValueList data) = 0;
  // Sends {"ok": false, [stream word: stream name,] "streamId", "error": text}.
  virtual void SendError(const std::string& text) = 0;
};

// The writer instance the API makes for one subscription: its identity is {"stream": stream
// name, "streamId": identifier}, so the stream name appears in messages only when the API's
// stream word is "stream".
class ExternalApiIdStreamWriterInstance final : public ExternalApiStreamWriterInstance {
 public:
  ExternalApiIdStreamWriterInstance(std::shared_ptr<const ExternalApiFormatter> formatter,
                                    std::shared_ptr<const ExternalApiStreamWriter<ZqKeyValueList>> writer,
                                    const std::string& streamName, const SubscriptionIdentifier& id);

  SendStatus SendStream(ZqKeyValueList data) override;
  void SendError(const std::string& text) override;

 private:
  const ZqKeyValueList identity_;
  const std::shared_ptr<const ExternalApiFormatter> formatter_;
  const std::shared_ptr<const ExternalApiStreamWriter<ZqKeyValueList>> writer_;
};

}  // namespace Api
