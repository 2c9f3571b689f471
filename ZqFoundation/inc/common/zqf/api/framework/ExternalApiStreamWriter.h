#pragma once

#include <zqf/api/framework/SendStatus.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>

namespace Api {

// Carries every outgoing message of one API instance to its receivers. Shared by the instance,
// its reply and error functions and its stream writer instances, so it may outlive the API.
// Connecting, disconnecting and sending are safe from several threads at once; receivers run on
// the sending thread, in order of connection, and may be called concurrently.
template <typename M>
class ExternalApiStreamWriter {
 public:
  ZqConnection ConnectToStream(const ZqSlot<SendStatus(const M&)>& slot) { return streamSignal_.connect(slot); }
  ZqConnection ConnectToKill(const ZqSlot<void()>& slot) { return killSignal_.connect(slot); }

  // Hands the message to every receiver and returns the status of the last one called; an
  // empty status when none is connected (the message is dropped). A receiver's exception
  // passes out.
  SendStatus Send(const M& message) const {
    auto last = streamSignal_(message);
    return last ? *last : SendStatus();
  }
  // Asks the kill receivers to close the connection.
  void Kill() const { killSignal_(); }

 private:
  ZqSignal<SendStatus(const M&)> streamSignal_;
  ZqSignal<void()> killSignal_;
};

}  // namespace Api
