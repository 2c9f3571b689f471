#pragma once

#include <zqf/network/server/AsioHttpConnectionHandlerWork.h>
#include <zqf/network/server/ZqWebSocketServer.h>

#include "zqf/network/server/AsioHttpServletRequest.h"
#include "zqf/network/websocket/internal/BlockingAsioWebsocketConnection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class HttpServlet;

namespace Websocket {

// The ZqWebSocketServer handed to a servlet: the upgrade request and the blocking connection,
// whose writes give up on a peer that takes nothing for `stallLimit`.
template <typename Stream>
class BlockingAsioWebsocketServer : public ZqWebSocketServer {
 public:
  BlockingAsioWebsocketServer(AsioHttpServletRequest request,
                              std::shared_ptr<ZqAsioWebsocketConnection<Stream>> connection,
                              std::chrono::milliseconds stallLimit)
      : mRequest(std::move(request)),
        mConnection(std::make_shared<BlockingAsioWebsocketConnection<Stream>>(std::move(connection))) {
    mConnection->SetStallLimit(stallLimit);
  }

  void Close() override { mConnection->Close(); }
  void CloseWith(uint16_t code, const std::string& reason) override { mConnection->CloseWith(code, reason); }
  bool IsOpen() override { return mConnection->IsOpen(); }
  zqf::Observable<bool> WriteString(const std::string& text) override { return mConnection->WriteString(text); }
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data) override {
    return mConnection->WriteBinary(std::move(data));
  }
  zqf::Observable<bool> WriteBinaryMessages(const std::vector<ZqWebSocketMessageParts>& messages) override {
    return mConnection->WriteBinaryMessages(messages);
  }
  bool SendsFileBodies() override { return mConnection->SendsFileBodies(); }
  std::shared_ptr<ZqWebSocketData> ReadData(int64_t timeoutMilliseconds) override {
    return mConnection->ReadData(timeoutMilliseconds);
  }
  const HttpServletRequest& GetRequest() const override { return mRequest; }
  void SetElevatedPriority() override { mConnection->SetElevatedPriority(); }
  void SetLoweredPriority() override { mConnection->SetLoweredPriority(); }
  void SetNoDelay() override { mConnection->SetNoDelay(); }
  std::string GetRemoteAddress() override { return mConnection->GetRemoteAddress(); }
  void SetReadTimeout(int milliseconds) override { mConnection->SetReadTimeout(milliseconds); }
  void SetPingInterval(int milliseconds) override { mConnection->SetPingInterval(milliseconds); }
  void SetAuthenticated() override { mConnection->SetAuthenticated(); }

  void Terminate() { mConnection->Terminate(); }

 private:
  AsioHttpServletRequest mRequest;
  std::shared_ptr<BlockingAsioWebsocketConnection<Stream>> mConnection;
};

// Calls a servlet's HandleWebsocket with the blocking server of one connection, on a thread of
// the server's pool for blocking connections. Always held by std::shared_ptr.
template <typename Stream>
class BlockingWebsocketServerWork : public AsioHttpConnectionHandlerWork,
                                    public std::enable_shared_from_this<BlockingWebsocketServerWork<Stream>> {
 public:
  BlockingWebsocketServerWork(std::unique_ptr<BlockingAsioWebsocketServer<Stream>> server, HttpServlet* servlet,
                              std::string name, std::string peer)
      : mServer(std::move(server)), mServlet(servlet), mName(std::move(name)), mPeer(std::move(peer)) {}

  void Terminate() override { mServer->Terminate(); }
  void Run() override;
  std::string GetName() const override { return mName; }
  std::string GetPeerAddress() const override { return mPeer; }
  // Closed with 1013 ("Too many connections"); the servlet's calls fail from now on.
  void GiveUpPlace() override;

  // "HC:<method> <session parameter> <peer address> <last path component, at most 20 characters>".
  static std::string MakeName(const AsioHttpServletRequest& request, const std::string& peer);

 private:
  std::unique_ptr<BlockingAsioWebsocketServer<Stream>> mServer;
  HttpServlet* mServlet;
  std::string mName;
  std::string mPeer;
};

extern template class BlockingWebsocketServerWork<TcpSocket>;
extern template class BlockingWebsocketServerWork<TlsStream>;

}  // namespace Websocket
