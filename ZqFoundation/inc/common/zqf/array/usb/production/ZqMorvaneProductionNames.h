#pragma once

#include <cstdint>
#include <map>
#include <string>

// Names the production side of the USB arrays shares. The name tables of the firmware's numbers
// (data locations, task operations, sensor channels) are those of the array driver
// (zqf/array/usb/driver/MvTaskNames.h), and the register names are the driver's
// (zqf/array/usb/protocol/MvFpgaRegisterNames.h).

// The folder of a firmware archive that holds the FPGA image and the register map of a device
// product ID, in ascending product ID order; product IDs 2, 3, 4 and all above 15 have none.
// Built when the library loads and never changed: any thread may read it, but no initialiser of
// another translation unit may.
extern const std::map<uint16_t, std::string> kMvFpgaImageProductFolderNameMap;

// The file of a static configuration archive that holds the configuration's defines.
inline constexpr char kMvStaticConfigDefinesFileName[] = "static_config_defines.json";
// The key of that file whose text is the minimum firmware version.
inline constexpr char kMvMinimumFirmwareRequirementKey[] = "minimum_firmware_requirement";
// The controller configuration file of a static configuration archive.
inline constexpr char kMvControllerConfigFileName[] = "usb-controller-config.dat";
