/*
 * Turns JSON descriptions of a simulation into settings and compares the results with expected
 * values, defaults and refusal texts. Each test parses its text with Parse and hands the result to
 * static functions of SimulationDescription, so the tests share constants but no state and can run
 * in any order. The earlier tests mostly call one reader at a time, while the later ones go
 * through Check, which has to bring the same kind of refusals to the surface for a whole
 * description. Refusals are compared as complete strings, including the exception kind in front,
 * so rewording a message or changing the exception type makes a case fail.
 */
#include <core/simulation/recording/SimulationDescription.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <optional>
#include <string>

namespace simulation_description_test {

namespace {

// Builds a fresh store for each call, so nothing carries over between cases. The refusal tests
// call this inside the lambda given to ZqThrownText, which means that an exception from parsing
// would also end up in the compared text.
ZqKeyValueList Parse(const std::string& text) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(text);
}

// A source with a position and a sound but no start, end or label. Tests use it where a source
// merely has to be present, or as the unit to repeat when counting sources.
const char* const kSource =
    R"({"position": {"point": [0, 0, 1]}, "soundSource": {"type": "sin", "spl": 60, "frequency": 100}})";

// Both arguments are raw JSON: rest holds members without their braces, and sources holds list
// elements already separated by commas. The comma after rest is written only when rest is not
// empty, because JSON allows no leading comma. With rest "fileDuration": 5 and one source S the
// result is {"fileDuration": 5, "pointSources": [S]}.
std::string WithSources(const std::string& rest, const std::string& sources) {
  return "{" + rest + (rest.empty() ? "" : ", ") + "\"pointSources\": [" + sources + "]}";
}

// An explicit fileDuration wins in each combination tested. Without one, the 10 s default applies
// only while there are neither point sources nor background files; as soon as either list has an
// entry, no duration is returned.
TEST(SimulationDescriptionTest, AppliesTheDurationRule) {
  struct Case {
    std::string description;
    std::optional<double> expected;
  };
  // Empty lists must count like absent ones: the third case has both keys but still expects 10.0.
  // An implementation that tested only for the presence of a key would return no value there.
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

// A missing start becomes 0, a missing label becomes empty, and a missing end becomes the duration
// passed in, or 10 s when there is none. So {"start": 3} with a duration of 3.5 runs from 3.0 to
// 3.5, while an explicit end of 7 is kept as it is.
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

// The order of start and end is checked after the defaults are filled in, and equal times are
// refused too. A lone start of 12 fails against the default end of 10, and a lone start of 6 fails
// against a duration of 5.
TEST(SimulationDescriptionTest, RefusesInvalidPointSourceTimes) {
  struct Case {
    std::string element;
    std::optional<double> duration;
    std::string error;
  };
  // The two out-of-range cases would pass the order check, since 0 < 1e300 and -2e9 < 10, so only
  // a separate range check can refuse them. Their expected texts are built with std::to_string
  // because it writes such numbers in full, without an exponent.
  const Case cases[] = {
      {R"({"start": 3, "end": 3})", std::nullopt,
       "invalid_argument: Point source start time must be < than the end time (3.000000 vs 3.000000)"},
      {R"({"start": 3, "end": 2})", std::nullopt,
       "invalid_argument: Point source start time must be < than the end time (3.000000 vs 2.000000)"},
      {R"({"start": 12})", std::nullopt,
       "invalid_argument: Point source start time must be < than the end time (12.000000 vs 10.000000)"},
      {R"({"start": 6})", 5.0,
       "invalid_argument: Point source start time must be < than the end time (6.000000 vs 5.000000)"},
      {R"({"end": 1e300})", std::nullopt,
       "invalid_argument: Time value of \"end\" is out of range (" + std::to_string(1e300) + ")"},
      {R"({"start": -2e9})", std::nullopt,
       "invalid_argument: Time value of \"start\" is out of range (" + std::to_string(-2e9) + ")"},
      {R"({"start": "soon"})", std::nullopt, "runtime_error: ZqValue trying to get String as Number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { SimulationDescription::ReadPointSourceTiming(Parse(c.element), c.duration); }),
              c.error)
        << c.element;
  }
}

// Background recordings exclude the array, sampleRate and firmware keys, but only when the list
// has an entry; a sample rate beside an empty list is accepted.
TEST(SimulationDescriptionTest, RefusesArrayKeysWithBackgroundRecordings) {
  struct Case {
    std::string description;
    std::string error;  // empty: accepted
  };
  const std::string entry = R"("backgroundArrayFiles": [{"path": "a.zql"}])";
  const std::string refused = "invalid_argument: Do not specify array type ('";
  const std::string tail = "'), sample rate or firmware when using array background files";
  // The message names the array type in effect, not the key that caused the refusal. With only
  // sampleRate or firmware given it therefore shows the default QRD910, and "qrl" appears as T1
  // because the name is resolved before the message is made.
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
    // An empty error stands for "(nothing thrown)", the text expected from ZqThrownText when the
    // call returns normally. Accepted and refused cases can thus share one comparison, and an
    // unexpected exception shows its text in the failure.
    EXPECT_EQ(thrown, c.error.empty() ? "(nothing thrown)" : c.error) << c.description;
  }
}

TEST(SimulationDescriptionTest, ReadsTheArrayValues) {
  EXPECT_EQ(SimulationDescription::ArrayTypeInEffect(Parse("{}")), "QRD910");
  // The name in the description need not be the one returned: known spellings are mapped to the
  // type name that the rest of the code receives.
  EXPECT_EQ(SimulationDescription::ArrayTypeInEffect(Parse(R"({"array": "Brenmor-72"})")), "Kesta72");
  EXPECT_FALSE(SimulationDescription::Firmware(Parse("{}")).has_value());
  // The suffix after the hyphen is accepted and does not disturb the numbers before it, so the
  // build of "1.0.3-beta" is 3.
  EXPECT_EQ(SimulationDescription::Firmware(Parse(R"({"firmware": "1.0.3-beta"})"))->GetBuild(), 3);
  EXPECT_ANY_THROW(SimulationDescription::Firmware(Parse(R"({"firmware": "one"})")));
  struct Case {
    std::string description;
    double rate;
  };
  // A number as the reader takes it, or a text as the schema offers it.
  for (const Case& c : {Case{"{}", 44100.0}, Case{R"({"sampleRate": 22050})", 22050.0},
                        Case{R"({"sampleRate": "16537.5"})", 16537.5}}) {
    // Exact comparison works here because 16537.5 has an exact binary representation, so reading
    // it from text loses nothing.
    EXPECT_EQ(SimulationDescription::SampleRate(Parse(c.description)), c.rate) << c.description;
  }
  EXPECT_EQ(SimulationDescription::AmbientNoiseLevelDb(Parse("{}")), 30.0);
  EXPECT_EQ(SimulationDescription::AmbientNoiseLevelDb(Parse(R"({"ambientNoiseLevel": -10})")), -10.0);
  // The presence of the key counts, not its value, as 0 still asks for help. Letter case is not
  // ignored altogether, since the mixed-case spelling below is not recognised.
  EXPECT_TRUE(SimulationDescription::RequestsHelp(Parse(R"({"H": 0})")));
  EXPECT_FALSE(SimulationDescription::RequestsHelp(Parse(R"({"hElp": 0})")));
}

// A missing "video" key and an empty "video" object mean different things: the first yields no
// settings at all, the second yields settings filled with defaults.
TEST(SimulationDescriptionTest, ReadsVideoSettingsWithTheirDefaults) {
  EXPECT_FALSE(SimulationDescription::ReadVideo(Parse("{}")).has_value());
  const auto defaults = SimulationDescription::ReadVideo(Parse(R"({"video": {}})"));
  // ASSERT rather than EXPECT, because the lines below dereference the optional and the test must
  // stop if it is empty.
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->openingAngleDegrees, 45.0);
  EXPECT_EQ(defaults->width, 1600);
  EXPECT_EQ(defaults->height, 1200);
  // The period is counted in nanoseconds, so the default of 1000000000 is one second, or one frame
  // per second.
  EXPECT_EQ(defaults->framePeriod, ZqTimeInterval(1000000000));
  EXPECT_EQ(defaults->labelFgColor, "#000000");
  EXPECT_EQ(defaults->labelBgColor, "#FFFFFF");
  // The image has no default and stays empty, unlike the colour, which always has a value here.
  EXPECT_FALSE(defaults->globalImage.has_value());
  EXPECT_EQ(defaults->globalColor, "#303030");

