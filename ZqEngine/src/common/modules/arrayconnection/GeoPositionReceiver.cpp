/*
 * Wraps a position stream as a block input stream, with an atomic flag that marks whether
 * receiving is on.
 */
#include <modules/arrayconnection/GeoPositionReceiver.h>

#include <core/stream/block/PositionDataBlock.h>

#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <utility>

GeoPositionReceiver::GeoPositionReceiver(StreamIdentifier identifier, std::shared_ptr<ZqPositionStream> stream)
    : BlockInputStream(identifier), mStream(std::move(stream)) {
  // Tests the member because the parameter has already been moved from.
  if (!mStream) {
    throw std::invalid_argument("GeoPositionReceiver: no position stream");
  }
}

GeoPositionReceiver::~GeoPositionReceiver() { StopPositionReceiving(); }

ZqKeyValueList GeoPositionReceiver::GetBlockInputStreamAttributes() const {
  return ZqKeyValueList(ZqKeyValuePair("Type", ZqValue(PositionDataBlock::kStreamType)));
}

void GeoPositionReceiver::StartPositionReceiving() {
  // The exchange tests and sets in one step, so of two simultaneous calls exactly one gets through
  // and the other throws.
  if (mReceiving.exchange(true)) {
    throw std::runtime_error("GeoPositionReceiver::StartSensorReceiving() Already started");
  }
}

void GeoPositionReceiver::StopPositionReceiving() { mReceiving.store(false); }
