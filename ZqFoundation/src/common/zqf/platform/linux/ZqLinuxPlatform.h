#pragma once

#include <zqf/platform/ZqPlatform.h>

// The platform on a Linux desktop. Folders follow the XDG base-directory rules:
// logs in $XDG_STATE_HOME/Brellix/Logs (default ~/.local/state/Brellix/Logs), the program's
// settings and stores in $XDG_DATA_HOME/Brellix/<program name> (default ~/.local/share/...),
// resources in $XDG_DATA_HOME/Brellix/Resources. No battery.
class ZqLinuxPlatform : public ZqPlatform {
 public:
  ZqLinuxPlatform();

  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override;
  std::filesystem::path GetProductExecutablePath(std::string name) const override;
};
