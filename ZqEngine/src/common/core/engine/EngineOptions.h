#pragma once

#include <boost/program_options/options_description.hpp>

// The options that the engine reads from every product's command line: the switch "splash-test".
boost::program_options::options_description EngineOptions();
