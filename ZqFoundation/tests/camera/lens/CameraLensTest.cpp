/*
 * Checks CameraLens on its own, with expected values worked out by hand: the placement between
 * array and camera coordinates, the projection between camera and lens coordinates, and the
 * key-value form it is built from and gives back. The tests fill a Placement, let Lens turn it
 * into a list and construct the lens from that; a few use the constructor that takes just a
 * projection name. The stored values and the transforms made from them are separate state, and one
 * test shows how the two can part and come together again.
 */
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ZqErrorText.h"

namespace camera_lens_test {

namespace {

// The defaults describe a camera at the array's origin that changes nothing, so a case names just
// the fields it is about. Designated initialisers have to follow the order of these fields.
struct Placement {
  std::string position = "0.0, 0.0, 0.0";
  ZqPoint3<float> orientation{0, 0, 1};
  double rotation = 0;
  double aroundY = 0;
  double aroundX = 0;
  double xOffset = 0;
  double yOffset = 0;
};

// A rectilinear projection's parameters, its correction off.
ZqKeyValueList Rectilinear(double openingAngle = 45.0) {
  return ZqKeyValueList{{"Radial distortion correction", false},
                        {"3rd order correction factor", 0.0},
                        {"5th order correction factor", 0.0},
                        {"7th order correction factor", 0.0},
                        {"Horizontal opening angle", openingAngle}};
}

// The keys stand in the order in which AsList gives them back. Angles are in degrees, and the
// position is passed as text.
ZqKeyValueList Lens(const Placement& p, const std::string& projection = "Rectilinear",
                    ZqKeyValueList parameters = Rectilinear()) {
  return ZqKeyValueList{{"Camera position (x,y,z)", p.position},
                        {"Camera orientation relative to array",
                         ZqKeyValueList{{"x", p.orientation.x}, {"y", p.orientation.y}, {"z", p.orientation.z}}},
                        {"Camera rotation", p.rotation},
                        {"Rotation around y-axis", p.aroundY},
                        {"Rotation around x-axis", p.aroundX},
                        {"Image sensor x offset", p.xOffset},
                        {"Image sensor y offset", p.yOffset},
                        {"Lens projection", projection},
                        {"LensProjetionKeyValueList", std::move(parameters)}};
}

// The tolerance applies to each coordinate separately and does not grow with the size of the
// point.
void ExpectNear(const ZqPoint3<float>& actual, const ZqPoint3<float>& expected, float tolerance,
                const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  return keys;
}

TEST(CameraLensTest, ANamedLensHasIdentityTransformsAndTheDefaultProjection) {
  for (const char* name : {"Rectilinear", "Equidistant fisheye (f-theta)", "Lookup table"}) {
    const CameraLens lens(name);
    const ZqPoint3<float> p(0.3f, -1.5f, 4.0f);
    // Compared exactly: the default placement must hand the point back bit for bit, not merely
    // close to it.
    EXPECT_EQ(lens.ArrayToCamera(p), p) << name;
    EXPECT_EQ(lens.CameraToArray(p), p) << name;
    // The default half angle is 69.5 degrees, and the field of view is twice that.
    EXPECT_EQ(lens.GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 139.0f) << name;
    EXPECT_EQ(lens.GetLensProjectionName(), name);
    EXPECT_EQ(lens.IsFtheta(), std::string(name) == "Equidistant fisheye (f-theta)");
  }
  // 1.2130039 is 69.5 degrees in radians. The distance is that at which a picture of half width 1
  // fills the opening angle, 1 / tan(angle).
  EXPECT_NEAR(CameraLens("Rectilinear").GetImageProjectionDistance(), 1.0f / std::tan(1.2130039f), 1e-6f);
  // This constructor wants the whole name in its exact case. A name with a suffix is refused here,
  // although a list may carry one.
  for (const char* name : {"Orthographic", "Rectilinear-DSL235Correction", "rectilinear", ""}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { CameraLens lens(name); }), "Unknown lensprojection") << name;
  }
}

