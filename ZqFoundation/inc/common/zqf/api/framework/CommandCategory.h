#pragma once

#include <string>

namespace Api {

// The category a command or stream is listed under. Any name may be used; the description comes
// from one fixed process-wide table of names (matched exactly, with case):
//   "Documentation"   "List and access API documentation"
//   "Configuration"   "Commands for configuring the system"
//   "Detection"       "Commands to setup and control the drone-detection features"
//   "Recording"       "Commands to start, stop and monitor audio/video recording"
//   "Streaming"       "Live streaming of video and beamformed audio"
//   "Storage"         "Information about internal and external storage devices"
//   "Sensor"          "Request data from system sensors such as accelerometers and GNSS positioning devices"
//   "Avatar"          "Get avatars for systems and arrays"
//   "Map"             "Add, edit and remove maps stored in the system"
//   "AudioMonitoring" "Setup static beams for observing audio features"
//   "CursorOnTarget"  "Control output streams to CoT clients"
//   "Tcut"            "Control output streams to TCUT clients"
//   "Other"           "Miscellaneous functions that don't fall into other categories"
// and "No description available" for any other name. A plain value.
class CommandCategory {
 public:
  explicit CommandCategory(std::string name) : name_(std::move(name)) {}

  std::string Name() const { return name_; }
  std::string Description() const;

  // By name, byte by byte (a name that is a prefix of another comes first).
  bool operator<(const CommandCategory& other) const { return name_ < other.name_; }
  bool operator==(const CommandCategory& other) const { return name_ == other.name_; }

 private:
  std::string name_;
};

}  // namespace Api
