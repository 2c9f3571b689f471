#pragma once

#include <core/visualization/transform/ZqDataTransformerInternal.h>

#include <string>

// Delivers each buffer at once, on the pushing thread, before PushData returns: nothing is ever
// dropped, and the data-dropping monitor never fires (subscribing returns a connection to
// nothing). A handler's std::exception is logged with the transformer's name and ends that
// buffer's delivery; PushData never throws it. Handlers run under the transformer's mutex and
// must not call back into it.
class ZqDataTransformerBlockingScope : public ZqDataTransformerInternal {
 public:
  explicit ZqDataTransformerBlockingScope(std::string name = std::string());

  void PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) override;
  ZqConnection ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) override;
  ZqConnection SubscribeToDataDroppingMonitorSignal(const ZqSlot<ZqDataDroppingSignature>& slot) override;

 private:
  ZqSignal<ZqBufferReadySignature> mBufferReady;
  std::string mName;
};
