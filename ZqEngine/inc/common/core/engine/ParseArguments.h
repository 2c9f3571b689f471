#pragma once

// True when the switch "splash-test" is on the command line. Unknown options and positional
// arguments are ignored; a long option may be shortened to a unique prefix. Throws the option
// parser's error for a value given to the switch or the switch given twice.
bool ParseArguments(int argc, const char** argv);
