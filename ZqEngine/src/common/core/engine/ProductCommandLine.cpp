#include <core/engine/ProductCommandLine.h>

#include "EngineOptions.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <sstream>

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

std::string CommandLineHelp(const std::string& programName, const std::vector<ProductOption>& productOptions) {
  po::options_description engine = EngineOptions();
  engine.add_options()(kHelp, "print these options and exit");
  po::options_description product(programName + " options");
  for (const ProductOption& option : productOptions) {
    if (option.valueName.empty()) {
      product.add_options()(option.name.c_str(), option.description.c_str());
    } else {
      product.add_options()(option.name.c_str(), po::value<std::string>()->value_name(option.valueName),
                            option.description.c_str());
    }
  }
  po::options_description all;
  all.add(engine);
  if (!productOptions.empty()) {
    all.add(product);
  }
  std::ostringstream text;
  text << "Usage: " << programName << " [options]\n" << all << "\nOther options and arguments are ignored.\n";
  return text.str();
}
