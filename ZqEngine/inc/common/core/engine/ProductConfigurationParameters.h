#pragma once

#include <cstdint>
#include <string>

// What is particular to a product, filled once by its main module at start-up and read-only
// afterwards.
struct ProductConfigurationParameters {
  std::string productName;                  // required
  uint32_t productId = 4;                   // 0 to 6, see ProductMainModule::GetProductIdString
  uint32_t blockSize33075 = 192;            // samples per processing block at 33075 Hz
  uint32_t blockSize44100 = 256;            // at 44100 Hz
  uint32_t blockSize48000 = 270;            // at 48000 Hz
  std::string idleImageName = "videoIdle";  // shown while no video is present
  bool requireFirmwareUpgrade = true;       // an outdated array is an error (else a warning)
  std::string bundleExtension = ".zqld";
  std::string singleFileExtension = ".zql";
  std::string slicedExtension = ".zqls";
  std::string sceneFileExtension = ".zqscenes";
  std::string equalizerPresetExtension = ".zqeqpresets";
  std::string defaultEqualizerPreset = "No filter";
  bool uniqueIdInFileNames = true;  // recording file names carry "_<unique id>"
  bool useEventDatabase = false;    // Setup opens the event database
  bool fileHashCalculation = true;
  bool cameraModeSelection = false;
  bool sessionLedGreen = false;
  // Cameras that are not part of an array become live sources: network cameras announced by
  // DNS-SD (unless ZQ_NETWORK_CAMERAS=off in the environment) and the computer's USB cameras.
  bool discoverNetworkCameras = false;
  bool discoverUsbCameras = false;
};
