#include <core/simulation/recording/SimulationDescription.h>

#include <core/storage/keyvalue/ZqKeyValueJsonStore.h>

#include <gtest/gtest.h>

#include "support/ZqThrownText.h"

#include <optional>
#include <string>

namespace {

ZqKeyValueList Parse(const std::string& text) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(text);
}

const char* const kSource = R"({"position": {"point": [0, 0, 1]}, "soundSource": {"type": "sin", "spl": 60, "frequency": 100}})";

std::string WithSources(const std::string& rest, const std::string& sources) {
  return "{" + rest + (rest.empty() ? "" : ", ") + "\"pointSources\": [" + sources + "]}";
}

TEST(SimulationDescriptionTest, AppliesTheDurationRule) {
  struct Case {
    std::string description;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"{}", 10.0},
      {R"({"fileDuration": 5})", 5.0},
      {R"({"pointSources": [], "backgroundArrayFiles": []})", 10.0},
      {WithSources("", kSource), std::nullopt},
      {WithSources(R"("fileDuration": 5)", kSource), 5.0},
      {R"({"backgroundArrayFiles": [{"path": "a.zql"}]})", std::nullopt},
      {R"({"backgroundArrayFiles": [{"path": "a.zql"}], "fileDuration": 2.5})", 2.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SimulationDescription::DurationInEffectSeconds(Parse(c.description)), c.expected) << c.description;
  }
}

TEST(SimulationDescriptionTest, ReadsPointSourceTimesWithTheirDefaults) {
  struct Case {
    std::string element;
    std::optional<double> duration;
    std::string label;
    double start, end;
  };
  const Case cases[] = {
      {"{}", std::nullopt, "", 0.0, 10.0},
      {"{}", 5.0, "", 0.0, 5.0},
      {R"({"start": 2, "end": 4, "label": "pump"})", 7.0, "pump", 2.0, 4.0},
      {R"({"start": 3})", 3.5, "", 3.0, 3.5},
      {R"({"end": 7})", std::nullopt, "", 0.0, 7.0},
  };
  for (const Case& c : cases) {
    const auto timing = SimulationDescription::ReadPointSourceTiming(Parse(c.element), c.duration);
    EXPECT_EQ(timing.label, c.label) << c.element;
    EXPECT_EQ(timing.startSeconds, c.start) << c.element;
    EXPECT_EQ(timing.endSeconds, c.end) << c.element;
  }
}

TEST(SimulationDescriptionTest, RefusesInvalidPointSourceTimes) {
  struct Case {
    std::string element;
    std::optional<double> duration;
    std::string error;
  };
  const Case cases[] = {
      {R"({"start": 3, "end": 3})", std::nullopt,
       "invalid_argument: Point source start time must be < than the end time (3.000000 vs 3.000000)"},
      {R"({"start": 3, "end": 2})", std::nullopt,
       "invalid_argument: Point source start time must be < than the end time (3.000000 vs 2.000000)"},
      {R"({"start": 12})", std::nullopt,
       "invalid_argument: Point source start time must be < than the end time (12.000000 vs 10.000000)"},
      {R"({"start": 6})", 5.0,
       "invalid_argument: Point source start time must be < than the end time (6.000000 vs 5.000000)"},
      {R"({"end": 1e300})", std::nullopt, "invalid_argument: Time value of \"end\" is out of range (" +
                                              std::to_string(1e300) + ")"},
      {R"({"start": -2e9})", std::nullopt, "invalid_argument: Time value of \"start\" is out of range (" +
                                               std::to_string(-2e9) + ")"},
      {R"({"start": "soon"})", std::nullopt, "runtime_error: ZqValue trying to get String as Number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { SimulationDescription::ReadPointSourceTiming(Parse(c.element), c.duration); }),
              c.error)
        << c.element;
  }
}

TEST(SimulationDescriptionTest, RefusesArrayKeysWithBackgroundRecordings) {
  struct Case {
    std::string description;
    std::string error;  // empty: accepted
  };
  const std::string entry = R"("backgroundArrayFiles": [{"path": "a.zql"}])";
  const std::string refused = "invalid_argument: Do not specify array type ('";
  const std::string tail = "'), sample rate or firmware when using array background files";
  const Case cases[] = {
      {"{" + entry + "}", ""},
      {R"({"sampleRate": 22050, "backgroundArrayFiles": []})", ""},
      {R"({"sampleRate": 22050, )" + entry + "}", refused + "QRD910" + tail},
      {R"({"firmware": "1.2.3", )" + entry + "}", refused + "QRD910" + tail},
      {R"({"array": "qrl", )" + entry + "}", refused + "T1" + tail},
      {R"({"array": "C1", )" + entry + "}", refused + "C1" + tail},
  };
  for (const Case& c : cases) {
    const std::string thrown =
        ZqThrownText([&] { SimulationDescription::CheckBackgroundArrayKeys(Parse(c.description)); });
    EXPECT_EQ(thrown, c.error.empty() ? "(nothing thrown)" : c.error) << c.description;
  }
}

