/*
 * Pins down how ZqVersion reads, compares and writes version texts, and which version the build
 * reports about itself. Reading takes up to three numbers and keeps the remaining text, separator
 * included, as the description. Comparison uses the numbers alone, so the tests check descriptions
 * separately wherever they matter. The static single-number readers follow looser rules than the
 * constructor and have a table of their own.
 */
#include <zqf/version/ZqBuildInfo.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

TEST(ZqVersionTest, ReadsVersionTexts) {
  struct Case {
    const char* text;
    int major;
    int minor;
    int build;
    const char* description;
    const char* full;
  };
  // Missing numbers become 0, and a part that doesn't start with a digit goes to the description
  // with its dot: "1.2.x" gives build 0 and ".x". The full form is therefore not always the input,
  // as "2.7rc" is written "2.7.0rc" and leading zeros are lost.
  const std::vector<Case> cases = {
      {"1.2.3", 1, 2, 3, "", "1.2.3"},
      {"1.2.3-beta", 1, 2, 3, "-beta", "1.2.3-beta"},
      {"1.2.3.4", 1, 2, 3, ".4", "1.2.3.4"},
      {"2.7rc", 2, 7, 0, "rc", "2.7.0rc"},
      {"10.20", 10, 20, 0, "", "10.20.0"},
      {"1.2.x", 1, 2, 0, ".x", "1.2.0.x"},
      {"1.2.", 1, 2, 0, ".", "1.2.0."},
      {"5", 5, 0, 0, "", "5.0.0"},
      {"01.002.0003", 1, 2, 3, "", "1.2.3"},
      {"6.0.653 build 7", 6, 0, 653, " build 7", "6.0.653 build 7"},
      {"2147483647.0.0", 2147483647, 0, 0, "", "2147483647.0.0"},
  };
  for (const Case& c : cases) {
    const ZqVersion version(std::string(c.text));
    EXPECT_EQ(version.GetMajor(), c.major) << c.text;
    EXPECT_EQ(version.GetMinor(), c.minor) << c.text;
    EXPECT_EQ(version.GetBuild(), c.build) << c.text;
    EXPECT_EQ(version.GetDescription(), c.description) << c.text;
    EXPECT_EQ(version.ToString(ZqVersion::Full), c.full) << c.text;
    // The full form must read back to the same version. Equality ignores the description, so that
    // needs its own comparison.
    const ZqVersion back(version.ToString(ZqVersion::Full));
    EXPECT_EQ(back.GetDescription(), version.GetDescription());
    EXPECT_EQ(back, version);
  }
}

TEST(ZqVersionTest, RefusesUnreadableTexts) {
  // A description needs at least two numbers before it, so "5a" fails although "5" reads. A line
  // break can't be part of a description either.
  for (const char* text : {"v1.2.3", "1..2", "", "1.2.3\n", "1.2\r", "5a", "1.", ".1.2", "-1.2.3", " 1.2.3"}) {
    try {
      // The braces matter: with parentheses this line would declare a function taking a
      // std::string named text.
      ZqVersion version{std::string(text)};
      ADD_FAILURE() << "read " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string("Version() failed to parse fw version string: ") + text);
    }
  }
  // Texts of the right shape whose number doesn't fit an int fail in the conversion, with another
  // exception type. 2147483648 is one more than the largest int.
  EXPECT_THROW(ZqVersion(std::string("4294967296.0.0")), boost::bad_lexical_cast);
  EXPECT_THROW(ZqVersion(std::string("1.2.2147483648-x")), boost::bad_lexical_cast);
}

