/*
 * Checks the functions that look at the command line for the product: one finds the help switch,
 * one writes the listing of options, and one picks out the options that neither the engine nor the
 * product declares. The cases are run with a program name put in front, as argv has it. The
 * listing is compared with its blanks collapsed, so the checks do not depend on where the parser
 * breaks its lines.
 */
#include <core/engine/ProductCommandLine.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace product_command_line_test {

namespace {

bool Help(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "program");
  return HelpRequested(static_cast<int>(arguments.size()), arguments.data());
}

// The listing with each run of blanks and line breaks as one blank, so that a description the
// parser wraps reads on.
std::string Flat(const std::string& text) {
  std::string flat;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    // A blank goes in only after a non-blank, so leading ones vanish and "a \n  b" becomes "a b".
    // A run at the end still leaves one blank.
    if (!blank || (!flat.empty() && flat.back() != ' ')) {
      flat.push_back(blank ? ' ' : c);
    }
  }
  return flat;
}

TEST(ProductCommandLineTest, SeesTheHelpSwitchAmongOtherArguments) {
  struct Case {
    std::vector<const char*> arguments;
    bool help;
  };
  // An argument may shorten the switch, as --he does, but not extend it, as --helpful does, and it
  // needs both dashes. The switch may also be given twice, which --splash-test may not.
  const std::vector<Case> cases = {
      {{}, false},
      {{"--help"}, true},
      {{"--he"}, true},  // a unique prefix
      {{"--help", "--help"}, true},
      {{"--unknown", "positional", "--help", "--other=3"}, true},
      {{"--simulate", "folder", "--no-simulator"}, false},
      {{"--helpful"}, false},
      {{"-help"}, false},
      {{"help"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Help(c.arguments), c.help) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
  EXPECT_THROW(Help({"--help=1"}), std::exception);
}

TEST(ProductCommandLineTest, ListsTheEngineOptionsThenTheProducts) {
  // The second option has an empty value name, so its description follows the name directly. Its
  // length forces the parser to wrap it.
  const std::string listing = CommandLineHelp("Program", {{"simulate", "<folder>", "play that folder"},
                                                          {"quiet", "",
                                                           "say nothing at all, not even what a very "
                                                           "long description would say past the "
                                                           "end of its line"}});
  const std::string flat = Flat(listing);
  const std::vector<std::string> inOrder = {
      "Usage: Program [options] [files]",
      "Options: --splash-test exit as soon as all modules have loaded --help print these options and exit",
      "Program options: --simulate <folder> play that folder",
      "--quiet say nothing at all, not even what a very long description would say past the end of its line",
      "Other arguments name files to open.",
  };
  // Each search starts where the last match ended, so the parts must come in this order without
  // overlapping.
  size_t at = 0;
  for (const std::string& part : inOrder) {
    const size_t found = flat.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\nin\n" << listing;
    at = found + part.size();
  }
  EXPECT_EQ(listing.back(), '\n');
  // Without options of its own, the product adds no group.
  EXPECT_EQ(Flat(CommandLineHelp("Program", {})).find("Program options"), std::string::npos);
}

TEST(ProductCommandLineTest, NamesTheOptionsThatNeitherTheEngineNorTheProductKnows) {
  const std::vector<ProductOption> product = {{"simulate", "<folder>", "play that folder"},
                                              {"no-simulator", "", "start none"}};
  struct Case {
    std::vector<const char*> arguments;
    std::vector<std::string> unknown;
  };
  // An option that declares a value takes the next argument, whatever it looks like:
  // --folder-named-so is the value of --simulate here, not an unknown option. With "=", the value
  // is already in the argument and nothing more is taken. Arguments with one dash are passed over,
  // and shortened names are not accepted, so --sim is reported. An unknown option is reported with
  // its value, as --array-netwrok=1.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--splash-test", "--help", "--no-simulator"}, {}},
      {{"--simulate", "--folder-named-so", "file.vel", "-platform", "xcb"}, {}},
      {{"--simulate=folder", "recording.vel"}, {}},
      {{"--hepl"}, {"--hepl"}},
      {{"--sim", "folder", "--no-simulator", "--array-netwrok=1"}, {"--sim", "--array-netwrok=1"}},
      {{"--simulate"}, {}},  // its reader says the value is missing
  };
  for (const Case& c : cases) {
    std::vector<const char*> arguments = c.arguments;
    arguments.insert(arguments.begin(), "program");
    EXPECT_EQ(UnknownOptions(static_cast<int>(arguments.size()), arguments.data(), product), c.unknown)
        << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

}  // namespace

}  // namespace product_command_line_test
