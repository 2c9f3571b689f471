#include <core/visualization/transform/ZqDataTransformerBlockingScope.h>

#include <zqf/log/ZqLog.h>

#include <exception>
#include <utility>

ZqDataTransformerBlockingScope::ZqDataTransformerBlockingScope(std::string name) : mName(std::move(name)) {}

void ZqDataTransformerBlockingScope::PushData(ZqTimestamp bufferTime, std::shared_ptr<ZqDataBlock> buffer) {
  // A failing handler has had the buffer: it is dropped like a delivered one, as on the
  // non-blocking scope's thread, so that the next buffer follows.
  try {
    mBufferReady(std::move(buffer), bufferTime);
  } catch (const std::exception& e) {
    ZqPrintError("%s: buffer-ready handler of \"%s\" failed: %s", __PRETTY_FUNCTION__, mName.c_str(), e.what());
  }
}

ZqConnection ZqDataTransformerBlockingScope::ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) {
  return mBufferReady.connect(slot);
}

ZqConnection ZqDataTransformerBlockingScope::SubscribeToDataDroppingMonitorSignal(
    const ZqSlot<ZqDataDroppingSignature>&) {
  return ZqConnection();
}
