/*
 * Looks up the description of a command category by its name in a fixed table. The table is built
 * once, on the first call of Descriptions, and is only read after that.
 */
#include <zqf/api/framework/CommandCategory.h>

#include <unordered_map>

namespace Api {
namespace {

const std::unordered_map<std::string, std::string>& Descriptions() {
  // A function-local static is ready even if another static initializer asks for it first, and the
  // language makes its construction thread-safe.
  static const std::unordered_map<std::string, std::string> table = {
      {"Documentation", "List and access API documentation"},
      {"Configuration", "Commands for configuring the system"},
      {"Detection", "Commands to setup and control the drone-detection features"},
      {"Recording", "Commands to start, stop and monitor audio/video recording"},
      {"Streaming", "Live streaming of video and beamformed audio"},
      {"Storage", "Information about internal and external storage devices"},
      {"Sensor", "Request data from system sensors such as accelerometers and GNSS positioning devices"},
      {"Avatar", "Get avatars for systems and arrays"},
      {"Map", "Add, edit and remove maps stored in the system"},
      {"AudioMonitoring", "Setup static beams for observing audio features"},
      {"CursorOnTarget", "Control output streams to CoT clients"},
      {"Tcut", "Control output streams to TCUT clients"},
      {"Other", "Miscellaneous functions that don't fall into other categories"},
  };
  return table;
}

// Filled while the library loads, before any category is asked.
const bool kTableFilled = (Descriptions(), true);

}  // namespace

std::string CommandCategory::Description() const {
  const auto& table = Descriptions();
  const auto found = table.find(name_);
  // The match is exact and case-sensitive: "Map" finds its text, while "map" gets the fallback.
  return found == table.end() ? "No description available" : found->second;
}

}  // namespace Api
