/*
 * Maps one gpsd message to a list of GNSS packets, according to the receiver. Both drivers turn
 * SKY into a satellite packet and TPV into a position, and the F9P driver adds a heading from the
 * same TPV. Other known classes give an empty list. Parsing runs inside Guarded, so a malformed
 * report costs its own packets and a warning but does not end the stream.
 */
#include <zqf/gpsd/ZqGpsdDriver.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqFixedMatrix.h>
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geopos/ZqGpsdUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <exception>
#include <sstream>
#include <string>

namespace {

// The baseline from the primary to the secondary antenna is measured north, east, down; turned
// a quarter about the vertical it points along the unit's forward axis.
const ZqMatrix3x3<double> kBaselineRotation =
    ZqMatrix3x3<double>::RotationMatrix(ZqAngle<double>::Deg(90), ZqFixedMatrix::RotationAxis(2));
// Baseline lengths from about 0.44 to 0.64 count as valid.
const ZqGpsdUtils::GnssRtkAntennaDistanceValidator kAntennaCheck{0.54, 0.1};

std::string TextOf(const ZqKeyValueList& message) {
  std::ostringstream text;
  text << message;
  return text.str();
}

// The packets of `parse`, or none (with the driver's warning) when it throws.
template <typename Parse>
std::vector<ZqGnssPacketGen1> Guarded(const char* driver, const ZqKeyValueList& message, Parse parse) {
  try {
    return parse();
  } catch (const std::exception& e) {
    // The message is turned back into text only here, so good messages do not pay for it.
    const std::string text = TextOf(message);
    ZqPrintWarning("%s :: Exception caught when parsing message: %s\nMessage:%s", driver, e.what(), text.c_str());
    return {};
  }
}

}  // namespace

std::vector<ZqGnssPacketGen1> ZqGpsdMTK3301Driver::ParseGpsdJsonMessage(const ZqKeyValueList& message) {
  return Guarded("ZqGpsdMTK3301Driver", message, [&]() -> std::vector<ZqGnssPacketGen1> {
    switch (ZqGpsdUtils::ParseMessageClass(message)) {
      case GpsdMessageClass::SKY:
        return {ZqGnssPacketGen1(ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(message))};
      case GpsdMessageClass::TPV:
        return {ZqGnssPacketGen1(ZqGpsdUtils::ParseAsPositionPacket(message))};
      default:
        return {};
    }
  });
}

std::vector<ZqGnssPacketGen1> ZqGpsdUbloxF9PDriver::ParseGpsdJsonMessage(const ZqKeyValueList& message) {
  return Guarded("ZqGpsdUbloxF9PDriver", message, [&]() -> std::vector<ZqGnssPacketGen1> {
    switch (ZqGpsdUtils::ParseMessageClass(message)) {
      case GpsdMessageClass::SKY:
        return {ZqGnssPacketGen1(ZqGpsdUtils::ParseAsSatelliteVisibilityWrapperPacket(message))};
      case GpsdMessageClass::TPV: {
        std::vector<ZqGnssPacketGen1> packets;
        // Position and heading stand or fall together: if the heading parser throws, the list is
        // dropped with the position already in it. On success the position is delivered first.
        packets.emplace_back(ZqGpsdUtils::ParseAsPositionPacket(message));
        packets.emplace_back(ZqGpsdUtils::ParseAsHeadingPacket(message, kBaselineRotation, kAntennaCheck));
        return packets;
      }
      default:
        return {};
    }
  });
}
