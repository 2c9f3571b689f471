/*
 * Tests that calibration records of three versions all come out as one common key-value list, the
 * form CameraLens reads. Parameters go as text into a record's tree of configurables, set directly
 * or read from a stream, and AsList then gives the typed values to compare. Versions 2 and 3 share
 * their typed tests, with MountOf hiding where the mount sits; version 1 has a test of its own.
 * Setting "Lens projection" changes which projection configurable is attached, so it has to come
 * before that projection's values. Each test builds its own records, so none depends on another.
 */
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/LegacyCameraCalibration.h>
#include <zqf/parameter/ConfigurableBinaryStore.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace legacy_camera_calibration_test {

namespace {

// The keys AsList gives for every version, in this order. They are compared as whole vectors, so a
// missing, extra, renamed or moved key fails. The last one holds a nested list whose keys depend
// on the projection.
const std::vector<std::string> kListKeys = {
    "Camera position (x,y,z)", "Camera rotation",       "Rotation around y-axis", "Rotation around x-axis",
    "Image sensor x offset",   "Image sensor y offset", "Lens projection",        "LensProjetionKeyValueList"};

// Keeps the list's order and doesn't descend into nested lists, so a comparison checks order as
// well as content.
std::vector<std::string> KeysOf(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  return keys;
}

// Walks the parameters by index, so the order is checked too. Sub-configurables count as
// parameters here: "Projection configuration" turns up among the plain names.
std::vector<std::string> ParameterNames(const legacy::Configurable& configurable) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < configurable.GetParameterCount(); ++i) {
    names.push_back(configurable.GetParameterNameAtIndex(i));
  }
  return names;
}

// The camera mount of a record: the root in version 2, "Parameters" in version 3.
legacy::Configurable& MountOf(LegacyCameraCalibrationVersion2& record) { return record.GetRootConfigurable(); }
// The result refers into the record, so the record must outlive it, and values set through it show
// up in the record's AsList.
legacy::Configurable& MountOf(LegacyCameraCalibrationVersion3& record) {
  return record.GetRootConfigurable().GetSubConfigurable("Parameters");
}

// An empty fixture that only carries the record type. Each typed test is compiled and run once per
// type, so its body may use only what both records offer.
template <typename Record>
class LegacyMountCalibrationTest : public ::testing::Test {};
using MountRecords = ::testing::Types<LegacyCameraCalibrationVersion2, LegacyCameraCalibrationVersion3>;
TYPED_TEST_SUITE(LegacyMountCalibrationTest, MountRecords);

TYPED_TEST(LegacyMountCalibrationTest, StartsWithTheFisheyeProjection) {
  TypeParam record;
  const ZqKeyValueList list = record.AsList();
  EXPECT_EQ(KeysOf(list), kListKeys);
  EXPECT_EQ(list.Get("Camera position (x,y,z)").GetString(), "0.0, 0.0, 0.0");
  EXPECT_EQ(list.Get("Lens projection").GetString(), "Equidistant fisheye (f-theta)");
  const ZqKeyValueList& projection = list.Get("LensProjetionKeyValueList").GetKeyValueList();
  EXPECT_EQ(KeysOf(projection), std::vector<std::string>{"Horizontal opening angle"});
  // Versions 2 and 3 start at 67 degrees, while version 1 starts at 69.5.
  EXPECT_EQ(projection.Get("Horizontal opening angle").GetDouble(), 67);

  legacy::Configurable& mount = MountOf(record);
  EXPECT_EQ(mount.GetModuleId(), "com.brellix.CameraLens");
  // The mount's last entry is the attached sub-configurable "Projection configuration"; AsList
  // gives its values as the nested list under "LensProjetionKeyValueList" instead.
  EXPECT_EQ(ParameterNames(mount),
            (std::vector<std::string>{"Camera position (x,y,z)", "Camera rotation", "Rotation around y-axis",
                                      "Rotation around x-axis", "Image sensor x offset", "Image sensor y offset",
                                      "Lens projection", "Projection configuration"}));
  EXPECT_EQ(mount.GetSubConfigurable("Projection configuration").GetModuleName(), "Equidistant fisheye projection");
  EXPECT_EQ(mount.GetParameterEnumeratedListLength("Lens projection"), 2u);
  // The first entry of the enumeration is not the starting value, which is the fisheye.
  EXPECT_EQ(mount.GetParameterEnumeratedListEntryAtIndex("Lens projection", 0), "Rectilinear");
  EXPECT_EQ(mount.GetParameterLowerBound("Image sensor x offset"), -0.3);
  EXPECT_EQ(mount.GetParameterUpperBound("Camera rotation"), 180);
  EXPECT_EQ(mount.GetParameterLowerBound("Rotation around x-axis"), -10);
}