TEST(CameraLensTest, PlacesTheCameraByPositionOrientationAndAngles) {
  struct Case {
    const char* what;
    Placement placement;
    ZqPoint3<float> array;
    ZqPoint3<float> camera;
  };
  // For "offset and turned", (2, 2, 5) less the position (1, 2, 3) is (1, 0, 2), and half a turn
  // about z makes it (-1, 0, 2). So the position is taken off before turning. Turning keeps
  // lengths: (1, 0, 1) becomes 1.4142136 along z, and the result for (1, 1, 1) still has the
  // squared length 3.
  const Case cases[] = {
      {"behind the array", {.position = "0, 0, -1"}, {0, 0, 0}, {0, 0, 1}},
      {"turned about the axis", {.rotation = 90}, {1, 0, 0}, {0, 1, 0}},
      {"looking along (1, 0, 1)", {.orientation = {1, 0, 1}}, {1, 0, 1}, {0, 0, 1.4142136f}},
      // Both placement angles come from the unrotated orientation: off the axis.
      {"looking along (1, 1, 1)", {.orientation = {1, 1, 1}}, {1, 1, 1}, {-0.2928932f, 0, 1.7071068f}},
      {"mount turned about y", {.aroundY = 90}, {1, 0, 0}, {0, 0, -1}},
      {"mount turned about x", {.aroundX = 90}, {0, 1, 0}, {0, 0, 1}},
      {"offset and turned", {.position = "1.0, 2.0, 3.0", .rotation = 180}, {2, 2, 5}, {-1, 0, 2}},
  };
  for (const Case& c : cases) {
    const CameraLens lens(Lens(c.placement), "s");
    ExpectNear(lens.ArrayToCamera(c.array), c.camera, 1e-6f, c.what);
    // The same table read backwards, so the inverse is held to worked values too and not just to
    // undoing the forward call.
    ExpectNear(lens.CameraToArray(c.camera), c.array, 1e-6f, c.what);
  }
}

TEST(CameraLensTest, CameraToArrayUndoesArrayToCameraForAnyPlacement) {
  // Here all angles, the orientation and the position act at once, which the cases above do not
  // cover; the order in which the inverse undoes them matters.
  const Placement placements[] = {
      {.position = "0.1, -0.2, 0.05", .orientation = {0.2f, -0.1f, 1}, .rotation = 12, .aroundY = -3, .aroundX = 4},
      {.position = "-2, 1.5, 0.3", .orientation = {-1, 0.5f, 0.4f}, .rotation = -170, .aroundY = 30, .aroundX = -45},
  };
  for (const Placement& placement : placements) {
    const CameraLens lens(Lens(placement), "s");
    for (const ZqPoint3<float>& p :
         {ZqPoint3<float>(0, 0, 0), ZqPoint3<float>(1, 2, 3), ZqPoint3<float>(-4, 0.5f, 7)}) {
      // Wider than the 1e-6 used above, because two conversions in single precision add up their
      // rounding on coordinates as large as 7.
      ExpectNear(lens.CameraToArray(lens.ArrayToCamera(p)), p, 2e-5f, placement.position);
    }
  }
}

TEST(CameraLensTest, LensCoordinatesTakeCameraPointsAndTheSensorOffset) {
  const CameraLens lens(Lens({.position = "5, 5, 5", .xOffset = 0.25, .yOffset = -0.5}), "s");
  // The position plays no part: the point is in camera coordinates already.
  const ZqPoint2<float> uv = lens.CameraToLensCoordinates({1, 0, 2});
  // x / z is 1 / 2, less the x offset of 0.25; y is 0 / 2, less the offset of -0.5, which gives
  // +0.5.
  EXPECT_NEAR(uv.x, 0.5f - 0.25f, 1e-6f);
  EXPECT_NEAR(uv.y, 0.5f, 1e-6f);
  // The overload takes the depth first and then x and y, so this is the same point (1, 0, 2) and
  // must give an equal result.
  const ZqPoint2<float> same = lens.CameraToLensCoordinates(2.0f, ZqPoint2<float>(1, 0));
  EXPECT_EQ(same, uv);
  const ZqPoint3<float> back = lens.LensToCameraCoordinates(uv);
  // A lens point fixes a direction, not a distance, so the ratios to z are compared. The offset
  // has been undone: 0.5 comes back, not 0.25.
  EXPECT_NEAR(back.x / back.z, 0.5f, 1e-6f);
  EXPECT_NEAR(back.y / back.z, 0.0f, 1e-6f);
  EXPECT_EQ(lens.GetCamSensorCenterOffset(), ZqPoint2<float>(0.25f, -0.5f));
  // Unlike the projection, this does use the position: (5, 8, 9) less (5, 5, 5) is (0, 3, 4), of
  // length 5.
  EXPECT_FLOAT_EQ(lens.GetVantageDistance({5, 8, 9}), 5.0f);
}

