#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <filesystem>
#include <optional>
#include <string>

// The files of a simulation folder: "config.json" (the description of the simulated recording),
// "config_schema.json" (its JSON schema with a help text for every key, written as
// documentation and never read) and "error.json" (the message of the last failed open).
//
// Plain object over a path; one caller at a time per folder. File errors are the JSON store's
// and the file streams' (ZqIoException, the JSON parser's errors). Every file is written beside
// its path, forced to disk and renamed into place, so that a failed write (a full disk) leaves
// the file as it was.
class SimulationFolder {
 public:
  static constexpr const char* kDescriptionFileName = "config.json";
  static constexpr const char* kSchemaFileName = "config_schema.json";
  static constexpr const char* kErrorFileName = "error.json";
  // The "FileVersion" source attribute of a simulated recording.
  static constexpr const char* kFormatName = "zqsimulation 1.0";
  static constexpr double kDefaultDurationSeconds = 10.0;

  explicit SimulationFolder(std::filesystem::path folder);

  const std::filesystem::path& GetFolder() const { return mFolder; }
  std::filesystem::path DescriptionPath() const { return mFolder / kDescriptionFileName; }
  std::filesystem::path SchemaPath() const { return mFolder / kSchemaFileName; }
  std::filesystem::path ErrorPath() const { return mFolder / kErrorFileName; }

  // The description an empty folder gets: a 10 s simulation of the default array with a 1 kHz
  // sine 10 m in front of it at 60 dB SPL, 30 dB SPL ambient noise and 1600 x 1200 video at one
  // frame per second.
  static ZqKeyValueList DefaultDescription();
  // The JSON-schema document of the description.
  static ZqKeyValueList SchemaDocument();

  // Writes the default description, then the schema when missing, if "config.json" does not
  // exist. True when it wrote the description.
  bool CreateDefaultDescriptionIfMissing() const;
  // "config.json" as a key-value list; fails on unreadable or invalid JSON and on a document
  // that is not an object. Refuses (SimulationDescription::Refuse) a path that is no regular
  // file and a file above SimulationDescription::kMaximumDescriptionBytes.
  ZqKeyValueList LoadDescription() const;
  // Rewrites "config.json" as formatted JSON.
  void StoreDescription(const ZqKeyValueList& description) const;
  // Writes "config_schema.json" unless it exists.
  void WriteSchemaIfMissing() const;
  // Leaves {"error": message} in "error.json": an existing report that holds exactly this
  // message stays untouched, anything else is replaced, a report that cannot be read included.
  void ReportError(const std::string& message) const;
  // "error.json", or none when it is missing, no regular file or cannot be read.
  std::optional<ZqKeyValueList> ReadErrorReport() const;
  // Deletes "error.json" if it exists.
  void DeleteErrorReport() const;

  // Opening a FIFO or a device would block or never end: refuses (SimulationDescription::Refuse,
  // "Refused \"<key>\": <path> is not a regular file") a path that exists and is neither a regular
  // file nor, when allowed, a folder. A missing path is left to whoever opens it.
  static void RequireRegularFile(const std::filesystem::path& path, const std::string& key, bool folderAllowed = false);

 private:
  std::filesystem::path mFolder;
};
