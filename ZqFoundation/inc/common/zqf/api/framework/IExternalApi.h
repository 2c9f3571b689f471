#pragma once

#include <zqf/api/framework/SendStatus.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;

namespace Api {

// The interface of every external-API front-end over its message type M, as the sessions of the
// API server drive it: one instance per client connection. Every answer leaves through the
// receivers connected with ConnectToStreams, never as a return value.
//
// Threads: RunCommand, SyncsWithBinary and PushBinary are called on the thread that read the
// frame; the session runs PushBinary and every request for which SyncsWithBinary is true under
// one lock of its own, so those are serialised, while other requests may run at once. Receivers
// are connected before the first request and may be called from any thread, also concurrently.
template <typename M>
class IExternalApi {
 public:
  using StreamSlot = ZqSlot<SendStatus(const M&)>;
  using KillSlot = ZqSlot<void()>;
  using InitialResponse = std::function<M()>;

  virtual ~IExternalApi() = default;

  // Runs one request; its reply or error is sent to the stream receivers.
  virtual void RunCommand(M request) const = 0;
  // Whether the request must run in order with binary frames.
  virtual bool SyncsWithBinary(const M& request) const = 0;
  // Hands one binary frame to the current upload; the outcome is sent as a message.
  virtual void PushBinary(std::shared_ptr<const ZqDataBlock> block) const = 0;
  // Connects the receiver of every outgoing message.
  virtual ZqConnection ConnectToStreams(const StreamSlot& slot) = 0;
  // Connects the receiver of the request to close the connection (sent after a reply that says so).
  virtual ZqConnection ConnectToKill(const KillSlot& slot) = 0;
  // The messages to send once, right after the connection opens; each function is called once,
  // while the instance lives.
  virtual std::vector<InitialResponse> GetInitialResponses() const = 0;
  // A general error message about the request, built but not sent.
  virtual M ErrorReport(std::string text, const M& request) const = 0;
};

}  // namespace Api