// A list may carry a projection name with a suffix, and its beginning selects the projection.
// IsFtheta is stricter: the fisheye with " wide" after its name converts like a fisheye but does
// not count as f-theta.
TEST(CameraLensTest, ChoosesTheProjectionByTheBeginningOfItsName) {
  struct Case {
    std::string name;
    ZqKeyValueList parameters;
    bool ftheta;
  };
  const Case cases[] = {
      {"Rectilinear-LI-OV5640-MIPI-FF-D105Correction", Rectilinear(40.0), false},
      {"Equidistant fisheye (f-theta) wide", {{"Horizontal opening angle", 40.0}}, false},
      {"Equidistant fisheye (f-theta)", {{"Horizontal opening angle", 40.0}}, true},
      {"Lookup table 2",
       {{"Horizontal opening angle", 40.0},
        {"lut", ZqKeyValueList{{"values", ZqValueList{ZqValue(0.0), ZqValue(1.0)}}, {"maxAngleInDeg", 90.0}}}},
       false},
  };
  for (const Case& c : cases) {
    const CameraLens lens(Lens({}, c.name, c.parameters), "s");
    EXPECT_TRUE(lens.HasProjection()) << c.name;
    EXPECT_EQ(lens.IsFtheta(), c.ftheta) << c.name;
    // The stored angle is half of the field of view, so 40 gives 80.
    EXPECT_NEAR(lens.GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 80.0f, 1e-4f) << c.name;
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { CameraLens lens(Lens({}, "Orthographic"), "s"); }),
            "CameraLens::ParameterChanged unknown lens projection: Orthographic");
}

