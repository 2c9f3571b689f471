#include <core/engine/ProductCommandLine.h>

#include "EngineOptions.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace po = boost::program_options;

constexpr const char* kHelp = "help";

}  // namespace

bool HelpRequested(int argc, const char** argv) {
  po::options_description options;
  options.add_options()(kHelp, "");
  // Looked for among the parsed options rather than stored, so that a repeated switch is no error.
  const po::parsed_options parsed = po::command_line_parser(argc, argv).options(options).allow_unregistered().run();
  return std::any_of(parsed.options.begin(), parsed.options.end(),
                     [](const po::option& option) { return !option.unregistered && option.string_key == kHelp; });
}

namespace {

// The product's options as the parser describes them.
po::options_description ProductOptions(const std::string& caption, const std::vector<ProductOption>& productOptions) {
  po::options_description product(caption);
  for (const ProductOption& option : productOptions) {
    if (option.valueName.empty()) {
      product.add_options()(option.name.c_str(), option.description.c_str());
    } else {
      product.add_options()(option.name.c_str(), po::value<std::string>()->value_name(option.valueName),
                            option.description.c_str());
    }
  }
  return product;
}

}  // namespace

std::vector<std::string> UnknownOptions(int argc, const char** argv, const std::vector<ProductOption>& productOptions) {
  po::options_description all = EngineOptions();
  all.add_options()(kHelp, "");
  all.add(ProductOptions("", productOptions));
  // Exact names only: the product reads its own options by their whole names.
  const auto style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;
  po::parsed_options parsed(&all);
  try {
    parsed = po::command_line_parser(argc, argv).options(all).style(style).allow_unregistered().run();
  } catch (const po::error&) {
    // A value missing or given to a switch: the option's own reader says what is wrong.
    return {};
  }
  std::vector<std::string> unknown;
  for (const po::option& option : parsed.options) {
    if (option.unregistered && !option.original_tokens.empty() && option.original_tokens.front().rfind("--", 0) == 0 &&
        option.original_tokens.front() != "--") {
      unknown.push_back(option.original_tokens.front());
    }
  }
  return unknown;
}

std::string CommandLineHelp(const std::string& programName, const std::vector<ProductOption>& productOptions) {
  po::options_description engine = EngineOptions();
  engine.add_options()(kHelp, "print these options and exit");
  po::options_description all;
  all.add(engine);
  if (!productOptions.empty()) {
    all.add(ProductOptions(programName + " options", productOptions));
  }
  std::ostringstream text;
  text << "Usage: " << programName << " [options] [files]\n" << all << "\nOther arguments name files to open.\n";
  return text.str();
}
