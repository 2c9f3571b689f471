#pragma once

#include <zqf/api/framework/SendStatus.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

namespace Api {

// What the signallers of the XML front-ends share: the signal that hands outgoing messages to
// the connected sessions. Connecting and emitting are safe from several threads at once.
class XmlFrontEndSignaller {
 public:
  using Slot = ZqSlot<SendStatus(const ZqKeyValueList&)>;

  ZqConnection ConnectToSignal(const Slot& slot) { return signal_.connect(slot); }

 protected:
  // The last receiver's status; an empty one when none answered, or when a receiver threw
  // (logged as "<operation>: Caught exception in signal: <text>").
  SendStatus Emit(const ZqKeyValueList& message, const char* operation) const;

 private:
  ZqSignal<SendStatus(const ZqKeyValueList&)> signal_;
};

}  // namespace Api