TYPED_TEST(LegacyMountCalibrationTest, SwitchesTheProjectionWithLensProjectionOnly) {
  TypeParam record;
  legacy::Configurable& mount = MountOf(record);
  // Another parameter leaves the projection where it is.
  mount.SetStringParameterValue("Camera rotation", "12.5");
  EXPECT_EQ(mount.GetSubConfigurable("Projection configuration").GetModuleName(), "Equidistant fisheye projection");

  mount.SetStringParameterValue("Lens projection", "Rectilinear");
  // Fetched after the switch, because the switch attaches a different configurable under the same
  // name.
  legacy::Configurable& rectilinear = mount.GetSubConfigurable("Projection configuration");
  EXPECT_EQ(rectilinear.GetModuleId(), "com.brellix.videocamera.LensProjection.Rectilinear projection");
  // These bounds are float values widened to double: 0.3f becomes 0.30000001192092896. An exact
  // comparison with 0.3 would fail, unlike the sensor offset's bound of -0.3, which is a plain
  // double.
  EXPECT_EQ(rectilinear.GetParameterUpperBound("3rd order correction factor"), 0.30000001192092896);
  EXPECT_EQ(rectilinear.GetParameterLowerBound("5th order correction factor"), -0.05000000074505806);
  EXPECT_EQ(rectilinear.GetParameterUpperBound("7th order correction factor"), 0.019999999552965164);
  const ZqKeyValueList list = record.AsList();
  // The value was set as the text "12.5" and comes out of the list as a number. It also survives
  // the change of projection.
  EXPECT_EQ(list.Get("Camera rotation").GetDouble(), 12.5);
  const ZqKeyValueList& projection = list.Get("LensProjetionKeyValueList").GetKeyValueList();
  EXPECT_EQ(KeysOf(projection), (std::vector<std::string>{"Horizontal opening angle", "Radial distortion correction",
                                                          "3rd order correction factor", "5th order correction factor",
                                                          "7th order correction factor"}));
  EXPECT_EQ(projection.Get("Horizontal opening angle").GetDouble(), 67);
  EXPECT_FALSE(projection.Get("Radial distortion correction").GetBoolean());
  for (const char* factor :
       {"3rd order correction factor", "5th order correction factor", "7th order correction factor"}) {
    EXPECT_EQ(projection.Get(factor).GetDouble(), 0) << factor;
  }

  // A projection of no known kind attaches none and lists nothing.
  mount.SetStringParameterValue("Lens projection", "Cylindrical");
  // The sub-configurable disappears from the mount, yet the list keeps its key with an empty list
  // as value, so readers can still look it up.
  EXPECT_FALSE(mount.HasParameter("Projection configuration"));
  EXPECT_TRUE(record.AsList().Get("LensProjetionKeyValueList").GetKeyValueList().IsEmpty());
  // An unknown name is not a dead end: the next known one attaches its projection again.
  mount.SetStringParameterValue("Lens projection", "Equidistant fisheye (f-theta)");
  EXPECT_EQ(mount.GetSubConfigurable("Projection configuration").GetModuleName(), "Equidistant fisheye projection");
}

TEST(LegacyCameraCalibrationTest, VersionsPlaceTheMountDifferently) {
  LegacyCameraCalibrationVersion2 two;
  EXPECT_EQ(two.GetRootConfigurable().GetModuleName(), "Camera mount");
  EXPECT_TRUE(two.GetRootConfigurable().HasParameter("Camera rotation"));
  LegacyCameraCalibrationVersion3 three;
  EXPECT_EQ(three.GetRootConfigurable().GetModuleId(), "com.brellix.VideoCameraConnection.CameraCalibration");
  EXPECT_EQ(three.GetRootConfigurable().GetModuleName(), "Array camera");
  // The root of version 3 holds nothing but the mount, so a parameter such as "Camera rotation"
  // must be reached through "Parameters".
  EXPECT_EQ(ParameterNames(three.GetRootConfigurable()), std::vector<std::string>{"Parameters"});
}