  const auto set = SimulationDescription::ReadVideo(Parse(
      R"({"video": {"openingAngle": 60, "dimensions": [320.4, 239.6], "frameRate": 3, "labelFgColor": "#102030",
                    "labelBgColor": "#405060", "globalImage": "bg.jpg", "globalColor": "#000001"}})"));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->openingAngleDegrees, 60.0);
  // Dimensions are rounded to the nearest whole pixel: 320.4 becomes 320 and 239.6 becomes 240.
  // Cutting off the fraction would give a height of 239.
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
  // Several cases pass one check to reach another. A rate of 1e-12 is positive and below 120, but
  // its period of 1e12 s is out of range. A width of 0.4 is positive yet rounds to 0, so it gets
  // the dimensions message. 100000 x 100000 has acceptable sides, but its 10000000000 pixels
  // exceed the limit of 67108864.
  const Case cases[] = {
      {R"({"frameRate": 0})", "invalid_argument: Video frame rate must be > 0 (0.000000)"},
      {R"({"frameRate": -2})", "invalid_argument: Video frame rate must be > 0 (-2.000000)"},
      {R"({"frameRate": 1e9})",
       "invalid_argument: Refused \"video.frameRate\": 1e+09 is above the limit of 120 frames per second"},
      {R"({"frameRate": 121})",
       "invalid_argument: Refused \"video.frameRate\": 121 is above the limit of 120 frames per second"},
      {R"({"frameRate": 1e-12})",
       "invalid_argument: Time value of \"frameRate\" is out of range (" + std::to_string(1e12) + ")"},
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
    EXPECT_EQ(ZqThrownText([&] { SimulationDescription::ReadVideo(Parse(R"({"video": )" + c.video + "}")); }), c.error)
        << c.video;
  }
}

