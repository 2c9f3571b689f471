#include <zqf/camera/description/CameraDescription.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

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
  for (const Case& c : {Case{2, 0, "", "Axis Network Camera"}, Case{2, 0, "P1455", "Axis Network Camera, P1455"},
                        Case{1, 1, "", "Brellix Usb Camera"}, Case{3, 0, "M16", "Mobotix Network Camera, M16"},
                        Case{0, 1, "", "Unknown Usb Camera"}, Case{7, 0, "", "Unknown Network Camera"},
                        Case{1, 5, "", "Brellix  Camera"}}) {
    const CameraDescription description(static_cast<Vendor>(c.vendor), static_cast<Type>(c.type), c.model);
    EXPECT_EQ(description.ToString(), c.expected) << c.vendor << "/" << c.type;
  }
}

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
    EXPECT_EQ(ZqThrownText([&] { CameraDescription{c.list}; }), c.expected);
  }
}

}  // namespace