// This root has four parameters only. Position, sensor offsets and projection name have no
// parameter here, yet AsList still gives them, as zeros and the fisheye's name, so its keys match
// the later versions.
TEST(LegacyCameraCalibrationTest, VersionOneListsFixedMountAndItsOpeningAngle) {
  LegacyCameraCalibrationVersion1 one;
  legacy::Configurator& root = one.GetRootConfigurable();
  EXPECT_EQ(root.GetModuleId(), "com.brellix.FThetaFisheyeLens");
  EXPECT_EQ(root.GetModuleName(), "Camera mount correction");
  EXPECT_EQ(ParameterNames(root), (std::vector<std::string>{"Camera rotation", "Rotation around y-axis",
                                                            "Rotation around x-axis", "Horizontal opening angle"}));
  EXPECT_EQ(root.GetParameterLowerBound("Horizontal opening angle"), 30);
  root.SetStringParameterValue("Rotation around y-axis", "-1.5");
  const ZqKeyValueList list = one.AsList();
  EXPECT_EQ(KeysOf(list), kListKeys);
  EXPECT_EQ(list.Get("Camera position (x,y,z)").GetString(), "0.0, 0.0, 0.0");
  EXPECT_EQ(list.Get("Rotation around y-axis").GetDouble(), -1.5);
  EXPECT_EQ(list.Get("Image sensor x offset").GetDouble(), 0);
  EXPECT_EQ(list.Get("Image sensor y offset").GetDouble(), 0);
  EXPECT_EQ(list.Get("Lens projection").GetString(), "Equidistant fisheye (f-theta)");
  EXPECT_EQ(list.Get("LensProjetionKeyValueList").GetKeyValueList().Get("Horizontal opening angle").GetDouble(), 69.5);
}

// In the stored text "c" opens a sub-configurable, followed by its module name and id, "p" names a
// parameter with its value on the next line, and "e" closes the innermost open level. The three
// closing lines therefore end the projection, the mount and the root, in that order.
TEST(LegacyCameraCalibrationTest, StoredVersionThreeCalibrationBecomesALens) {
  // A stored calibration switches the projection before its sub-configurable's values come.
  const std::string stored =
      "stored calibration\n"
      "Array camera\n"
      "com.brellix.VideoCameraConnection.CameraCalibration\n"
      "cParameters\nCamera mount\ncom.brellix.CameraLens\n"
      "pCamera position (x,y,z)\n0.01, 0.02, -0.03\n"
      "pImage sensor x offset\n0.012\n"
      "pLens projection\nRectilinear\n"
      "cProjection configuration\nRectilinear projection\n"
      "com.brellix.videocamera.LensProjection.Rectilinear projection\n"
      "pHorizontal opening angle\n52.5\n"
      "pRadial distortion correction\ntrue\n"
      "p3rd order correction factor\n-0.125\n"
      "e\n"
      "e\n"
      "e";
  LegacyCameraCalibrationVersion3 record;
  std::istringstream in(stored);
  // The values go into the tree the record already has, so its starting values, such as the
  // fisheye projection, are in place until the text replaces them.
  legacy::ConfigurableBinaryStore::ReadConfigurableFromStream(record.GetRootConfigurable(), in);
  const ZqKeyValueList list = record.AsList();
  EXPECT_EQ(list.Get("Camera position (x,y,z)").GetString(), "0.01, 0.02, -0.03");
  // 0.012 has no exact float form, so this equality holds only if the value stays a double all the
  // way.
  EXPECT_EQ(list.Get("Image sensor x offset").GetDouble(), 0.012);
  const ZqKeyValueList& projection = list.Get("LensProjetionKeyValueList").GetKeyValueList();
  EXPECT_EQ(projection.Get("Horizontal opening angle").GetDouble(), 52.5);
  EXPECT_TRUE(projection.Get("Radial distortion correction").GetBoolean());
  EXPECT_EQ(projection.Get("3rd order correction factor").GetDouble(), -0.125);

  // The lens model reads the list as it stands.
  const CameraLens lens(list, "serial");
  EXPECT_TRUE(lens.HasProjection());
  // Asking the lens for its own list shows that it took over the projection and can write its name
  // back.
  EXPECT_EQ(lens.AsList().Get("Lens projection").GetString(), "Rectilinear");
}

}  // namespace

}  // namespace legacy_camera_calibration_test
