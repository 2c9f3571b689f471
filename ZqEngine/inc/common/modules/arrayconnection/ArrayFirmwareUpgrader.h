#pragma once

#include <zqf/version/ZqVersion.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class InputStreamGroup;
class ZqInputStream;
class ZqMicrophoneArray;

namespace ArrayConnections {
class ArrayDiscovery;
}

// Upgrades the firmware of connected arrays and rewrites the boot sample rate of one. The
// connected arrays are the arrays of the active connections that the discovery lists
// (ArrayConnection groups, in list order), then the arrays it finds present without one: an
// array whose firmware must be upgraded before it may be used has no connection, and is upgraded
// all the same. An array being upgraded is kept out of activation meanwhile.
// Any thread; an upgrade runs on its caller's thread.
class ArrayFirmwareUpgrader {
 public:
  // What the upgrader uses of the array discovery. `connections` lists the active connections,
  // `present` the arrays found present, with a connection or not (empty functions: none);
  // `holdBack` keeps the array of an identifier out of activation and returns once its
  // connection is inactive; `release` allows it again. Empty functions do nothing.
  struct Discovery {
    std::function<std::vector<std::shared_ptr<InputStreamGroup>>()> connections;
    std::function<std::vector<std::shared_ptr<ZqMicrophoneArray>>()> present;
    std::function<void(const std::string& arrayIdentifier)> holdBack;
    std::function<void(const std::string& arrayIdentifier)> release;
  };

  using ProgressFunction = std::function<void(double, std::string)>;

  // The discovery that `find` gives at each call (empty: no connections, nothing to hold back):
  // its active connections, the arrays it finds present, and its blacklist for holding back.
  static Discovery Of(std::function<std::shared_ptr<ArrayConnections::ArrayDiscovery>()> find);

  explicit ArrayFirmwareUpgrader(Discovery discovery);

  // The connected arrays that support a firmware upgrade and report that they require one.
  std::vector<std::shared_ptr<ZqMicrophoneArray>> GetMicrophoneArraysThatRequireFirmwareUpgrade() const;

  // Upgrades the array of that identifier: holds it back from activation, runs its own upgrade
  // with the progress function (fraction 0 to 1 and a text, on this thread), the image and the
  // version, releases it again (also when the upgrade fails, whose error then passes through)
  // and reboots it when it supports a full reboot.
  // Returns whether it did reboot: false means the array must be power-cycled. Throws
  // std::runtime_error "No Array with id: <id>", "Array does not support firmware upgrade: <id>"
  // and "Array requires single array upgrade, and there are more than one array connected: <id>".
  bool PerformFirmwareUpgrade(std::string arrayIdentifier, ProgressFunction progress,
                              std::shared_ptr<ZqInputStream> image, ZqVersion version);

  // Sets the "Samplerate" factory setting of the array to the rate ("44100 Hz", "16537.5 Hz")
  // and writes the factory settings. Throws std::runtime_error "WriteNewSamplerate failed: "
  // followed by "An array with the identifier: '<id>' was not found", "Only one array can be
  // connected when correcting samplerate" or "Wrong type of array for this api" (no production
  // view); the production view's errors pass through.
  void WriteNewSamplerate(std::string arrayIdentifier, double samplerate);

 private:
  std::vector<std::shared_ptr<ZqMicrophoneArray>> ConnectedArrays() const;

  const Discovery mDiscovery;
};
