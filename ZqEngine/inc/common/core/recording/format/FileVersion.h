#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The storage formats of recordings. Stored as a 32-bit integer; ZqlFileUtils names them, gives
// their extensions and detects the version of a path.
enum class FileVersion : int32_t {
  Unknown = 0,                          // "Unknown": not read yet
  Storage_Version_3_2 = 1,              // "3.2": one file whose first 32-bit word is 32
  Storage_Version_4_0 = 2,              // "4.0": one file beginning "ZQLF", 4, 0
  Storage_Version_4_0_Sliced = 3,       // "4.0_sliced": a folder of slices beginning "ZQLF", 4, 0
  Storage_Version_4_1 = 4,              // "4.1": a folder with the sliced description "meta.zqdesc"
  Storage_Version_Int16 = 5,            // "int16": a folder whose name ends in ".zqlint16"
  Storage_Version_5_1 = 6,              // "5.1": one file beginning "ZQLF", 5, 1
  Storage_Version_Invalid = 7,          // never used; refused everywhere
  Storage_Version_ZqBundle = 8,         // "zqbundle": a folder ending in ".zqbundle" holding one recording
  Storage_Version_ZqSimulation = 9,     // "zqsimulation": a simulation folder ending in ".zqsimulation"
  Storage_Version_4_0_Over_Https = 10,  // "4.0_over_https": a local file holding an https URL
  Storage_Version_5_1_Over_Https = 11,  // "5.1_over_https": as 10, of a 5.1 recording
  Storage_Version_5_1_Sliced = 12,      // "5.1_sliced": a folder of slices beginning "ZQLF", 5, 1
};

// The error of version detection: a runtime error carrying its text.
class InvalidInputStreamsException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The version of a link file could not be read because its server gave no answer to use (no
// connection, a time-out, a status outside 2xx): the link itself may be whole.
class RemoteRecordingUnreachableException : public InvalidInputStreamsException {
 public:
  using InvalidInputStreamsException::InvalidInputStreamsException;
};
