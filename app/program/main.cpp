#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/bridge/ZQLWebComponents.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/module/SimulatorOptions.h>
#include <shell/panels/ZQLPastCrashCheck.h>

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>
#include <core/view/image/ZqImageUtil.h>

#include <core/engine/ProductCommandLine.h>

#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The program's own options, as "--help" lists them after the engine's.
const std::vector<ProductOption>& ProgramOptions() {
  static const std::vector<ProductOption> options = {
      {"simulate", "<folder or recording>",
       "play this simulation folder or recording as the simulated array, in place of the demo simulation"},
      {"no-simulator", "", "start no simulated array"},
      {"array-network", "",
       "look for microphone arrays on the array network (10.0.0.0/16 or /24), which must be a private one"},
  };
  return options;
}

}  // namespace

namespace {

// The program's read-only data, beside its executable's folder as the build and the
// installation lay it out.
std::filesystem::path ProgramDataFolder() {
  const std::filesystem::path executable = ZqPlatform::GetInstance()->GetProductExecutablePath("");
  return (executable.parent_path() / ZQ_APP_DATA_FROM_BIN).lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (HelpRequested(argc, const_cast<const char**>(argv))) {
      std::fputs(CommandLineHelp("Velmark-Ruvodezu-Camera", ProgramOptions()).c_str(), stdout);
      return 0;
    }
    // A mistyped option would otherwise start the program as if it had not been given.
    const std::vector<std::string> unknown = UnknownOptions(argc, const_cast<const char**>(argv), ProgramOptions());
    if (!unknown.empty()) {
      std::fprintf(stderr, "Unknown option %s\n\n%s", unknown.front().c_str(),
                   CommandLineHelp("Velmark-Ruvodezu-Camera", ProgramOptions()).c_str());
      return 2;
    }
    // A program that already runs with a window opens the files named here; this start ends.
    const std::vector<std::string> files = ZQLFileHandover::FilesOfCommandLine(argc, argv);
    if (!files.empty() && RuvodezuCameraProduct::HasDisplay() &&
        ZQLFileHandover::HandOver(files, ZQLFileHandover::DefaultServerName())) {
      std::printf("Handed %zu files to the running program\n", files.size());
      return 0;
    }
    ZqPrintUsePlatformLogFolder();
    // The FFT plans measured at one start serve the next: measuring them held the first sound map
    // up for seconds.
    ZqFft::ZqRealFourierTransform::KeepPlansIn(
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) /
        ZqFft::ZqRealFourierTransform::kPlansFileName);
    // From here on a fatal signal leaves a report that the next windowed start offers.
    zqf::InstallCrashReporting();
    ZqPrintSetLogLevel(3);
    const SimulatorOptions simulator = SimulatorOptions::Parse(argc, argv);
    // The array discovery finds USB arrays, and with "--array-network" the arrays of the array
    // network (10.0.0.0/16 or /24), for the life of the program. The array network must be a
    // private one: the program broadcasts its status requests and time synchronisation there.
    bool arrayNetwork = false;
    for (int i = 1; i < argc; ++i) arrayNetwork = arrayNetwork || std::string(argv[i]) == "--array-network";
    const ZqScopedNetMicrophoneArrayGenerations networkArrays(ZqNetMicrophoneArrayDevices());
    ZqMicrophoneArrayDrivers::List drivers;
    if (arrayNetwork) drivers.push_back(std::make_shared<ZqNetMicrophoneArrayDriver>());
    drivers.push_back(std::make_shared<ZqUsbMicrophoneArrayDriver>());
    const ZqScopedMicrophoneArrayDrivers arrayDrivers(drivers);
    // A simulated array buffers as an array does: what the audio endpoint skipped on a busy
    // machine is published late instead of left out, so that its recordings and its live
    // detection hold every block; a clock set ahead or back is a jump.
    const ArraySimulatorImpl::ScopedContiguousPacing contiguous;
    // The views' images by name: the idle picture, the markers of the layers; and the fixed
    // thumbnails of the recordings among them.
    const ZqImageUtil::ScopedImageFolder images(ProgramDataFolder() / "images");
    const MediaFileThumbnailGenerator::ScopedPictureLookup thumbnailPictures([](const std::string& name) {
      return std::shared_ptr<const RawRgbImage>(ZqImageUtil::RGBA2RGB(ZqImageUtil::DecodeFileToRaw(name, false)));
    });
    // The web components of the web windows (loaded only when such a window opens).
    const ZQLWebComponents::ScopedFolder webComponents(ProgramDataFolder() / "web_components");
    RuvodezuCameraProduct product;
    product.SetFilesToOpen(files);
    return product.Main(argc, const_cast<const char**>(argv),
                        std::make_unique<RuvodezuCameraModule>(simulator, ProgramDataFolder()));
  } catch (const std::exception& error) {
    ZqPrintError("Start-up failed: %s", error.what());
    return 1;
  }
}