TEST(SimulationDescriptionTest, ReadsTheArrayValues) {
  EXPECT_EQ(SimulationDescription::ArrayTypeInEffect(Parse("{}")), "QRD910");
  EXPECT_EQ(SimulationDescription::ArrayTypeInEffect(Parse(R"({"array": "Brenmor-72"})")), "Kesta72");
  EXPECT_FALSE(SimulationDescription::Firmware(Parse("{}")).has_value());
  EXPECT_EQ(SimulationDescription::Firmware(Parse(R"({"firmware": "1.0.3-beta"})"))->GetBuild(), 3);
  EXPECT_ANY_THROW(SimulationDescription::Firmware(Parse(R"({"firmware": "one"})")));
  struct Case {
    std::string description;
    double rate;
  };
  // A number as the reader takes it, or a text as the schema offers it.
  for (const Case& c : {Case{"{}", 44100.0}, Case{R"({"sampleRate": 22050})", 22050.0},
                        Case{R"({"sampleRate": "16537.5"})", 16537.5}}) {
    EXPECT_EQ(SimulationDescription::SampleRate(Parse(c.description)), c.rate) << c.description;
  }
  EXPECT_EQ(SimulationDescription::AmbientNoiseLevelDb(Parse("{}")), 30.0);
  EXPECT_EQ(SimulationDescription::AmbientNoiseLevelDb(Parse(R"({"ambientNoiseLevel": -10})")), -10.0);
  EXPECT_TRUE(SimulationDescription::RequestsHelp(Parse(R"({"H": 0})")));
  EXPECT_FALSE(SimulationDescription::RequestsHelp(Parse(R"({"hElp": 0})")));
}

TEST(SimulationDescriptionTest, ReadsVideoSettingsWithTheirDefaults) {
  EXPECT_FALSE(SimulationDescription::ReadVideo(Parse("{}")).has_value());
  const auto defaults = SimulationDescription::ReadVideo(Parse(R"({"video": {}})"));
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->openingAngleDegrees, 45.0);
  EXPECT_EQ(defaults->width, 1600);
  EXPECT_EQ(defaults->height, 1200);
  EXPECT_EQ(defaults->framePeriod, ZqTimeInterval(1000000000));
  EXPECT_EQ(defaults->labelFgColor, "#000000");
  EXPECT_EQ(defaults->labelBgColor, "#FFFFFF");
  EXPECT_FALSE(defaults->globalImage.has_value());
  EXPECT_EQ(defaults->globalColor, "#303030");

  const auto set = SimulationDescription::ReadVideo(Parse(
      R"({"video": {"openingAngle": 60, "dimensions": [320.4, 239.6], "frameRate": 3, "labelFgColor": "#102030",
                    "labelBgColor": "#405060", "globalImage": "bg.jpg", "globalColor": "#000001"}})"));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->openingAngleDegrees, 60.0);
  EXPECT_EQ(set->width, 320);
  EXPECT_EQ(set->height, 240);
  // 1/3 s in whole nanoseconds.
  EXPECT_EQ(set->framePeriod, ZqTimeInterval(333333333));
  EXPECT_EQ(set->labelFgColor, "#102030");
  EXPECT_EQ(set->labelBgColor, "#405060");
  EXPECT_EQ(set->globalImage, std::optional<std::string>("bg.jpg"));
  EXPECT_EQ(set->globalColor, "#000001");
}

TEST(SimulationDescriptionTest, RefusesUnusableVideoSettings) {
  const std::string dimensions = "invalid_argument: Video dimensions must be two positive numbers [width, height]";
  struct Case {
    std::string video;
    std::string error;
  };
  const Case cases[] = {
      {R"({"frameRate": 0})", "invalid_argument: Video frame rate must be > 0 (0.000000)"},
      {R"({"frameRate": -2})", "invalid_argument: Video frame rate must be > 0 (-2.000000)"},
      {R"({"frameRate": 2e9})", "invalid_argument: Video frame rate is too high (2000000000.000000)"},
      {R"({"frameRate": 1e-12})", "invalid_argument: Time value of \"frameRate\" is out of range (" +
                                      std::to_string(1e12) + ")"},
      {R"({"dimensions": []})", dimensions},
      {R"({"dimensions": [640]})", dimensions},
      {R"({"dimensions": [640, 480, 3]})", dimensions},
      {R"({"dimensions": [0, 480]})", dimensions},
      {R"({"dimensions": [640, -480]})", dimensions},
      {R"({"dimensions": [0.4, 480]})", dimensions},
      {R"({"dimensions": [1e12, 480]})", dimensions},
      {R"({"dimensions": [100000, 100000]})",
       "invalid_argument: Video dimensions 100000 x 100000 exceed the limit of 67108864 pixels"},
      {R"({"dimensions": ["640", 480]})", "runtime_error: ZqValue trying to get String as Number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { SimulationDescription::ReadVideo(Parse(R"({"video": )" + c.video + "}")); }),
              c.error)
        << c.video;
  }
}

TEST(SimulationDescriptionTest, CheckRunsEveryReader) {
  struct Case {
    std::string description;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"{}", ""},
      {WithSources(R"("video": {"frameRate": 25})", kSource), ""},
      {WithSources("", R"({"start": 3, "end": 2})"),
       "invalid_argument: Point source start time must be < than the end time (3.000000 vs 2.000000)"},
      {R"({"video": {"frameRate": 0}})", "invalid_argument: Video frame rate must be > 0 (0.000000)"},
      {R"({"fileDuration": 1e20})", "invalid_argument: Time value of \"fileDuration\" is out of range (" +
                                        std::to_string(1e20) + ")"},
      {R"({"ambientNoiseLevel": "loud"})", "runtime_error: ZqValue trying to get String as Number"},
      {R"({"pointSources": {}})", "runtime_error: ZqValue trying to get KeyValueList as ValueList"},
  };
  for (const Case& c : cases) {
    const std::string thrown = ZqThrownText([&] { SimulationDescription::Check(Parse(c.description)); });
    EXPECT_EQ(thrown, c.error.empty() ? "(nothing thrown)" : c.error) << c.description;
  }
}

}  // namespace