TEST(ZqVersionTest, ComparesNumbersOnly) {
  EXPECT_GT(ZqVersion(std::string("1.10.0")), ZqVersion(std::string("1.9.9")));
  EXPECT_EQ(ZqVersion(std::string("2.0.0")), ZqVersion(std::string("2.0.0-rc1")));
  EXPECT_NE(ZqVersion(std::string("2.0.0")).ToString(ZqVersion::Full),
            ZqVersion(std::string("2.0.0-rc1")).ToString(ZqVersion::Full));
  // A default version holds -1 in each number, which puts it below 0.0.0.
  EXPECT_LT(ZqVersion(), ZqVersion(0, 0, 0, ""));
  // Versions that differ only in their description are equal, so both this and the opposite
  // comparison hold.
  EXPECT_LE(ZqVersion(1, 2, 3, "a"), ZqVersion(1, 2, 3, "b"));
  EXPECT_GE(ZqVersion(1, 2, 3, "a"), ZqVersion(1, 2, 3, "b"));
  EXPECT_NE(ZqVersion(1, 2, 3, ""), ZqVersion(1, 2, 4, ""));
  EXPECT_LT(ZqVersion(1, 2, 3, ""), ZqVersion(1, 3, 0, ""));
  EXPECT_LT(ZqVersion(1, 9, 9, ""), ZqVersion(2, 0, 0, ""));
}

TEST(ZqVersionTest, WritesThreeTextForms) {
  struct Case {
    ZqVersion version;
    const char* full;
    const char* trimmed;
    const char* numbers;
  };
  // The trimmed form drops a trailing "-g" part and keeps what comes before it, so "-rc1-gabc"
  // becomes "-rc1" and "-gabc" becomes nothing.
  const std::vector<Case> cases = {
      {ZqVersion(1, 2, 3, "-rc1-gabc"), "1.2.3-rc1-gabc", "1.2.3-rc1", "1.2.3"},
      {ZqVersion(1, 2, 3, "-gabc"), "1.2.3-gabc", "1.2.3", "1.2.3"},
      {ZqVersion(1, 2, 3, " beta"), "1.2.3 beta", "1.2.3 beta", "1.2.3"},
      {ZqVersion(), "-1.-1.-1", "-1.-1.-1", "-1.-1.-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.version.ToString(ZqVersion::Full), c.full);
    EXPECT_EQ(c.version.ToString(ZqVersion::TrimmedDescription), c.trimmed);
    EXPECT_EQ(c.version.ToString(ZqVersion::NumbersOnly), c.numbers);
  }
  std::ostringstream stream;
  stream << ZqVersion(1, 2, 3, "-beta");
  EXPECT_EQ(stream.str(), "1.2.3-beta");
  try {
    // The cast makes a value that matches none of the three forms; ToString must throw for it and
    // not return some text.
    ZqVersion(1, 2, 3, "").ToString(static_cast<ZqVersion::Serialization>(3));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unhandled switch case variable.");
  }
}

TEST(ZqVersionTest, ReadsSingleNumbers) {
  struct Case {
    const char* text;
    int major;
    int minor;
    int build;
  };
  const std::vector<Case> cases = {
      {"1.2.3", 1, 2, 3}, {"1.2.3-beta", 1, 2, 3}, {"1.2.3.4", 1, 2, 4},
      {"1.2", 1, 2, 2},   {" 7.x", 7, 0, 0},       {"a.b.c", 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqVersion::GetMajorVersionFromString(c.text), c.major) << c.text;
    EXPECT_EQ(ZqVersion::GetMinorVersionFromString(c.text), c.minor) << c.text;
    EXPECT_EQ(ZqVersion::GetBuildVersionFromString(c.text), c.build) << c.text;
  }
  for (auto function : {&ZqVersion::GetMajorVersionFromString, &ZqVersion::GetMinorVersionFromString,
                        &ZqVersion::GetBuildVersionFromString}) {
    try {
      // A text without a dot is refused here, although the constructor reads "5". The expected
      // message ends in a blank.
      function("123");
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "invalid string ");
    }
  }
}

TEST(ZqBuildInfoTest, ReportsTheEmbeddedVersion) {
  const ZqVersion version = zqf::GetVersion();
  // These numbers have to change together with the embedded version.
  EXPECT_EQ(version.ToString(ZqVersion::TrimmedDescription), "6.0.653");
  EXPECT_EQ(version, ZqVersion(6, 0, 653, ""));
  // The description is "-g" and ten lowercase hex digits, which is the part the trimmed form
  // removes.
  EXPECT_TRUE(std::regex_match(version.GetDescription(), std::regex("-g[0-9a-f]{10}"))) << version;
  EXPECT_EQ(version.ToString(ZqVersion::Full), "6.0.653" + version.GetDescription());
  try {
    zqf::GetGraylithSha();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Missing compiled Graylith sha");
  }
}

}  // namespace