// A firmware version is looked up from its minor number downwards; the arrays' status replies
// carry each number in one byte, so a larger one names no array (and would be tried for hours).
TEST(SimulationDescriptionTest, RefusesAFirmwareNoStatusReplyCarries) {
  struct Case {
    std::string firmware;
    std::string error;  // empty: accepted
  };
  const std::string refusal =
      "has a number above 255, which no array reports (major, minor and build are one byte each)";
  // 255 is the largest number accepted in each place, and the refused cases put a larger one in
  // the major, minor and build position in turn. The message quotes the version as written, suffix
  // included.
  const Case cases[] = {
      {"7.206.1", ""},
      {"255.255.255", ""},
      {"7.2147483647.1", "invalid_argument: Refused \"firmware\": 7.2147483647.1 " + refusal},
      {"7.256.1", "invalid_argument: Refused \"firmware\": 7.256.1 " + refusal},
      {"256.0.0-beta", "invalid_argument: Refused \"firmware\": 256.0.0-beta " + refusal},
      {"1.2.300", "invalid_argument: Refused \"firmware\": 1.2.300 " + refusal},
  };
  for (const Case& c : cases) {
    const std::string description = R"({"firmware": ")" + c.firmware + "\"}";
    EXPECT_EQ(ZqThrownText([&] { SimulationDescription::Check(Parse(description)); }),
              c.error.empty() ? "(nothing thrown)" : c.error)
        << c.firmware;
  }
}

