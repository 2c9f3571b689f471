#include <core/serverclient/files/ZqServerConnectionRequest.h>

#include <core/serverclient/connection/ZqServerClientSettings.h>
#include <core/serverclient/connection/ZqServerConnection.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <future>

struct ZqServerConnectionRequest::Shared {
  std::promise<ZqKeyValueList> reply;
};

ZqServerConnectionRequest::ZqServerConnectionRequest(std::shared_ptr<ZqServerConnection> connection,
                                                     const std::string& module, const std::string& command,
                                                     const ZqKeyValueList& arguments)
    : ZqServerConnectionRequest(std::move(connection), module, command, arguments,
                                ZqServerClientSettings::Get().requestTimeout) {}

ZqServerConnectionRequest::ZqServerConnectionRequest(std::shared_ptr<ZqServerConnection> connection,
                                                     const std::string& module, const std::string& command,
                                                     const ZqKeyValueList& arguments, std::chrono::milliseconds timeout)
    : mShared(std::make_shared<Shared>()), mTimeout(timeout) {
  connection->SendWebSocketCommand(module, command, arguments,
                                   [weak = std::weak_ptr<Shared>(mShared)](const ZqKeyValueList& reply) {
                                     if (auto shared = weak.lock()) shared->reply.set_value(reply);
                                   });
}

ZqServerConnectionRequest::~ZqServerConnectionRequest() = default;

void ZqServerConnectionRequest::OnResponse(ZqKeyValueList reply) { mShared->reply.set_value(std::move(reply)); }

ZqKeyValueList ZqServerConnectionRequest::Await() {
  std::future<ZqKeyValueList> future = mShared->reply.get_future();
  if (future.wait_for(mTimeout) != std::future_status::ready) {
    return ZqKeyValueList{ZqKeyValuePair("error", ZqValue("Timed out"))};
  }
  return future.get();
}
