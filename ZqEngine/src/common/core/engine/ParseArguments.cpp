/*
 * Builds the engine's own option list, which the product command line reuses too, and tells
 * whether the splash test was asked for.
 */
#include <core/engine/ParseArguments.h>

#include "EngineOptions.h"

#include <boost/program_options.hpp>

boost::program_options::options_description EngineOptions() {
  boost::program_options::options_description options("Options");
  options.add_options()("splash-test", "exit as soon as all modules have loaded");
  return options;
}

bool ParseArguments(int argc, const char** argv) {
  namespace po = boost::program_options;
  const po::options_description options = EngineOptions();
  po::variables_map values;
  // Unregistered options are let through because the product's own switches are not in this list
  // and would otherwise throw.
  po::store(po::command_line_parser(argc, argv).options(options).allow_unregistered().run(), values);
  po::notify(values);
  return values.count("splash-test") != 0;
}
