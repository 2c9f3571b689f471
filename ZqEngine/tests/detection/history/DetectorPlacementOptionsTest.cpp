// Key-value and text forms of detector placement options and placements.

#include <core/detection/history/DetectorPlacementOptions.h>

#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Pins down the exact text of placement options and placements, in two forms that treat modes
// differently. The key-value form, turned into a string by Text, folds the modes into one combined
// name and falls back to "Custom", even for unknown values. The stream form names every mode
// separately and throws on an unknown one. Whole strings are compared, so a changed key, order or
// number format fails a test.
std::string Text(const ZqKeyValueList& list) {
  std::ostringstream out;
  out << list;
  return out.str();
}

TEST(DetectorPlacementOptionsTest, CombinedModeNamesFollowTheTable) {
  using G = GeoPositionMode;
  struct GeoCase {
    G latLong;
    G altitude;
    const char* name;
  };
  // Order within a pair matters: GNSS latitude and longitude with a fixed altitude has its own
  // name, while the reverse is "Custom". The pair of equal but unknown values shows that equality
  // alone doesn't earn a name.
  const GeoCase geo[] = {
      {G::NoGeoPosition, G::NoGeoPosition, "NoGeoPosition"},
      {G::UseGnssDevice, G::UseGnssDevice, "UseGnssDevice"},
      {G::UseCorrectionAsFixedPosition, G::UseCorrectionAsFixedPosition, "UseCorrectionAsFixedPosition"},
      {G::UseGnssDevice, G::UseCorrectionAsFixedPosition, "UseGnssDeviceForLatLongAndCorrectionAsFixedAltitude"},
      {G::UseCorrectionAsFixedPosition, G::UseGnssDevice, "Custom"},
      {G::NoGeoPosition, G::UseGnssDevice, "Custom"},
      {G(5), G(5), "Custom"},
  };
  for (const GeoCase& c : geo) {
    EXPECT_EQ(DetectorPlacementOptionsSerializer::SerializeGeoPosMode(c.latLong, c.altitude), c.name);
  }
  using O = OrientationMode;
  struct OriCase {
    O pan;
    O tilt;
    O roll;
    const char* name;
  };
  // Fixed pan with sensor tilt and roll is the one mixed case here with a name; swapping the roles
  // gives "Custom".
  const OriCase ori[] = {
      {O::UseRelative, O::UseRelative, O::UseRelative, "UseRelative"},
      {O::UseSensors, O::UseSensors, O::UseSensors, "UseSensors"},
      {O::UseCorrectionAsFixedOrientation, O::UseCorrectionAsFixedOrientation, O::UseCorrectionAsFixedOrientation,
       "UseCorrectionAsFixedOrientation"},
      {O::UseCorrectionAsFixedOrientation, O::UseSensors, O::UseSensors,
       "UseSensorsForTiltRollAndCorrectionAsFixedPan"},
      {O::UseSensors, O::UseCorrectionAsFixedOrientation, O::UseCorrectionAsFixedOrientation, "Custom"},
      {O(7), O(7), O(7), "Custom"},
  };
  for (const OriCase& c : ori) {
    EXPECT_EQ(DetectorPlacementOptionsSerializer::SerializeOrientationMode(c.pan, c.tilt, c.roll), c.name);
  }
}

TEST(DetectorPlacementOptionsTest, OptionsAndPlacementsHaveTheirKeyValueForms) {
  // The correction is written out in full even when no position is used and all its values are
  // zero.
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializePosOpts(DetectorPositioningOptions{})),
            "{geoPositionMode=NoGeoPosition, geoPositionCorrection={type=WGS-84, latDeg=0, longDeg=0, "
            "altitudeMeters=0}}");
  DetectorOrientationOptions orientation;
  orientation.panMode = OrientationMode::UseCorrectionAsFixedOrientation;
  orientation.tiltMode = OrientationMode::UseSensors;
  orientation.rollMode = OrientationMode::UseSensors;
  orientation.orientationCorrection =
      ZqOrientation<double>(ZqAngle<double>::Deg(90), ZqAngle<double>::Deg(0), ZqAngle<double>::Deg(0));
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializeOriOpts(orientation)),
            "{orientationMode=UseSensorsForTiltRollAndCorrectionAsFixedPan, orientationCorrection={panInDeg=90, "
            "tiltInDeg=0, rollInDeg=0}}");

  DetectorPosition position;
  // Unset parts are left out entirely instead of being written as zero, so an empty position gives
  // an empty list.
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializePosition(position)), "{}");
  position.altitude = 12.5;
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializePosition(position)), "{altitudeMeters=12.5}");
  // The type entry comes with latitude and longitude; altitude alone was written without it.
  position.latLong = ZqGeography::LatLongPosition{59.5, 10.25, &ZqGeography::kWgs84};
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializePosition(position)),
            "{type=WGS-84, latDeg=59.5, longDeg=10.25, altitudeMeters=12.5}");

  DetectorOrientation placed;
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializeOrientation(placed)), "{}");
  // Axes are independent: with tilt alone set, neither pan nor roll appears.
  placed.tilt = ZqAngle<double>::Deg(45);
  EXPECT_EQ(Text(DetectorPlacementOptionsSerializer::SerializeOrientation(placed)), "{tiltInDeg=45}");
}

TEST(DetectorPlacementOptionsTest, TextFormsNameEachModeAndRefuseUnknownOnes) {
  DetectorPositioningOptions position;
  // Differs from the altitude mode, so a mix-up of the two fields would show in the text.
  position.geoPositionLatLongMode = GeoPositionMode::UseGnssDevice;
  std::ostringstream out;
  out << position;
  EXPECT_EQ(out.str(),
            "{geoPositionLatLongMode=UseGnssDevice, geoPositionAltitudeMode=NoGeoPosition, "
            "geoPositionCorrection={type=WGS-84, latDeg=0, longDeg=0, altitudeMeters=0}}");
  std::ostringstream orientationText;
  orientationText << DetectorOrientationOptions{};
  EXPECT_EQ(orientationText.str(),
            "{panMode=UseRelative, tiltMode=UseRelative, rollMode=UseRelative, orientationCorrection={panInDeg=0, "
            "tiltInDeg=0, rollInDeg=0}}");

  // A number with no named mode. The stream operator must throw, and its message carries the
  // number.
  position.geoPositionAltitudeMode = GeoPositionMode(5);
  // Takes whatever is written before the exception; its content isn't checked, so both cases can
  // share it.
  std::ostringstream ignored;
  try {
    ignored << position;
    // Reached if nothing was thrown, which would otherwise let the test pass without checking the
    // message.
    ADD_FAILURE() << "streamed an unknown mode";
  } catch (const std::runtime_error& error) {
    // Compares characters, since what() returns a pointer and EXPECT_EQ would compare addresses.
    EXPECT_STREQ(error.what(), "Unknown geoposition mode 5");
  }
  DetectorOrientationOptions orientation;
  // Pan and tilt stay valid, so the exception has to come from the roll mode, the last of the
  // three.
  orientation.rollMode = OrientationMode(3);
  try {
    ignored << orientation;
    ADD_FAILURE() << "streamed an unknown mode";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown orientation mode 3");
  }
}

}  // namespace
