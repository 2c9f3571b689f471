/*
 * Checks the repairs made to stored lens descriptions: turning round reversed sensor offsets, and
 * swapping old rectilinear parameters for built-in ones. Most tests build a key-value list with
 * Lens or Parameters, pass it to CameraLensBugfix or CameraLensErrata and compare what comes back;
 * some also construct a CameraLens, to see that it reads the mark or applies the swap by itself.
 * The swap takes its parameters from the lens store, so scoped folders and WriteStore have to come
 * before it. Which serials count as listed is set through ScopedFlaggedUnitsForTesting and lasts
 * as long as that object.
 */
#include <zqf/camera/lens/CameraLensBugfix.h>

#include <zqf/camera/description/ZqLens.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/CameraLensErrata.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqLensResources.h"
#include "support/ZqScopedXdgFolders.h"

namespace camera_lens_bugfix_test {

namespace {

// A whole lens of the projection, at the array's origin.
ZqKeyValueList Lens(double xOffset, double yOffset, const std::string& projection, ZqKeyValueList parameters) {
  // The orientation key is left out, so a CameraLens built from this list looks along (0, 0, 1).
  // The other keys are required and must match letter for letter.
  return ZqKeyValueList{{"Camera position (x,y,z)", "0.0, 0.0, 0.0"},
                        {"Camera rotation", 0.0},
                        {"Rotation around y-axis", 0.0},
                        {"Rotation around x-axis", 0.0},
                        {"Image sensor x offset", xOffset},
                        {"Image sensor y offset", yOffset},
                        {"Lens projection", projection},
                        {"LensProjetionKeyValueList", std::move(parameters)}};
}

// Has the full set of rectilinear parameters with the correction off. The 90 degree angle keeps
// clear of 50.5, the angle that calls for a built-in correction and with it a filled store.
ZqKeyValueList Lens(double xOffset, double yOffset) {
  return Lens(xOffset, yOffset, "Rectilinear",
              ZqKeyValueList{{"Radial distortion correction", false},
                             {"3rd order correction factor", 0.0},
                             {"5th order correction factor", 0.0},
                             {"7th order correction factor", 0.0},
                             {"Horizontal opening angle", 90.0}});
}

// Keeps the list's order, so comparing the result checks where a key stands as well as that it is
// there.
std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const ZqKeyValuePair& pair : list) keys.push_back(pair.Key());
  return keys;
}

TEST(CameraLensBugfixTest, NegatesBothOffsetsInPlaceAndRecordsTheRepair) {
  const ZqKeyValueList fixed = CameraLensBugfix::FixSensorOffsetReversed(Lens(0.01, -0.02));
  EXPECT_DOUBLE_EQ(fixed.Get("Image sensor x offset").GetDouble(), -0.01);
  EXPECT_DOUBLE_EQ(fixed.Get("Image sensor y offset").GetDouble(), 0.02);
  // The offsets are overwritten where they stand and the errata key is appended, so the order of
  // the other keys does not change.
  EXPECT_EQ(Keys(fixed),
            (std::vector<std::string>{"Camera position (x,y,z)", "Camera rotation", "Rotation around y-axis",
                                      "Rotation around x-axis", "Image sensor x offset", "Image sensor y offset",
                                      "Lens projection", "LensProjetionKeyValueList", "Camera errata"}));
  EXPECT_EQ(fixed.Get("Camera errata").GetValueList(), ZqValueList{ZqValue("SensorOffsetReversed")});
}

// The first two lists lack one offset each, so the error shows which one was missed. The third has
// both, and is refused for its mark.
TEST(CameraLensBugfixTest, RefusesListsItCannotRepair) {
  ZqKeyValueList withoutX = Lens(0, 0);
  withoutX.Remove("Image sensor x offset");
  ZqKeyValueList withoutY = Lens(0, 0);
  withoutY.Remove("Image sensor y offset");
  // Negating twice would bring the reversed sign back, 0.1 to -0.1 to 0.1. The mark left by the
  // first repair is what stops the second.
  const ZqKeyValueList repaired = CameraLensBugfix::FixSensorOffsetReversed(Lens(0.1, 0.2));
  struct Case {
    const char* what;
    ZqKeyValueList list;
    std::string error;
  };
  const Case cases[] = {
      {"no x offset", withoutX, "Camera lens description is missing sensor x-offset"},
      {"no y offset", withoutY, "Camera lens description is missing sensor y-offset"},
      {"repaired once", repaired, "Camera lens is marked as fixed for the sensor offset reversed bug"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText([&] { CameraLensBugfix::FixSensorOffsetReversed(c.list); }), c.error) << c.what;
  }
}

