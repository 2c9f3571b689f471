/*
 * Checks how a camera description is printed, how it is turned into a key-value list and back, and
 * how it finds a picture for its kind of camera. Equality between descriptions ties the parts
 * together: one rebuilt from its list must equal the first and find the same picture. The picture
 * tests work on a folder below redirected XDG folders, so the redirection has to stand before the
 * folder is looked up or searched. Picture names carry type, vendor, orientation and size, and the
 * lookup picks among them by these.
 */
#include <zqf/camera/description/CameraDescription.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vendor = CameraDescription::Vendor;
using Type = CameraDescription::Type;

TEST(CameraDescriptionTest, PrintsVendorTypeAndModel) {
  struct Case {
    int vendor;
    int type;
    const char* model;
    const char* expected;
  };
  // Numbers without an enumerator are covered too. Vendor 7 prints as Unknown, but type 5 prints
  // as nothing and leaves its two surrounding spaces, hence the double space in the last row. The
  // model and its comma appear only when the model is not empty.
  for (const Case& c : {Case{2, 0, "", "Axis Network Camera"}, Case{2, 0, "P1455", "Axis Network Camera, P1455"},
                        Case{1, 1, "", "Brellix Usb Camera"}, Case{3, 0, "M16", "Mobotix Network Camera, M16"},
                        Case{0, 1, "", "Unknown Usb Camera"}, Case{7, 0, "", "Unknown Network Camera"},
                        Case{1, 5, "", "Brellix  Camera"}}) {
    const CameraDescription description(static_cast<Vendor>(c.vendor), static_cast<Type>(c.type), c.model);
    EXPECT_EQ(description.ToString(), c.expected) << c.vendor << "/" << c.type;
  }
}

// The list stores vendor and type as plain numbers, so 9 and 4, which have no enumerator, survive
// the round trip instead of becoming Unknown. The keys are compared in order, and an empty model
// is left out of the list altogether.
TEST(CameraDescriptionTest, ReadsBackItsKeyValueForm) {
  for (const CameraDescription& description :
       {CameraDescription(CameraDescription::Axis, CameraDescription::Network, ""),
        CameraDescription(CameraDescription::Brellix, CameraDescription::Usb, "Front"),
        CameraDescription(static_cast<Vendor>(9), static_cast<Type>(4), "Odd")}) {
    const ZqKeyValueList list = description.AsList();
    std::vector<std::string> keys;
    for (const auto& pair : list) {
      keys.push_back(pair.Key());
    }
    const std::vector<std::string> expected =
        description.GetCameraModel().empty() ? std::vector<std::string>{"CameraVendor", "CameraType"}
                                             : std::vector<std::string>{"CameraVendor", "CameraType", "CameraModel"};
    EXPECT_EQ(keys, expected) << description.ToString();
    EXPECT_EQ(CameraDescription(list), description) << description.ToString();
  }
  // Without the optional model key the model reads as empty, which matches how AsList leaves an
  // empty one out.
  const CameraDescription read(ZqKeyValueList({{"CameraVendor", ZqValue(3)}, {"CameraType", ZqValue(1)}}));
  EXPECT_EQ(read.GetCameraVendor(), CameraDescription::Mobotix);
  EXPECT_EQ(read.GetCameraType(), CameraDescription::Usb);
  EXPECT_EQ(read.GetCameraModel(), "");
}

TEST(CameraDescriptionTest, RefusesAnIncompleteKeyValueForm) {
  struct Case {
    ZqKeyValueList list;
    const char* expected;
  };
  // Each row has a single fault: vendor and type must both be there and be numbers, so a vendor
  // given by name is refused. The model may be missing, but one that is present must be a string.
  const std::vector<Case> cases = {
      {ZqKeyValueList({{"CameraType", ZqValue(0)}}),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: CameraVendor"},
      {ZqKeyValueList({{"CameraVendor", ZqValue(0)}}),
       "invalid_argument: ZqKeyValueList::Get() Invalid key: CameraType"},
      {ZqKeyValueList({{"CameraVendor", ZqValue("Axis")}, {"CameraType", ZqValue(0)}}),
       "runtime_error: ZqValue trying to get String as Number"},
      {ZqKeyValueList({{"CameraVendor", ZqValue(2)}, {"CameraType", ZqValue(0)}, {"CameraModel", ZqValue(1)}}),
       "runtime_error: ZqValue trying to get Number as String"},
  };
  for (const Case& c : cases) {
    // The helper returns the kind of exception and its text in one string, so both are compared at
    // once.
    EXPECT_EQ(ZqThrownText([&] { CameraDescription{c.list}; }), c.expected);
  }
}

}  // namespace

namespace {

// The application's avatar folder, in the test's own XDG folders.
std::filesystem::path AvatarFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
}

}  // namespace

