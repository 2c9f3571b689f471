#pragma once

#include <string>
#include <vector>

// One option of a product's own command line, for the listing that "--help" prints after the
// engine's options. The product parses its options itself.
struct ProductOption {
  std::string name;       // the long name, without the leading dashes
  std::string valueName;  // what the option takes, as the listing names it; empty for a switch
  std::string description;
};

// True when the switch "help" is on the command line, in the option parser's long-option style
// (a unique prefix such as "--he" counts, and so does a repeated switch). Other options and
// positional arguments are ignored. Throws the option parser's error for a value given to it.
bool HelpRequested(int argc, const char** argv);

// The options on the command line that neither the engine ("splash-test", "help") nor the
// product knows, in the order given: arguments that begin with "--" and name no known option
// exactly ("--name" or "--name=value"; a product option with a value takes the next argument).
// Other arguments are left alone. A command line the parser cannot read (a value missing or
// given to a switch) gives none: its option's reader tells what is wrong.
std::vector<std::string> UnknownOptions(int argc, const char** argv, const std::vector<ProductOption>& productOptions);

// The option parser's listing of a program's command line: a usage line, the engine's options
// ("splash-test" and "help"), then the product's, each with its description, and a closing line
// saying that other arguments name files to open. Ends with a newline.
std::string CommandLineHelp(const std::string& programName, const std::vector<ProductOption>& productOptions);