// The constructor takes the errata from the list. Both lenses start from the same offsets, so the
// mark is what tells them apart.
TEST(CameraLensBugfixTest, ALensKnowsTheRepairsItCarries) {
  const CameraLens plain(Lens(0.1, 0.2), "s");
  const CameraLens repaired(CameraLensBugfix::FixSensorOffsetReversed(Lens(0.1, 0.2)), "s");
  EXPECT_FALSE(plain.HasBugfix(CameraLensErrata::SensorOffsetReversed));
  EXPECT_TRUE(repaired.HasBugfix(CameraLensErrata::SensorOffsetReversed));
  EXPECT_EQ(repaired.AsList().Get("Camera errata").GetValueList(), ZqValueList{ZqValue("SensorOffsetReversed")})
      << "the stored form keeps the mark";
}

TEST(CameraLensBugfixTest, FlagsOnlyTheListedUnits) {
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix(""));
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-0001"));
  {
    // The braces bound the life of this object: once it is destroyed the serial is no longer
    // flagged, as the check after the block shows.
    CameraLensBugfix::ScopedFlaggedUnitsForTesting units({"VRU64-0001"});
    EXPECT_TRUE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-0001"));
    EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-000")) << "whole texts only";
    EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("vru64-0001")) << "case matters";
  }
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("VRU64-0001"));
}

// The shape of an old description: an opening angle and none of the correction keys. CameraLens
// refuses a rectilinear list without those keys, so such a lens can be built only if its
// parameters are replaced first.
ZqKeyValueList Parameters(double openingAngle) { return ZqKeyValueList{{"Horizontal opening angle", openingAngle}}; }

// Goes through ZqLens, so it throws unless the store has been written before the call.
ZqKeyValueList BuiltInParameters(const std::string& lens) {
  return ZqLens(lens).AsList().Get("lens").GetKeyValueList().Get("Parameters").GetKeyValueList();
}

TEST(CameraLensBugfixTest, ReplacesOldRectilinearParametersWithTheBuiltInCorrections) {
  ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqLensResources::WriteStore(true), ZqLensResources::kNotWritten);
  // The second argument chooses which of the lists receives the serial; without it the units go to
  // the one for reversed sensor offsets.
  const CameraLensBugfix::ScopedFlaggedUnitsForTesting units(
      {"QRY00017"}, CameraLensBugfix::ScopedFlaggedUnitsForTesting::List::LiOv5640Lens);
  // The expected parameters come from the same resources that the repair reads, so the cases check
  // that a description's parameters are passed on whole, whatever numbers it holds.
  const ZqKeyValueList dsl235 = BuiltInParameters("AptinaDSL235");
  const ZqKeyValueList ov5640 = BuiltInParameters("LI-OV5640-MIPI-FF-D105");
  // Ends up as an empty list, since the angle was its one entry.
  ZqKeyValueList noAngle = Parameters(50.5);
  noAngle.Remove("Horizontal opening angle");
  struct Case {
    const char* what;
    std::string name;
    ZqKeyValueList parameters;
    std::string serial;
    std::string fixedName;
    ZqKeyValueList fixedParameters;
  };
  // The angle is decided before the serial. With QRY00017, 50.5 gives the DSL235 correction and 40
  // the LI-OV5640 one; with QRY00018, 40 changes nothing. A list without an angle is left alone
  // even for a listed unit. The name has to be exactly "Rectilinear", so a name that already
  // carries a correction passes through and a second run has no effect.
  const Case cases[] = {
      {"the DSL235 angle", "Rectilinear", Parameters(50.5), "", "Rectilinear-DSL235Correction", dsl235},
      {"the angle before the unit", "Rectilinear", Parameters(50.5), "QRY00017", "Rectilinear-DSL235Correction",
       dsl235},
      {"a listed unit", "Rectilinear", Parameters(40), "QRY00017", "Rectilinear-LI-OV5640-MIPI-FF-D105Correction",
       ov5640},
      {"another unit", "Rectilinear", Parameters(40), "QRY00018", "Rectilinear", Parameters(40)},
      {"no opening angle", "Rectilinear", noAngle, "QRY00017", "Rectilinear", noAngle},
      {"a fisheye", "Equidistant fisheye (f-theta)", Parameters(50.5), "QRY00017", "Equidistant fisheye (f-theta)",
       Parameters(50.5)},
      {"a corrected name", "Rectilinear-DSL235Correction", Parameters(50.5), "QRY00017", "Rectilinear-DSL235Correction",
       Parameters(50.5)},
  };
  for (const Case& c : cases) {
    const auto [name, parameters] = CameraLensBugfix::CheckAndFixLegacyLensParameters(c.name, c.parameters, c.serial);
    EXPECT_EQ(name, c.fixedName) << c.what;
    EXPECT_EQ(parameters, c.fixedParameters) << c.what;
  }
  // A lens read from an old description gets the built-in correction, opening angle included.
  const CameraLens lens(Lens(0, 0, "Rectilinear", Parameters(50.5)), "");
  // The list given to the constructor had the plain name and just an angle. The new name and the
  // correction flag can only come from the swap made while constructing.
  EXPECT_EQ(lens.GetLensProjectionName(), "Rectilinear-DSL235Correction");
  EXPECT_EQ(
      lens.AsList().Get("LensProjetionKeyValueList").GetKeyValueList().Get("Radial distortion correction").GetBoolean(),
      true);
}

