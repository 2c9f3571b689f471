/*
 * Runs ParseArguments on small argument lists and checks the flag it gives back for --splash-test:
 * unknown and positional arguments are passed over, while a value or a repeat throws.
 */
#include <startup/ProductConfiguration.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace parse_arguments_test {

namespace {

bool Parse(std::vector<const char*> arguments) {
  // Stands at index 0, where argv has the program's name, so the empty case still passes a count
  // of 1.
  arguments.insert(arguments.begin(), "program");
  return ParseArguments(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ParseArgumentsTest, SeesTheSplashTestSwitch) {
  struct Case {
    std::vector<const char*> arguments;
    bool splashTest;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"--splash-test"}, true},
      {{"--splash"}, true},  // a unique prefix
      {{"--unknown", "positional", "--other=3", "-x"}, false},
      {{"positional", "--splash-test", "--unknown"}, true},
      {{"-splash-test"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.arguments), c.splashTest) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

TEST(ParseArgumentsTest, RefusesAValueOrARepeatedSwitch) {
  EXPECT_THROW(Parse({"--splash-test=1"}), std::exception);
  EXPECT_THROW(Parse({"--splash-test", "--splash-test"}), std::exception);
}

}  // namespace

}  // namespace parse_arguments_test
