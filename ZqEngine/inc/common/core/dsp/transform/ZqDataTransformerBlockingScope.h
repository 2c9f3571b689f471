#pragma once

#include <core/dsp/transform/ZqDataTransformerInternal.h>

// Delivers each buffer at once, on the pushing thread, before PushData returns: nothing is ever
// dropped, and the data-dropping monitor never fires (subscribing returns a connection to
// nothing). Handlers run under the transformer's mutex and must not call back into it.
class ZqDataTransformerBlockingScope : public ZqDataTransformerInternal {
 public:
  ZqDataTransformerBlockingScope() = default;

  void PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) override;
  ZqConnection ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) override;
  ZqConnection SubscribeToDataDroppingMonitorSignal(const ZqSlot<ZqDataDroppingSignature>& slot) override;

 private:
  ZqSignal<ZqBufferReadySignature> mBufferReady;
};