// The scoped folders are left unfilled here, so the built-in description cannot be read. The
// repair then throws rather than hand back the old parameters, and the constructor lets that
// exception through.
TEST(CameraLensBugfixTest, ALensNeedsItsBuiltInCorrectionToBeBuilt) {
  ZqScopedXdgFolders folders;
  EXPECT_THROW(CameraLensBugfix::CheckAndFixLegacyLensParameters("Rectilinear", Parameters(50.5), ""), std::exception);
  EXPECT_THROW(CameraLens(Lens(0, 0, "Rectilinear", Parameters(50.5)), ""), std::exception);
}

TEST(CameraLensBugfixTest, ErrataRoundTripAsTheirTexts) {
  EXPECT_TRUE(CameraLensErrata::Deserialize(ZqValueList{}).empty());
  // Errata are held as a set once read, so a text stored twice yields one entry.
  const ZqValueList twice{ZqValue("SensorOffsetReversed"), ZqValue("SensorOffsetReversed")};
  EXPECT_EQ(CameraLensErrata::Deserialize(twice),
            std::set<CameraLensErrata::Bugfix>{CameraLensErrata::SensorOffsetReversed});
  EXPECT_EQ(CameraLensErrata::Serialize({CameraLensErrata::SensorOffsetReversed}),
            ZqValueList{ZqValue("SensorOffsetReversed")});
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { CameraLensErrata::Deserialize(ZqValueList{ZqValue("Other")}); }),
            "Cannot deserialize unknown bugfix value");
  // The cast makes a value that has no text, to reach the error branch of Serialize.
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([] { CameraLensErrata::Serialize({static_cast<CameraLensErrata::Bugfix>(7)}); }),
      "Cannot serialize unknown bugfix value");
  // An entry of the wrong type, a number instead of a text, is refused as well.
  EXPECT_THROW(CameraLensErrata::Deserialize(ZqValueList{ZqValue(1.0)}), std::runtime_error);
}

// Appending changes the list it is given, creates the errata key when there is none, and does
// nothing when the entry is already present. It records the mark and leaves the offsets as they
// are; negating them is the work of FixSensorOffsetReversed.
TEST(CameraLensBugfixTest, AppendsTheRepairToALensListOnce) {
  ZqKeyValueList list = Lens(0.1, 0.2);
  CameraLensErrata::AppendErrataToLensParameters(list, CameraLensErrata::SensorOffsetReversed);
  EXPECT_EQ(Keys(list).back(), "Camera errata");
  CameraLensErrata::AppendErrataToLensParameters(list, CameraLensErrata::SensorOffsetReversed);
  EXPECT_EQ(list.Get("Camera errata").GetValueList(), ZqValueList{ZqValue("SensorOffsetReversed")});
  EXPECT_DOUBLE_EQ(list.Get("Image sensor x offset").GetDouble(), 0.1) << "the offsets stay";

  ZqKeyValueList other = Lens(0, 0);
  // "Noted" is not a known erratum, yet appending keeps it and puts the new text after it.
  // Existing entries are therefore not run through Deserialize, which would throw on it.
  other.Add({"Camera errata", ZqValueList{ZqValue("Noted")}});
  CameraLensErrata::AppendErrataToLensParameters(other, CameraLensErrata::SensorOffsetReversed);
  EXPECT_EQ(other.Get("Camera errata").GetValueList(),
            (ZqValueList{ZqValue("Noted"), ZqValue("SensorOffsetReversed")}));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              CameraLensErrata::AppendErrataToLensParameters(other, static_cast<CameraLensErrata::Bugfix>(3));
            }),
            "Cannot serialize unknown bugfix value");
  // A repair of a list that had other errata leaves the one entry.
  ZqKeyValueList noted = Lens(0.01, -0.02);
  // An empty errata list does not count as repaired. The refusal depends on the entry, not on the
  // key being there.
  noted.Add({"Camera errata", ZqValueList{}});
  EXPECT_EQ(CameraLensBugfix::FixSensorOffsetReversed(noted).Get("Camera errata").GetValueList(),
            ZqValueList{ZqValue("SensorOffsetReversed")});
}

TEST(CameraLensBugfixTest, FlagsOnlyTheListedLensUnits) {
  EXPECT_FALSE(CameraLensBugfix::IsFittedWithLiOv5640Lens(""));
  const CameraLensBugfix::ScopedFlaggedUnitsForTesting units(
      {"QRY00017"}, CameraLensBugfix::ScopedFlaggedUnitsForTesting::List::LiOv5640Lens);
  // The same serial is found in one list and not in the other, so listing a unit for its lens does
  // not also have its offsets negated.
  EXPECT_TRUE(CameraLensBugfix::IsFittedWithLiOv5640Lens("QRY00017"));
  EXPECT_FALSE(CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix("QRY00017")) << "the lists are apart";
}

}  // namespace

}  // namespace camera_lens_bugfix_test
