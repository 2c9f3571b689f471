#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <filesystem>
#include <string>

// The files of a simulation folder: "config.json" (the description of the simulated recording),
// "config_schema.json" (its JSON schema with a help text for every key, written as
// documentation and never read) and "error.json" (the message of the last failed open).
//
// Plain object over a path; one caller at a time per folder. File errors are the JSON store's
// and the file streams' (ZqIoException, the JSON parser's errors).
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
  // that is not an object.
  ZqKeyValueList LoadDescription() const;
  // Rewrites "config.json" as formatted JSON.
  void StoreDescription(const ZqKeyValueList& description) const;
  // Writes "config_schema.json" unless it exists.
  void WriteSchemaIfMissing() const;
  // Leaves {"error": message} in "error.json": an existing report that holds exactly this
  // message stays untouched, anything else is replaced. An existing report that cannot be read
  // fails with the reading error.
  void ReportError(const std::string& message) const;
  // Deletes "error.json" if it exists.
  void DeleteErrorReport() const;

 private:
  std::filesystem::path mFolder;
};
