#pragma once

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArrayConfiguration;
class ArrayDescription;
class ZqDataBlock;

// The array that a simulated recording pretends to come from, and its one stream group's
// attributes ("Type", "ArraySerial", "ArrayPartNumber", "ArrayRevisionNumber",
// "ArrayFirmwareVersion", "ArrayType", "ArrayIdentifier", "ArraySampleRate" and, for a USB
// array, "ArrayDeviceConfiguration"), from which ArrayConfiguration::Create rebuilds it.
struct SimulatedArray {
  std::shared_ptr<const ArrayDescription> description;
  std::shared_ptr<const ArrayConfiguration> configuration;
  ZqKeyValueList groupAttributes;
};

// Turns the "array", "sampleRate" and "firmware" values of a simulation into a simulated array.
// Network array types come from a fixed table of type codes, read from the description folders
// for the chosen firmware; every other type is a USB array described by a host configuration
// archive: one named by path, or one of the static configurations among the protected
// resources ("drivers/usb/static-configs/" of the array-processing folder).
//
// The default type "QRD910" resolves only through a static configuration. Where none is found
// for it and no array is named, the simulation plays our demo array "VRC-Spiral64" (a network
// type of the table).
//
// Stateless; every operation may run on any thread. Building needs the process's engine when
// the array configuration takes the product's block sizes (ArrayConfiguration).
class SimulatedArrayTypes {
 public:
  static constexpr const char* kDefaultArrayType = "QRD910";
  static constexpr const char* kDemoArrayType = "VRC-Spiral64";
  static constexpr const char* kStaticConfigFolder = "drivers/usb/static-configs/";

  // One row of the network array table.
  struct NetworkArrayType {
    std::string code;
    ZqVersion defaultFirmware;
    std::string arraySerial;
    std::string partNumber;
  };

  // What a static configuration's file name tells.
  struct StaticConfigName {
    std::string typePrefix;
    std::string fullName;
    ZqVersion version;
    // Set when the version came from a "BOM" part of the name, clear for a "v" part.
    bool isBomVersion = false;
  };

  // The values the simulation schema offers for "array", aliases included, in schema order.
  static const std::vector<std::string>& SchemaArrayTypes();
  static const std::vector<NetworkArrayType>& NetworkArrayTypes();
  // The table row of a code (exact case), or none.
  static std::optional<NetworkArrayType> FindNetworkArrayType(const std::string& code);

  // An alias of the table, in any ASCII letter case, becomes its array type; any other value
  // stays as written. Absent: kDefaultArrayType.
  static std::string ResolveType(const std::optional<std::string>& array);

  // Throws std::runtime_error "Unable to parse version number for static config <name>" when the
  // name carries neither a "BOM" nor a "v" version.
  static StaticConfigName ParseStaticConfigName(const std::string& fileName);
  // Whether the candidate replaces the current choice (none yet: `choice` empty) for that type.
  static bool ReplacesChoice(const std::string& resolvedType, const StaticConfigName& candidate,
                             const std::optional<StaticConfigName>& choice);

  // The whole simulated array: resolves "array" (absent: the default type, which becomes the
  // demo array when no static configuration describes it; named, it is built as any other
  // USB type). Then builds a network array (with "firmware" when given) or a USB array.
  // Errors: those of BuildNetworkArray and BuildUsbArray ("Unknown array <type>").
  static SimulatedArray Build(const std::optional<std::string>& array, double sampleRate,
                              const std::optional<ZqVersion>& firmware);
  // A code of the network table. The array description's errors propagate; a description that
  // was not found throws std::runtime_error "Unsupported simulated array <code>, fw:<version>".
  static SimulatedArray BuildNetworkArray(const std::string& code, double sampleRate,
                                          const std::optional<ZqVersion>& firmware);
  // Any other type. Throws std::invalid_argument "Refused \"array\": <path> is not a regular file"
  // for a FIFO, a device or a socket at the path, std::logic_error "Only host-config.zip files
  // are supported when specifying static configs with full path" for an existing file not
  // ending in "zip",
  // std::logic_error "Unknown array <type>" when no static configuration fits, and the errors of
  // the resources, the archive and the array description.
  static SimulatedArray BuildUsbArray(const std::string& resolvedType, double sampleRate);

  // The sample rate as "ArraySampleRate" holds it: fixed notation with one decimal.
  static std::string SampleRateText(double sampleRate);
};
