#pragma once

#include <string>
#include <vector>

// The names of the ZqThread works that run now (started, their function not returned), sorted,
// a name once per work. A work is left out before its Join may return. Any thread.
std::vector<std::string> ZqRunningThreadNames();
