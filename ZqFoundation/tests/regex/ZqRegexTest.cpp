#include <zqf/regex/ZqRegex.h>
#include <zqf/regex/ZqRegexMatcher.h>

#include <gtest/gtest.h>

#include <string>

using ZqRegex::Pattern;

namespace {

// Whether the anchored pattern accepts the whole text, as a schema "pattern" checks it.
bool Accepts(const Pattern& pattern, const std::string& text) {
  return ZqRegexMatcher(std::string(pattern)).FullMatch(text);
}

struct Case {
  std::string text;
  bool accepted;
};

void ExpectDecisions(const char* name, const Pattern& pattern, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Accepts(pattern, c.text), c.accepted) << name << ": '" << c.text << "'";
}

}  // namespace

TEST(ZqRegexTest, ReadyPatternTextsAreExact) {
  EXPECT_EQ(std::string(Pattern::Empty()), "^$");
  EXPECT_EQ(std::string(Pattern::Number()), "^[-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?$");
  EXPECT_EQ(std::string(Pattern::IpAddress()), "^((?!0\\d)(1?\\d?\\d|25[0-5]|2[0-4]\\d)(\\.|$)){4}$");
  EXPECT_EQ(
      std::string(Pattern::SubnetMask()),
      "^(((255\\.){3}(255|254|252|248|240|224|192|128|0+))|((255\\.){2}(255|254|252|248|240|224|192|128|0+)\\.0)|"
      "((255\\.)(255|254|252|248|240|224|192|128|0+)(\\.0+){2})|((255|254|252|248|240|224|192|128|0+)(\\.0+){3}))$");
  const std::string ssid = std::string(Pattern::Ssid());
  EXPECT_EQ(ssid.size(), 67u);
  EXPECT_EQ(ssid, "^^[^!#;+\\]\\/\"\t][^+\\]\\/\"\t]{0,30}[^ +\\]\\/\"\t]$|^[^ !#;+\\]\\/\"\t]$[ \t]+$$");
  EXPECT_EQ(std::string(Pattern::Password()), "^^(?=.*[0-9])(?=.*[a-zA-Z]).{8,24}$$");
}

TEST(ZqRegexTest, CombiningOnlyWrapsAndJoins) {
  EXPECT_EQ(std::string(Pattern::Number() | Pattern::IpAddress()),
            "^(?:[-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?|((?!0\\d)(1?\\d?\\d|25[0-5]|2[0-4]\\d)(\\.|$)){4})$");
  EXPECT_EQ(std::string(Pattern("a") | Pattern("(") | Pattern("b")), "^(?:(?:a|()|b)$");
  ExpectDecisions("number or address", Pattern::Number() | Pattern::IpAddress(),
                  {{"-1.5e3", true}, {"10.0.0.1", true}, {"10.0.0", false}, {"x", false}});
}

TEST(ZqRegexTest, ReadyPatternsDecideAsDescribed) {
  ExpectDecisions("password", Pattern::Password(),
                  {{"abcdefg1", true},
                   {"1234567a", true},
                   {std::string(23, 'x') + "9", true},
                   {"abcdefgh", false},
                   {"12345678", false},
                   {"abc1", false},
                   {std::string(24, 'x') + "9", false}});
  ExpectDecisions("address", Pattern::IpAddress(),
                  {{"0.0.0.0", true},
                   {"192.168.1.255", true},
                   {"10.01.0.1", false},
                   {"256.1.1.1", false},
                   {"1.2.3", false},
                   // The text of the pattern lets a fourth component end in a dot.
                   {"1.2.3.4.", true}});
  ExpectDecisions("mask", Pattern::SubnetMask(),
                  {{"255.255.255.0", true}, {"255.255.240.0", true}, {"0.0.0.0", true}, {"255.255.0.255", false}});
  ExpectDecisions("number", Pattern::Number(), {{"3", true}, {"+.5", true}, {"1e", false}, {"", false}});
  ExpectDecisions("ssid", Pattern::Ssid(),
                  {{"Home network", true},
                   {"ab", true},
                   {std::string(32, 'n'), true},
                   {std::string(33, 'n'), false},
                   {"a", false},
                   {"!home", false},
                   {"home ", false},
                   {"ho\"me", false},
                   {"ho\tme", false},
                   {"ho/me", false}});
}