// Values without which a point source would take unbounded memory or time, or compute with
// infinities, are refused with the key and the value; the limits themselves pass.
TEST(SimulationDescriptionTest, RefusesPointSourceValuesBeyondTheLimits) {
  struct Case {
    std::string source;
    std::string error;  // empty: accepted
  };
  // This and the next string are bare members without braces. Cases append further members to the
  // position string, such as , "soundSpeed": 0, before the lambda below puts the braces around
  // both parts.
  const std::string sine = R"("soundSource": {"type": "sin", "spl": 60, "frequency": 100})";
  const std::string at = R"("position": {"point": [0, 0, 1]})";
  auto source = [](const std::string& a, const std::string& b) { return "{" + a + ", " + b + "}"; };
  // The index is fixed at 0 because each case in this test describes a single source.
  auto refused = [](const std::string& key, const std::string& rest) {
    return "invalid_argument: Refused \"pointSources[0]." + key + "\": " + rest;
  };
  // The "nan" cases need a range check that refuses a value failing every comparison; testing only
  // for below 1 or above 100000 would let it through. Track length is limited by span over
  // resolution: 1000000 s at 0.1 s would make about 10000000 entries and is refused, while 1000 s
  // at 0.001 s just fits. A resolution of 1e-7 or 0 must be refused for itself before it is used
  // for that count.
  const Case cases[] = {
      {source(at, sine), ""},
      {source(at + R"(, "soundSpeed": 0)", sine), refused("soundSpeed", "0 is outside the limits of 1 to 100000 m/s")},
      {source(at + R"(, "soundSpeed": -340)", sine),
       refused("soundSpeed", "-340 is outside the limits of 1 to 100000 m/s")},
      {source(at + R"(, "soundSpeed": "nan")", sine),
       refused("soundSpeed", "nan is outside the limits of 1 to 100000 m/s")},
      {source(at + R"(, "soundSpeed": 1)", sine), ""},
      {source(at + R"(, "soundSpeed": 100000)", sine), ""},
      {source(R"("position": {"point": [0, 1]})", sine),
       refused("position.point", "2 numbers where a position takes three (x, y, z in metres)")},
      {source(R"("position": {"point": [0, 0, 1e7]})", sine),
       refused("position.point[2]", "1e+07 is beyond the limit of 1e+06 m either way")},
      {source(R"("position": {"point": [0, 0, 1], "duration": 1e12})", sine),
       refused("position.duration", "1e+12 is beyond the limit of 1e+09 s either way")},
      {source(R"("position": {"track": [[0, [0, 0, 1]], [10, [1, 0, 1]]], "trackResolutionInSeconds": 1e-7})", sine),
       refused("position.trackResolutionInSeconds", "1e-07 is below the limit of 0.001 s")},
      {source(R"("position": {"track": [[0, [0, 0, 1]], [10, [1, 0, 1]]], "trackResolutionInSeconds": 0})", sine),
       refused("position.trackResolutionInSeconds", "0 is below the limit of 0.001 s")},
      {source(R"("position": {"track": [[0, [0, 0, 1]], [1e6, [1, 0, 1]]], "trackResolutionInSeconds": 0.1})", sine),
       refused("position.trackResolutionInSeconds",
               "0.1 makes more than 1000000 track entries for the point sources, the limit")},
      {source(R"("position": {"track": [[0, [0, 0, 1]], [1000, [1, 0, 1]]], "trackResolutionInSeconds": 0.001})", sine),
       ""},
      {source(R"("position": {"track": [[0, [0, 0, 1]], [2, [1, 0]]]})", sine),
       refused("position.track[1][1]", "2 numbers where a position takes three (x, y, z in metres)")},
      {source(R"("position": {"track": [[0, [0, 0, 1]], [2]]})", sine),
       refused("position.track[1]", "1 values where a waypoint takes two ([time in seconds, [x, y, z]])")},
      {source(at, R"("soundSource": {"type": "sin", "spl": 1e300, "frequency": 100})"),
       refused("soundSource.spl", "1e+300 is above the limit of 200 dB SPL")},
      {source(at, R"("soundSource": {"type": "sin", "spl": 60, "frequency": "nan"})"),
       refused("soundSource.frequency", "nan is no frequency in Hz")},
      {source(at, R"("soundSource": {"type": "noise", "spl": 60, "frequencyBand": [100]})"),
       refused("soundSource.frequencyBand", "1 numbers where a band takes two (lower and upper frequency in Hz)")},
      {source(at + R"(, "simulationParameters": {"gain": 1000})", sine),
       refused("simulationParameters.gain", "1000 is beyond the limit of 200 dB either way")},
      {source(at + R"(, "simulationParameters": {"temperature": -273.15})", sine),
       refused("simulationParameters.temperature", "-273.15 is outside the limits of -100 to 100 degrees Celsius")},
      {source(at + R"(, "simulationParameters": {"humidity": 101})", sine),
       refused("simulationParameters.humidity", "101 is outside the limits of 0 to 100 %")},
  };
  for (const Case& c : cases) {
    const std::string description = WithSources("", c.source);
    EXPECT_EQ(ZqThrownText([&] { SimulationDescription::Check(Parse(description)); }),
              c.error.empty() ? "(nothing thrown)" : c.error)
        << c.source;
  }
}

