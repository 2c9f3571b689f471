#include <zqf/text/ZqFormat.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

namespace {

TEST(ZqFormatTest, WritesTimecodes) {
  struct Case {
    unsigned int timecode;
    std::string frames;
    std::string clock;
    std::string seconds;
  };
  const std::vector<Case> cases = {
      {0, "0:00:00:00", "0:00:00,00", "0:00:00"},
      {108000, "1:00:00:00", "1:00:00,00", "1:00:00"},
      {45, "0:00:01:15", "0:00:01,50", "0:00:01"},
      {29, "0:00:00:29", "0:00:00,96", "0:00:00"},
      {108000 + 2 * 1800 + 3 * 30 + 4, "1:02:03:04", "1:02:03,13", "1:02:03"},
      {108000u * 30, "30:00:00:00", "30:00:00,00", "30:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqFormat::GetTimecodeAsString(c.timecode), c.frames) << c.timecode;
    EXPECT_EQ(ZqFormat::GetTimecodeAsClockString(c.timecode), c.clock) << c.timecode;
    EXPECT_EQ(ZqFormat::GetTimecodeAsSecondPrecisionString(c.timecode), c.seconds) << c.timecode;
  }
}

TEST(ZqFormatTest, WritesSecondsAsClockTexts) {
  struct Case {
    double seconds;
    std::string plain;
    std::string hundredths;
  };
  for (const Case& c : std::vector<Case>{{3725.678, "1:02:05", "1:02:05,67"},
                                         {59.999, "0:00:59", "0:00:59,99"},
                                         {0.0, "0:00:00", "0:00:00,00"},
                                         {36000.5, "10:00:00", "10:00:00,50"}}) {
    EXPECT_EQ(ZqFormat::GetDoubleSecondsAsClockString(c.seconds, false), c.plain) << c.seconds;
    EXPECT_EQ(ZqFormat::GetDoubleSecondsAsClockString(c.seconds, true), c.hundredths) << c.seconds;
  }
}

TEST(ZqFormatTest, WritesFixedPointNumbers) {
  EXPECT_EQ(ZqFormat::GetDoubleWithPrecisionAsString(3.14159, 2), "3.14");
  EXPECT_EQ(ZqFormat::GetDoubleWithPrecisionAsString(2.5, 0), "2");
  EXPECT_EQ(ZqFormat::GetDoubleWithPrecisionAsString(-1.0, 3), "-1.000");
  EXPECT_EQ(ZqFormat::GetDoubleWithPrecisionAsString(1e20, 1), "100000000000000000000.0");
}

TEST(ZqFormatTest, WritesTheTimecodeOfATimestamp) {
  // 2024-05-17 01:02:03.5 UTC: frame 15 of that second.
  const ZqTimestamp timestamp(1715907723500000000LL);
  EXPECT_EQ(timestamp.GetAsTimecodeString(), "1:02:03:15");
}

}  // namespace
