#pragma once

#include <core/stream/block/BlockDecoder.h>

// The decoder of "Merrow1_0" position streams: each block is a 32-byte record of a recorder's
// GPS, four big-endian doubles: unused, latitude and longitude in the NMEA degrees-and-minutes
// form (degrees x 100 + minutes), and the altitude, taken as metres. Timestamp and event are not
// used; the messages carry no time and no error estimates. Stateless; any thread.
class MerrowGPSBlockDecoder : public GeoPositionBlockDecoder {
 public:
  explicit MerrowGPSBlockDecoder(BlockSourceFormat::FormatType format = BlockSourceFormat::GeoPosition::Merrow1_0);

  // A three-dimensional position update when both coordinates are non-zero numbers, else an
  // update without a fix. Never throws a standard exception: a block of another size than 32
  // bytes is logged as the warning "MerrowGPSBlockDecoder Exception caught when parsing
  // message: Data is not in the correct size" and gives the "other" message.
  ZqGnssMessage DecodeToUpdate(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                               StreamEvent event) override;

  // NMEA degrees and minutes (5230.5 for 52 degrees 30.5 minutes) as degrees.
  static double DegreesFromDegreesAndMinutes(double value);
};
