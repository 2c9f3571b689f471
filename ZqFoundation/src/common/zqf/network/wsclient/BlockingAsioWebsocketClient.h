#pragma once

#include <zqf/network/wsclient/ZqWebSocketClient.h>
#include <zqf/signal/ZqSignal.h>

#include "zqf/network/websocket/internal/BlockingAsioWebsocketConnection.h"

#include <memory>

namespace Websocket {

// The blocking client that a client manager hands out: one open connection behind the blocking
// interface. The manager's takedown signal drops the connection and ends every blocked call;
// the client never reconnects (Connect does nothing). Any thread.
template <typename Stream>
class BlockingAsioWebsocketClient final : public ZqWebSocketClient {
 public:
  // `connection` is past its websocket handshake and not yet run.
  BlockingAsioWebsocketClient(std::shared_ptr<ZqAsioWebsocketConnection<Stream>> connection, ZqSignal<void()>& takedown)
      : mConnection(std::make_shared<BlockingAsioWebsocketConnection<Stream>>(std::move(connection))) {
    using Slot = ZqSignal<void()>::slot_type;
    auto* blocking = mConnection.get();
    takedown.connect(Slot([blocking] { blocking->Terminate(); }).track_foreign(std::weak_ptr(mConnection)));
  }

  void Close() override { mConnection->Close(); }
  bool IsOpen() override { return mConnection->IsOpen(); }
  zqf::Observable<bool> WriteString(const std::string& text) override { return mConnection->WriteString(text); }
  zqf::Observable<bool> WriteBinary(std::shared_ptr<const ZqDataBlock> data) override {
    return mConnection->WriteBinary(std::move(data));
  }
  std::shared_ptr<ZqWebSocketData> ReadData(int64_t timeoutMilliseconds) override {
    return mConnection->ReadData(timeoutMilliseconds);
  }
  void Connect() override {}
  void SendPing() override { mConnection->SendPing(); }

 private:
  std::shared_ptr<BlockingAsioWebsocketConnection<Stream>> mConnection;
};

}  // namespace Websocket
