#pragma once

#include <zqf/version/ZqVersion.h>

#include <string>

namespace zqf {

// The version this build embeds: 6.0.653 with the description "-g" and ten hexadecimal digits
// of the source revision.
ZqVersion GetVersion();

// The identifier of the Graylith system image this build was made for. None is compiled in:
// always throws std::runtime_error "Missing compiled Graylith sha".
std::string GetGraylithSha();

}  // namespace zqf