// Each kind of camera finds its pictures by its own name, and the nearest size wins.
TEST(CameraDescriptionTest, FindsItsAvatarsByTypeAndVendorAndTakesTheNearestSize) {
  // Must come before AvatarFolder(), which asks the platform for its resources folder; the other
  // way round the pictures would be written outside the test's own folders.
  ZqScopedXdgFolders xdg;
  const std::filesystem::path folder = AvatarFolder();
  std::filesystem::create_directories(folder);
  for (const char* name : {"cam-net-axis-front-64x64.png", "cam-net-axis-front-128x128.png", "cam-usb-front-32x32.png",
                           "cam-net-mobotix-back-48x48.png", "cam-usb-front-1x1.svg"}) {
    // The content is no image, so the sizes the lookup compares can come only from the file names.
    ZqTestTempFolder::WriteFile(folder / name, "picture");
  }
  struct Case {
    Vendor vendor;
    Type type;
    ZqAvatar::ImageFormat format;
    ZqAvatar::Orientation orientation;
    ZqSize2<int> asked;
    std::string found;  // file name, empty for none
  };
  // Nearness goes by side length: 100 is 28 away from 128 and 36 from 64, so the larger wins,
  // while 90 is 26 from 64 and 38 from 128. Comparing areas would give 64 for 100 as well (5904
  // against 6384). There is no upper bound on the distance, as 512 still finds 32x32. Format and
  // orientation must match exactly: no front picture stands in for a missing back one.
  for (const Case& c : {
           Case{Vendor::Axis,
                Type::Network,
                ZqAvatar::Png,
                ZqAvatar::Front,
                {100, 100},
                "cam-net-axis-front-128x128.png"},
           Case{Vendor::Axis, Type::Network, ZqAvatar::Png, ZqAvatar::Front, {90, 90}, "cam-net-axis-front-64x64.png"},
           Case{Vendor::Axis, Type::Network, ZqAvatar::Png, ZqAvatar::Back, {64, 64}, ""},
           Case{
               Vendor::Mobotix, Type::Network, ZqAvatar::Png, ZqAvatar::Back, {1, 1}, "cam-net-mobotix-back-48x48.png"},
           Case{Vendor::Brellix, Type::Usb, ZqAvatar::Png, ZqAvatar::Front, {512, 512}, "cam-usb-front-32x32.png"},
           Case{Vendor::Brellix, Type::Usb, ZqAvatar::Svg, ZqAvatar::Front, {512, 512}, "cam-usb-front-1x1.svg"},
       }) {
    const CameraDescription description(c.vendor, c.type, "model");
    // The result is null when nothing fits, so it is tested before its path is read. The model
    // given above is part of no file name and does not hinder the search.
    const std::shared_ptr<ZqAvatar> avatar = description.GetCameraAvatar(c.format, c.orientation, c.asked);
    const std::string found = avatar ? std::filesystem::path(avatar->GetPath()).filename().string() : "";
    EXPECT_EQ(found, c.found) << description.ToString() << " asked " << c.asked.width;
    // Vendor and type are enough to find the picture, so the rebuilt description must arrive at
    // the same path, or like the first at none.
    const CameraDescription read(description.AsList());
    EXPECT_EQ(read, description);
    const std::shared_ptr<ZqAvatar> again = read.GetCameraAvatar(c.format, c.orientation, c.asked);
    EXPECT_EQ(again ? again->GetPath() : "", avatar ? avatar->GetPath() : "") << "the key-value form finds them too";
  }
}

// Our pictures of the camera kinds (scripts/make-camera-avatars.py) lie in one folder, the names
// of some beginning with another's ("cam-net-axis", "cam-net"): each kind finds its own.
TEST(CameraDescriptionTest, EachKindFindsItsOwnOfOurPictures) {
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  ZqScopedXdgFolders xdg;
  const std::filesystem::path folder = AvatarFolder();
  // The script draws into the redirected folder, so the lookup below sees its output and no
  // installed pictures.
  ZQ_REQUIRE_PROVIDED(
      zqtest::RunSetUpScript("make-camera-avatars.py", "--output " + zqtest::Quoted(folder.string()), folder),
      "scripts/make-camera-avatars.py did not draw the cameras' pictures");
  struct Case {
    Vendor vendor;
    Type type;
    const char* found;
  };
  // Brellix and Unknown have no pictures of their own and share the ones without a vendor part.
  // For them "cam-net-axis-front-256x256.png" must not pass as a "cam-net" picture, although it
  // begins the same way and has exactly the size asked for.
  for (const Case& c : {Case{Vendor::Axis, Type::Network, "cam-net-axis-front-256x256.png"},
                        Case{Vendor::Mobotix, Type::Network, "cam-net-mobotix-front-256x256.png"},
                        Case{Vendor::Brellix, Type::Network, "cam-net-front-256x256.png"},
                        Case{Vendor::Unknown, Type::Network, "cam-net-front-256x256.png"},
                        Case{Vendor::Brellix, Type::Usb, "cam-usb-front-256x256.png"},
                        Case{Vendor::Unknown, Type::Usb, "cam-usb-front-256x256.png"}}) {
    const CameraDescription description(c.vendor, c.type, "");
    const std::shared_ptr<ZqAvatar> avatar = description.GetCameraAvatar(ZqAvatar::Png, ZqAvatar::Front, {256, 256});
    // Stops the test on a null result, since the next lines read through the pointer.
    ASSERT_TRUE(avatar) << description.ToString();
    EXPECT_EQ(std::filesystem::path(avatar->GetPath()).filename().string(), c.found) << description.ToString();
    EXPECT_EQ(avatar->GetImageSize(), ZqSize2<int>(256, 256)) << description.ToString();
  }
}

// The fresh XDG folders hold no avatar folder, and nothing here creates one. The lookup must
// answer with a null pointer instead of throwing, so callers can treat a missing folder like a
// missing picture.
TEST(CameraDescriptionTest, WithoutTheAvatarFolderACameraHasNoPicture) {
  ZqScopedXdgFolders xdg;
  const CameraDescription description(Vendor::Axis, Type::Network, "");
  EXPECT_EQ(description.GetCameraAvatar(ZqAvatar::Png, ZqAvatar::Front, {64, 64}), nullptr);
}
