#pragma once

#include <core/spatialscanner/SplFrequencyProfile.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;

// The stored sound-pressure spectrum of one known kind of sound source, at the distance at which
// its pressures hold.
//
// Stored profile documents are JSON, one source per protected file of a resource folder:
// "target-name" (text), "profile": {"distance" (metres), "frequencies" (band edges in Hz,
// ascending), "dbValues" (one level in dB re 20 uPa per frequency), "db-value-type"
// ("dB_rms_spl")}; other keys are passed over. Frequencies i and i + 1 bound band i at level i;
// the last level enters no band.
struct RuvodezuSourceCharacteristics {
  std::string name;        // the stored file's plain name
  std::string targetName;  // the source type the document names
  SplFrequencyProfile profile;
  double distance = 0.0;  // metres

  // Every profile of the folder (relative to the platform's resource folder, an absolute path
  // as it is), in the order of its index, converted to 1 m (293.15 K, 60 % humidity) unless read
  // within 5 mm of it, each logged "SPL <level>dB (measured <level>dB at <distance>m) for profile
  // <target>". A folder without index gives none. A faulty profile, or one that cannot be
  // read, is logged as an error ("Error in profile from <name>: ..." for a faulty one) and left
  // out; the others load.
  static std::vector<RuvodezuSourceCharacteristics> LoadStoredProfiles(const std::filesystem::path& folder);

  // The profile of one document read from the stream (name: its file name), as read; throws std::runtime_error "Error
  // in profile from <name>: <reason>" for a missing entry, a level kind other than "dB_rms_spl", fewer than three
  // frequencies or a level count that differs, and for bands that do not ascend.
  static RuvodezuSourceCharacteristics ReadProfile(const std::string& name, std::shared_ptr<ZqInputStream> document);
};
