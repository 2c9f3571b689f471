#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <atomic>
#include <memory>

class ZqKeyValueList;
class ZqPositionStream;

// The geo positions of one connected array as a block input stream of "Type" "GeoPosition",
// receiving from StartPositionReceiving to StopPositionReceiving. The GNSS receivers of this
// platform deliver no readings (ZqGnssDevice offers none), so no block is published yet. Start
// and Stop belong to the owner's thread.
class GeoPositionReceiver : public BlockInputStream {
 public:
  // Throws std::invalid_argument without stream.
  GeoPositionReceiver(StreamIdentifier identifier, std::shared_ptr<ZqPositionStream> stream);
  ~GeoPositionReceiver() override;

  ZqKeyValueList GetBlockInputStreamAttributes() const override;

  // Throws std::runtime_error "GeoPositionReceiver::StartSensorReceiving() Already started"
  // while receiving.
  void StartPositionReceiving();
  // Nothing when not receiving.
  void StopPositionReceiving();
  bool IsReceiving() const { return mReceiving.load(); }

  const std::shared_ptr<ZqPositionStream>& GetPositionStream() const { return mStream; }

 private:
  const std::shared_ptr<ZqPositionStream> mStream;
  std::atomic<bool> mReceiving{false};
};
