#include <zqf/version/ZqBuildInfo.h>

// The only includer of the generated header, so a new revision rebuilds this file alone.
#include <ZqBuildIdentity.h>

#include <stdexcept>

namespace zqf {

ZqVersion GetVersion() {
  return ZqVersion(ZQ_VERSION_MAJOR, ZQ_VERSION_MINOR, ZQ_VERSION_BUILD, std::string("-g") + ZQ_SOURCE_REVISION);
}

std::string GetGraylithSha() { throw std::runtime_error("Missing compiled Graylith sha"); }

}  // namespace zqf
