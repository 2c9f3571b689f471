#pragma once

#include <zqf/geopos/ZqGnssPacketGen1.h>

#include <vector>

class ZqKeyValueList;

// Turns one gpsd JSON message (as a key-value list) into the GNSS packets of a receiver model,
// in delivery order. Lets no std::exception escape: a message it cannot use is logged as a
// warning and gives no packet; ignored message classes give none without a warning.
// Stateless; called on the thread that runs the gpsd client.
class ZqGpsdDriver {
 public:
  virtual ~ZqGpsdDriver() = default;
  virtual std::vector<ZqGnssPacketGen1> ParseGpsdJsonMessage(const ZqKeyValueList& message) = 0;
};

// An MTK3301 receiver: a SKY message gives the satellites in view, a TPV message the position.
class ZqGpsdMTK3301Driver : public ZqGpsdDriver {
 public:
  std::vector<ZqGnssPacketGen1> ParseGpsdJsonMessage(const ZqKeyValueList& message) override;
};

// A u-blox F9P moving-base pair (set up by UbxSetup): a SKY message gives the satellites, a TPV
// message the position followed by the heading of the baseline between the two antennas, valid
// when the baseline is 0.54 m long within 0.1 m.
class ZqGpsdUbloxF9PDriver : public ZqGpsdDriver {
 public:
  std::vector<ZqGnssPacketGen1> ParseGpsdJsonMessage(const ZqKeyValueList& message) override;
};