TEST(SimulationDescriptionTest, RefusesMorePointSourcesOrTrackEntriesThanTheLimits) {
  std::string sources;
  // One source more than the limit of 256, so the count is refused at its edge. The separator is
  // left out before the first source to keep the list valid JSON.
  for (int i = 0; i < 257; ++i) sources += std::string(i == 0 ? "" : ", ") + kSource;
  EXPECT_EQ(ZqThrownText([&] { SimulationDescription::Check(Parse(WithSources("", sources))); }),
            "invalid_argument: Refused \"pointSources\": 257 point sources are more than the limit of 256");
  // Tracks count together: two of 600000 entries are too many, one is not.
  const std::string track =
      R"({"position": {"track": [[0, [0, 0, 1]], [60000, [1, 0, 1]]]}, "soundSource": {"type": "sin", "spl": 60, "frequency": 100}})";
  EXPECT_EQ(ZqThrownText([&] { SimulationDescription::Check(Parse(WithSources("", track))); }), "(nothing thrown)");
  // The track names no resolution, so the message quotes the default of 0.1 s: 60000 s / 0.1 s
  // gives 600000 entries. The first source stays below the limit, and the refusal names
  // pointSources[1] because the running total passes 1000000 there.
  EXPECT_EQ(ZqThrownText([&] { SimulationDescription::Check(Parse(WithSources("", track + ", " + track))); }),
            "invalid_argument: Refused \"pointSources[1].position.trackResolutionInSeconds\": 0.1 makes more than "
            "1000000 track entries for the point sources, the limit");
  EXPECT_EQ(ZqThrownText([&] { SimulationDescription::Check(Parse(R"({"ambientNoiseLevel": 201})")); }),
            "invalid_argument: Refused \"ambientNoiseLevel\": 201 is above the limit of 200 dB SPL");
}

// Guards against a reader being dropped from Check: the refused cases draw their errors from
// source times, video, file duration, ambient noise and the type of the source list.
TEST(SimulationDescriptionTest, CheckRunsEveryReader) {
  struct Case {
    std::string description;
    std::string error;  // empty: accepted
  };
  // The source with only start and end has neither position nor sound, yet the expected error is
  // the one about its times. That fixes an order: the times have to be checked before anything
  // that would complain of the absent members.
  const Case cases[] = {
      {"{}", ""},
      {WithSources(R"("video": {"frameRate": 25})", kSource), ""},
      {WithSources("", R"({"start": 3, "end": 2})"),
       "invalid_argument: Point source start time must be < than the end time (3.000000 vs 2.000000)"},
      {R"({"video": {"frameRate": 0}})", "invalid_argument: Video frame rate must be > 0 (0.000000)"},
      {R"({"fileDuration": 1e20})",
       "invalid_argument: Time value of \"fileDuration\" is out of range (" + std::to_string(1e20) + ")"},
      {R"({"ambientNoiseLevel": "loud"})", "runtime_error: ZqValue trying to get String as Number"},
      {R"({"pointSources": {}})", "runtime_error: ZqValue trying to get KeyValueList as ValueList"},
  };
  for (const Case& c : cases) {
    const std::string thrown = ZqThrownText([&] { SimulationDescription::Check(Parse(c.description)); });
    EXPECT_EQ(thrown, c.error.empty() ? "(nothing thrown)" : c.error) << c.description;
  }
}

}  // namespace

}  // namespace simulation_description_test
