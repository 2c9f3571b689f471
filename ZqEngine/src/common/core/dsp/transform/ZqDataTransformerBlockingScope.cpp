/*
 * Hands each pushed block straight to the slots of the ready signal, block first and time second;
 * a data dropping slot is ignored and gets a default-constructed connection.
 */
#include <core/dsp/transform/ZqDataTransformerBlockingScope.h>

void ZqDataTransformerBlockingScope::PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) {
  mBufferReady(std::move(buffer), bufferTime);
}

ZqConnection ZqDataTransformerBlockingScope::ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) {
  return mBufferReady.connect(slot);
}

ZqConnection ZqDataTransformerBlockingScope::SubscribeToDataDroppingMonitorSignal(
    const ZqSlot<ZqDataDroppingSignature>&) {
  return ZqConnection();
}
