#pragma once

#include <string>

// "1:02:03:04" for a timecode of frames at 30 per second: hours (as many digits as they need),
// minutes, seconds and frames (two digits each).
std::string ZqTimecodeText(unsigned int timecode);
