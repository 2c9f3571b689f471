/*
 * Checks the names, paths and equality of classifier configurations against a table written out by
 * hand. The first two tests walk that table and use a row's position as the expected variant
 * index, so the order of the rows matters as much as their texts. The last test covers names given
 * as custom text or as a full path, which carry their own text.
 */
#include <core/classifier/ZqClassifierConfigName.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_classifier_config_name_test {

namespace {

struct Kind {
  TensorflowLiteConfig config;
  std::string name;
  std::string path;
};

// The kinds in variant order, with their display names and built-in folders.
const std::vector<Kind> kKinds = {
    {TensorflowLiteConfig::QuadDroneV14Calib5Max5{}, "QuadDroneV14Calib5Max5",
     "DroneQuadBinary-v14-calib5-max5.zqclassifier"},
    {TensorflowLiteConfig::QuadDroneV14Calib5Min3Max5{}, "QuadDroneV14Calib5Min3Max5",
     "DroneQuadBinary-v14-calib5-min3-max5.zqclassifier"},
    {TensorflowLiteConfig::QuadFwDroneV14Max5{}, "QuadFwDroneV14Max5",
     "DroneQuadFixedWingBinary-v14-max5.zqclassifier"},
    {TensorflowLiteConfig::QuadFwDroneV14Min2Max5{}, "QuadFwDroneV14Min2Max5",
     "DroneQuadFixedWingBinary-v14-min2-max5.zqclassifier"},
    {TensorflowLiteConfig::BlisterMpe{}, "Blister MPE", "BlisterType1-v6.zqclassifier"},
    {TensorflowLiteConfig::BlisterRoundTube{}, "Blister round tube", "BlisterType2-v3.zqclassifier"},
    {TensorflowLiteConfig::VoiceActivityDetection{}, "Voice Activity Detection",
     "VoiceActivityDetection-v10.zqclassifier"},
    {TensorflowLiteConfig::OctaveBandAnalysis{}, "Octave Band Analysis", "OctaveBandAnalysis-v3.zqclassifier"},
};

TEST(ZqClassifierConfigNameTest, EveryBuiltInKindHasItsDisplayNameAndFolder) {
  const std::vector<TensorflowLiteConfig> all = TensorflowLiteConfig::AllKinds();
  // Fatal, because the loop reads all[i] for each row of kKinds. A kind added to AllKinds() also
  // needs a row here, at the same index.
  ASSERT_EQ(all.size(), kKinds.size());
  for (size_t i = 0; i < kKinds.size(); ++i) {
    SCOPED_TRACE(kKinds[i].name);
    EXPECT_EQ(kKinds[i].config.Name(), kKinds[i].name);
    EXPECT_EQ(kKinds[i].config.Path(), kKinds[i].path);
    // Ties row i to alternative i of the variant, so a change in the order of the alternatives
    // shows up here.
    EXPECT_EQ(kKinds[i].config.GetKind().index(), i);
    EXPECT_EQ(all[i], kKinds[i].config);
    EXPECT_EQ(ZqClassifierConfigName(kKinds[i].config).Name(), kKinds[i].name);
  }
}

TEST(ZqClassifierConfigNameTest, BuiltInKindsAreEqualExactlyWhenTheyAreTheSameKind) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    for (size_t j = 0; j < kKinds.size(); ++j) {
      // Covers all 64 ordered pairs: the 8 with i == j must be equal and the other 56 different.
      EXPECT_EQ(kKinds[i].config == kKinds[j].config, i == j) << i << " " << j;
    }
  }
}

TEST(ZqClassifierConfigNameTest, CustomAndFullPathNamesAreTheirTextsAndCompareByAlternativeAndText) {
  const ZqClassifierConfigName custom = ZqClassifierCustomConfig{"Hum.zqclassifier"};
  const ZqClassifierConfigName path = ZqClassifierFullPathCustomConfig{"/data/configs/Hum.zqclassifier"};
  const ZqClassifierConfigName builtIn = TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{});
  EXPECT_EQ(custom.Name(), "Hum.zqclassifier");
  EXPECT_EQ(path.Name(), "/data/configs/Hum.zqclassifier");
  EXPECT_EQ(custom, ZqClassifierConfigName(ZqClassifierCustomConfig{"Hum.zqclassifier"}));
  // Differs only in the case of the first letter: the comparison is case-sensitive.
  EXPECT_NE(custom, ZqClassifierConfigName(ZqClassifierCustomConfig{"hum.zqclassifier"}));
  // Same text in another alternative, so equal text alone does not make two names equal.
  EXPECT_NE(custom, ZqClassifierConfigName(ZqClassifierFullPathCustomConfig{"Hum.zqclassifier"}));
  EXPECT_EQ(builtIn, ZqClassifierConfigName(TensorflowLiteConfig(TensorflowLiteConfig::VoiceActivityDetection{})));
  EXPECT_NE(builtIn, ZqClassifierConfigName(TensorflowLiteConfig(TensorflowLiteConfig::OctaveBandAnalysis{})));
  // The custom text is the built-in kind's display name, which must not make it equal to that
  // kind.
  EXPECT_NE(builtIn, ZqClassifierConfigName(ZqClassifierCustomConfig{"Voice Activity Detection"}));
}

}  // namespace

}  // namespace zq_classifier_config_name_test
