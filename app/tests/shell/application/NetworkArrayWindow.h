#pragma once

// What the program's start installs with "--array-network", for a window on a test's display
// with no recording servers announced: the display's settings, the simulation folder's reader,
// the picture folder, the network arrays' generations and their driver, for the object's life.
// The test runs it inside its private network, before RunProgram.
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqXvfbDisplay.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

class NetworkArrayWindow {
 public:
  explicit NetworkArrayWindow(const ZqXvfbDisplay& display) : mImages(Prepare(display)) {}
  NetworkArrayWindow(const NetworkArrayWindow&) = delete;
  NetworkArrayWindow& operator=(const NetworkArrayWindow&) = delete;

 private:
  // Sets the display up; the picture folder.
  static std::filesystem::path Prepare(const ZqXvfbDisplay& display) {
    ::setenv("DISPLAY", display.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    return std::filesystem::path(ZQ_APP_DATA_DIR) / "images";
  }

  const ZqImageUtil::ScopedImageFolder mImages;
  const ZqScopedNetServiceBrowserBackend mNoServers{std::make_shared<ZqFakeNetServices>()};
  const ZqScopedNetMicrophoneArrayGenerations mNetworkArrays{ZqNetMicrophoneArrayDevices()};
  const ZqScopedMicrophoneArrayDrivers mDrivers{{std::make_shared<ZqNetMicrophoneArrayDriver>()}};
};