TEST(CameraLensTest, ALensThatLosesItsProjectionRefusesToConvert) {
  CameraLens lens("Rectilinear");
  // A failed change does not keep the former projection: the lens is left without one. A caller
  // that catches this exception must set a known projection before converting again.
  EXPECT_THROW(lens.UpdateLensProjection("Orthographic", ZqAngle<float>::Deg(-1)), std::runtime_error);
  EXPECT_FALSE(lens.HasProjection());
  EXPECT_EQ(ZqErrorText([&] {
              lens.CameraToLensCoordinates({0, 0, 1});
            }),
            "CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
  EXPECT_EQ(ZqErrorText([&] {
              lens.LensToCameraCoordinates({0, 0});
            }),
            "CameraLens::CameraToLensCoordinates() mLensProjection is NULL");
  EXPECT_EQ(ZqErrorText([&] { lens.GetImageProjectionDistance(); }),
            "CameraLens::GetHorizontalFieldOfView() mLensProjection is NULL");
  // A later valid update makes the same object usable again.
  lens.UpdateLensProjection("Equidistant fisheye (f-theta)", ZqAngle<float>::Deg(30));
  // The first factor turns degrees into radians, the second turns radians back and doubles them,
  // so 30 gives 60. The product is written out in these steps because the comparison is exact and
  // has to round in the same way.
  EXPECT_EQ(lens.GetHorizontalFieldOfView(ZqAngle<float>::Degrees), 30.0f * 0.0174532942f * 114.591552f);
}

// A damaged calibration is refused, naming the key it lacks, instead of placing the map with a
// made-up value; only the orientation may be left out.
TEST(CameraLensTest, RefusesACalibrationWithoutARequiredKeyNamingIt) {
  struct Case {
    const char* projection;
    ZqKeyValueList parameters;
    const char* missing;  // a key of the lens, or of its projection's parameters after "/"
  };
  // Holds all that the fisheye needs; the correction keys belong to the rectilinear projection.
  const ZqKeyValueList fisheye{{"Horizontal opening angle", 69.5}};
  const ZqKeyValueList lookup{{"lut", ZqKeyValueList{{"maxAngleInDeg", 90.0}, {"values", ZqValueList{0.0, 1.0}}}},
                              {"Horizontal opening angle", 69.5}};
  const Case cases[] = {
      {"Rectilinear", Rectilinear(), "Camera position (x,y,z)"},
      {"Rectilinear", Rectilinear(), "Camera rotation"},
      {"Rectilinear", Rectilinear(), "Rotation around y-axis"},
      {"Rectilinear", Rectilinear(), "Rotation around x-axis"},
      {"Rectilinear", Rectilinear(), "Image sensor x offset"},
      {"Rectilinear", Rectilinear(), "Image sensor y offset"},
      {"Rectilinear", Rectilinear(), "Lens projection"},
      {"Rectilinear", Rectilinear(), "LensProjetionKeyValueList"},
      {"Rectilinear", Rectilinear(), "/Horizontal opening angle"},
      {"Rectilinear", Rectilinear(), "/Radial distortion correction"},
      {"Rectilinear", Rectilinear(), "/3rd order correction factor"},
      {"Rectilinear", Rectilinear(), "/5th order correction factor"},
      {"Rectilinear", Rectilinear(), "/7th order correction factor"},
      {"Equidistant fisheye (f-theta)", fisheye, "/Horizontal opening angle"},
      {"Lookup table", lookup, "/Horizontal opening angle"},
      {"Lookup table", lookup, "/lut"},
  };
  for (const Case& c : cases) {
    const std::string missing = c.missing;
    SCOPED_TRACE(std::string(c.projection) + " without " + missing);
    ZqKeyValueList list = Lens({.rotation = 0}, c.projection, c.parameters);
    // "/lut" means the key "lut" inside the projection's parameters, while "Camera rotation" is a
    // key of the lens itself. The slash is cut off, since the error names the bare key.
    const bool ofParameters = missing.front() == '/';
    const std::string key = ofParameters ? missing.substr(1) : missing;
    if (ofParameters) {
      ZqKeyValueList parameters = c.parameters;
      parameters.Remove(key);
      // The parameters are a nested list, so the key is removed from a copy, which then replaces
      // the entry in the lens list.
      list.AddOrOverwrite({"LensProjetionKeyValueList", parameters});
    } else {
      list.Remove(key);
    }
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { CameraLens lens(list, "s"); }),
              "ZqKeyValueList::Get() Invalid key: " + key);
  }
  // The counterpart to the table above: the same lists with no required key removed do build, so
  // the refusals come from the missing key and not from the lists as such.
  for (const Case& c : {Case{"Rectilinear", Rectilinear(), ""}, Case{"Equidistant fisheye (f-theta)", fisheye, ""},
                        Case{"Lookup table", lookup, ""}}) {
    SCOPED_TRACE(std::string(c.projection) + " whole, without its orientation");
    ZqKeyValueList list = Lens({.position = "1, 2, 3", .rotation = 4}, c.projection, c.parameters);
    list.Remove("Camera orientation relative to array");
    const CameraLens lens(list, "s");
    EXPECT_EQ(lens.GetCameraPosition(), ZqPoint3<float>(1, 2, 3));
    EXPECT_EQ(lens.GetCameraOrientation(), ZqPoint3<float>(0, 0, 1));
    EXPECT_EQ(lens.GetCameraRotationAroundZBeforeOrientation(), ZqAngle<float>::Deg(4));
  }
  // A key that is present with a value of the wrong type is an error too, but of another kind:
  // std::runtime_error, where a missing key gives std::invalid_argument.
  EXPECT_THROW(CameraLens(Lens({.rotation = 0}, "Rectilinear",
                               Rectilinear().AddOrOverwrite({"Horizontal opening angle", "wide"})),
                          "s"),
               std::runtime_error);
}

// The parameters go in with the opening angle first and come out with it last: the projection
// writes its own order instead of repeating the input's.
TEST(CameraLensTest, GivesItsKeyValueFormBackInTheStoredOrder) {
  ZqKeyValueList list = Lens({.position = "0.10,  -2, 3.000",
                              .orientation = {0, 0.5f, 1},
                              .rotation = 3,
                              .aroundY = 2,
                              .aroundX = 1,
                              .xOffset = -0.25,
                              .yOffset = 0.5},
                             "Rectilinear",
                             ZqKeyValueList{{"Horizontal opening angle", 35.5},
                                            {"Radial distortion correction", true},
                                            {"3rd order correction factor", 0.25},
                                            {"5th order correction factor", 0.0},
                                            {"7th order correction factor", 0.0}});
  list.Add({"Camera errata", ZqValueList{ZqValue("SensorOffsetReversed")}});
  const CameraLens lens(list, "s");
  const ZqKeyValueList stored = lens.AsList();
  EXPECT_EQ(Keys(stored),
            (std::vector<std::string>{"Camera position (x,y,z)", "Camera orientation relative to array",
                                      "Camera rotation", "Rotation around y-axis", "Rotation around x-axis",
                                      "Image sensor x offset", "Image sensor y offset", "Lens projection",
                                      "LensProjetionKeyValueList", "Camera errata"}));
  // The position is stored as its text, with its spaces and trailing zeros, and parsed separately
  // for the transforms. Writing it anew from floats would alter a description that nobody edited.
  EXPECT_EQ(stored.Get("Camera position (x,y,z)").GetString(), "0.10,  -2, 3.000") << "kept as written";
  EXPECT_EQ(lens.GetCameraPosition(), ZqPoint3<float>(0.1f, -2, 3));
  EXPECT_EQ(Keys(stored.Get("LensProjetionKeyValueList").GetKeyValueList()),
            (std::vector<std::string>{"Radial distortion correction", "3rd order correction factor",
                                      "5th order correction factor", "7th order correction factor",
                                      "Horizontal opening angle"}));
  EXPECT_TRUE(lens.HasBugfix(CameraLensErrata::SensorOffsetReversed));
  // The stored form builds the same lens.
  const CameraLens again(stored, "s");
  // Reading and storing once more changes nothing, so saving a lens again and again cannot make it
  // drift.
  EXPECT_EQ(again.AsList(), stored);
  for (const ZqPoint3<float>& p : {ZqPoint3<float>(0.3f, -0.2f, 2), ZqPoint3<float>(-1, 1, 5)}) {
    // Exact comparison is right here, since both lenses compute their transforms from the same
    // stored values.
    EXPECT_EQ(again.ArrayToCamera(p), lens.ArrayToCamera(p));
    EXPECT_EQ(again.CameraToLensCoordinates(p), lens.CameraToLensCoordinates(p));
  }
  EXPECT_FALSE(CameraLens("Rectilinear").AsList().HasKey("Camera errata")) << "written only when there are errata";
}

TEST(CameraLensTest, SettingThePlacementDirectlyLeavesTheStoredValues) {
  CameraLens lens("Rectilinear");
  // Replaces the transforms without touching the stored values, so AsList does not show this
  // placement. Seen from z = -2, the array's origin lies 2 in front of the camera.
  lens.SetCameraPosition({0, 0, -2}, {0, 0, 0}, 0);
  ExpectNear(lens.ArrayToCamera({0, 0, 0}), {0, 0, 2}, 1e-6f, "moved");
  EXPECT_EQ(lens.AsList().Get("Camera position (x,y,z)").GetString(), "0.0, 0.0, 0.0");
  // Rebuilds the transforms from the stored values, which discards what SetCameraPosition had set.
  lens.UpdateForLensParameters();
  ExpectNear(lens.ArrayToCamera({0, 0, 0}), {0, 0, 0}, 1e-6f, "back from the stored values");
}

// Conversions on a const lens must not change any state the threads share, such as a cached
// inverse filled on first use.
TEST(CameraLensTest, ConvertsOnManyThreadsAtOnce) {
  const CameraLens lens(Lens({.position = "0.1, 0.2, 0.3", .orientation = {0.3f, 0.1f, 1}, .rotation = 20}), "s");
  const ZqPoint3<float> expected = lens.CameraToArray({1, 2, 3});
  std::vector<std::thread> threads;
  // One counter for each thread, with the size fixed before they start: no two threads write the
  // same element, and the vector never moves its storage, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (!(lens.CameraToArray({1, 2, 3}) == expected)) ++mismatches[static_cast<size_t>(t)];
      }
    });
  }
  // The counters may be read only after all threads have been joined; a thread still joinable when
  // destroyed would also end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace

}  // namespace camera_lens_test
