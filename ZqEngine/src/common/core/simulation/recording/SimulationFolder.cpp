/*
 * Keeps the JSON files of one simulation folder: the description of what to simulate, a schema
 * documenting its keys, and a report of the last error. Descriptions and error reports are checked
 * to be regular files before they are opened. Writing goes through StoreFormatted, which puts a
 * finished file in place of the old one instead of editing it. The methods hand each other nothing
 * in memory: each call looks at the disk afresh, so changes made by hand between two calls are
 * noticed. CreateDefaultDescriptionIfMissing fills a new folder, first with the default
 * description and then with the schema.
 */
#include <core/simulation/recording/SimulationFolder.h>

#include <core/simulation/arraytypes/SimulatedArrayTypes.h>
#include <core/simulation/recording/SimulationDescription.h>
#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace {

// Built at run time so that the documented default follows kDefaultDurationSeconds. The format
// keeps three significant digits and drops trailing zeros: 10.0 would read '10' and 12.345 would
// read '12.3'.
std::string DurationDescription() {
  char defaultText[32];
  std::snprintf(defaultText, sizeof defaultText, "%.3g", SimulationFolder::kDefaultDurationSeconds);
  return std::string(
             "File length in seconds. If not provided the total length is derived from point sources or array "
             "background files. If no point sources or background array files are provided it defaults to '") +
         defaultText + " seconds'";
}

// The point-source simulator's own object schema with the keys the recording reads.
Json::Schema::Schema<Json::Schema::Object> PointSourceItemSchema() {
  // Schema() returns a new object by value, so the keys added below stay out of the simulator's
  // own schema, while a key added to the simulator turns up here without further work.
  Json::Schema::Schema<Json::Schema::Object> item = ZqSimulation::PointSourceSimulator::Schema();
  item.AddNumberProperty("start", false)
      .SetDefault(0.0)
      .SetDescription("Start timestamp for this source (In seconds relative to the simulation start)");
  item.AddNumberProperty("end", false)
      .SetDescription(
          "End timestamp for this source (In seconds relative to the simulation start. Default is equal to the "
          "'fileDuration')");
  item.AddStringProperty("label", false)
      .SetDescription(
          "A label for the point source that will be added to the video frame (default value is the point source "
          "index in this list)");
  return item;
}

// Describes one entry of 'backgroundArrayFiles'. Two time axes meet here: 'start' counts on the
// simulation's time line, while 'clipStart' and 'clipEnd' count inside the background file.
Json::Schema::Schema<Json::Schema::Object> BackgroundItemSchema() {
  Json::Schema::Schema<Json::Schema::Object> item("");
  item.AddStringProperty("path", false)
      .SetDescription(
          "Path to supported brellix array file (zql, zqlint16, zqld etc. The path can both be absolute or relative "
          "to this simulation folder)");
  item.AddNumberProperty("start", false)
      .SetDefault(0.0)
      .SetDescription("Start timestamp for this background (In seconds relative to the simulation start)");
  item.AddNumberProperty("end", false);
  item.AddNumberProperty("clipStart", false)
      .SetDefault(0.0)
      .SetDescription("Start timestamp for this background clip (In seconds relative to the start of this file)");
  item.AddNumberProperty("clipEnd", false)
      .SetDescription(
          "End timestamp for this background clip (In seconds relative to the start of this file. Default is equal "
          "to the length of this file)");
  item.AddBooleanProperty("useVideo", false)
      .SetDefault(false)
      .SetDescription(
          "Use video from this source as background image. This will override the 'globalImage' and the "
          "'globalColor' key. Point source labels will still be rendered on top of this video");
  item.AddNumberProperty("gain", false)
      .SetDefault(0.0)
      .SetDescription("Gain this array background file with a given number of dBs");
  return item;
}

// Written to a new file beside the path, forced to disk and only then renamed over it, so that a
// failure (a full disk, a power cut) leaves the file as it was and no file half written. A
// replaced file keeps its permissions.
void StoreFormatted(const ZqKeyValueList& list, const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  // Shared by all calls in the process and atomic, so two threads storing at once get different
  // numbers. Together with the process id this also keeps two processes from writing to the same
  // partial file.
  static std::atomic<uint64_t> written{0};
  std::string name = path.filename().string();
  name.append(".partial-").append(std::to_string(::getpid())).append("-").append(std::to_string(written++));
  // The partial file must be in the target's own folder, because a rename can only replace a file
  // within one file system. For a target "a.json", process 42 and the first write, the name is
  // ".a.json.partial-42-0"; the leading dot hides it from ordinary listings.
  const fs::path partial = path.parent_path() / name.insert(0, 1, '.');
  try {
    const std::shared_ptr<ZqFileIoStream> stream = ZqFileIoStream::CreateNew(partial);
    std::error_code ignored;
    // An unreadable or missing target yields a status that is not a regular file, which selects
    // the permissions of a new file: read and write for the owner, read for everyone else. Failing
    // to set them does not stop the write.
    const fs::file_status existing = fs::status(path, ignored);
    fs::permissions(partial,
                    fs::is_regular_file(existing) ? existing.permissions()
                                                  : fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read | fs::perms::others_read,
                    ignored);
    ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None).Store(list, stream);
    // Only a complete file gets the final name: a stream dropped before this line stays where
    // it is and is removed below.
    stream->SetFinalPath(path, true);
    stream->Close();
  } catch (...) {
    // The error code overload keeps a failed removal from throwing, which would replace the
    // exception that is being passed on to the caller.
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
}

}  // namespace

// Only remembers the path. The folder is neither created nor checked here.
SimulationFolder::SimulationFolder(std::filesystem::path folder) : mFolder(std::move(folder)) {}

// A small working example for a new folder: one 1 kHz sine at 60 dB, 10 m straight in front of the
// array, sounding from second 0 to second 10 over 30 dB of ambient noise. The keys have to agree
// with those in SchemaDocument. Inner lists are filled before they are moved into their parent,
// since a moved-from list must not be added to afterwards.
ZqKeyValueList SimulationFolder::DefaultDescription() {
  ZqKeyValueList video;
  video.Add({"dimensions", ZqValueList{ZqValue(1600), ZqValue(1200)}});
  video.Add({"frameRate", 1});

  ZqKeyValueList position;
  position.Add({"point", ZqValueList{ZqValue(0), ZqValue(0), ZqValue(10)}});
  ZqKeyValueList soundSource;
  soundSource.Add({"type", "sin"});
  soundSource.Add({"spl", 60});
  soundSource.Add({"frequency", 1000});
  ZqKeyValueList source;
  source.Add({"position", std::move(position)});
  source.Add({"soundSource", std::move(soundSource)});
  source.Add({"start", 0});
  source.Add({"end", 10});
  source.Add({"label", "1kHz"});

  ZqKeyValueList description;
  description.Add({"fileDuration", kDefaultDurationSeconds});
  description.Add({"array", SimulatedArrayTypes::kDefaultArrayType});
  description.Add({"ambientNoiseLevel", 30});
  description.Add({"video", std::move(video)});
  description.Add({"backgroundArrayFiles", ZqValueList{}});
  // The source is wrapped in a ZqValue of its own, so that the key holds a list with one object in
  // it and further sources can be appended by hand.
  description.Add({"pointSources", ZqValueList{ZqValue(std::move(source))}});
  return description;
}

// Builds the schema from code each time, so that defaults and array types come from the same
// constants the simulation uses. The boolean after each key tells whether it is required; at this
// level none is, so an empty object fits the schema.
ZqKeyValueList SimulationFolder::SchemaDocument() {
  using namespace Json::Schema;
  RootSchema<Object> root("http://json-schema.org/draft-07/schema#", "");

  ZqValueList arrayTypes;
  for (const std::string& type : SimulatedArrayTypes::SchemaArrayTypes()) {
    arrayTypes.push_back(type);
  }
  // Our demo array, which the shipped demo simulation names.
  arrayTypes.push_back(SimulatedArrayTypes::kDemoArrayType);
  root.AddStringProperty("array", false)
      .SetDefault(SimulatedArrayTypes::kDefaultArrayType)
      .SetEnum(std::move(arrayTypes))
      .SetDescription(
          "Select array type to simulate. For USB arrays, if you want a specific static config, you need to specify "
          "the full name (like QRD910-F1-L1-M2_BOM1.4). You can also specify the full path to a host-config.zip.");
  root.AddNumberProperty("fileDuration", false).SetDescription(DurationDescription());
  root.AddNumberProperty("ambientNoiseLevel", false)
      .SetDefault(30.0)
      .SetDescription("Ambient noise level (spatial white noise) in dB SPL");
  root.AddMultiTypeProperty<String, Number, Boolean>("help", false)
      .SetDescription(
          "Since you have the schema, you have already figured this one out (or did you just create the folder?)");
  root.AddStringProperty("timestamp", false)
      .SetDescription(
          "File start timestamp. This key is automatically added the first time the file is opened in any brellix "
          "product");
  root.AddStringProperty("sampleRate", false)
      .SetDefault(44100.0)
      .SetEnum(ZqValueList{ZqValue("16537.5"), ZqValue("22050"), ZqValue("33075"), ZqValue("44100")})
      .SetDescription("Selected array sample rate");
  root.AddStringProperty("firmware", false).SetDescription("Select specific firmware version for Net arrays");
  // Each list gets one item schema, which describes the entries whatever their number.
  root.AddArrayProperty("pointSources", false).AddItem(PointSourceItemSchema());
  root.AddArrayProperty("backgroundArrayFiles", false).AddItem(BackgroundItemSchema());

  auto& video = root.AddObjectProperty("video", false);
  video.AddNumberProperty("openingAngle", false).SetDefault(45.0).SetDescription("Camera opening angle (Deg)");
  auto& dimensions = video.AddArrayProperty("dimensions", false).SetDescription("Video dimensions (px)");
  dimensions.AddItem<Number>().SetDescription("Width").SetDefault(1600.0);
  dimensions.AddItem<Number>().SetDescription("Height").SetDefault(1200.0);
  video.AddNumberProperty("frameRate", false).SetDefault(1.0).SetDescription("Video framerate (fps)");
  video.AddStringProperty("labelFgColor", false)
      .SetDefault("#000000")
      .SetDescription("Foreground color of labels drawn at point source locations");
  video.AddStringProperty("labelBgColor", false)
      .SetDefault("#FFFFFF")
      .SetDescription("Background color of labels drawn at point source locations");
  video.AddStringProperty("globalImage", false)
      .SetDescription(
          "Set video frame background image. Only jpeg is supported for now. This key will override the "
          "'globalColor' key. The path can both be absolute or relative to this simulation folder");
  video.AddStringProperty("globalColor", false)
      .SetDefault("#303030")
      .SetDescription("Set video frame background color");
  return root.ToKeyValueList();
}

// Returns true only when a description was written by this call. With a description already there,
// the schema is not touched either. The description goes first, so if storing it throws, no schema
// is written.
bool SimulationFolder::CreateDefaultDescriptionIfMissing() const {
  std::error_code error;
  if (std::filesystem::exists(DescriptionPath(), error) || error) {
    // A status that cannot be read is left to the loading, which reports it.
    return false;
  }
  StoreDescription(DefaultDescription());
  WriteSchemaIfMissing();
  return true;
}

// Lets through what can be opened without surprises. Opening a named pipe for reading, for
// example, would block until somebody writes to it. A missing path also passes, which leaves the
// error to the code that opens it. The status follows symbolic links, so a link to a regular file
// is accepted. The key only names the culprit in the message.
void SimulationFolder::RequireRegularFile(const std::filesystem::path& path, const std::string& key,
                                          bool folderAllowed) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
      (folderAllowed && std::filesystem::is_directory(status))) {
    return;
  }
  SimulationDescription::Refuse(key, path.string(),
                                folderAllowed ? "is neither a regular file nor a folder" : "is not a regular file");
}

// The checks run from cheap to costly: first the kind of file, then its size, and only then is it
// opened and parsed. A huge file is thus refused before any of it is read into memory.
ZqKeyValueList SimulationFolder::LoadDescription() const {
  RequireRegularFile(DescriptionPath(), kDescriptionFileName);
  std::error_code error;
  const uintmax_t bytes = std::filesystem::file_size(DescriptionPath(), error);
  // On failure file_size returns the largest possible number, so the error has to be tested first
  // or a missing file would be reported as too large. A file of exactly the limit is still
  // accepted.
  if (!error && bytes > SimulationDescription::kMaximumDescriptionBytes) {
    SimulationDescription::Refuse(
        kDescriptionFileName, std::to_string(bytes) + " bytes",
        "are more than the limit of " + std::to_string(SimulationDescription::kMaximumDescriptionBytes) + " bytes");
  }
  const std::shared_ptr<ZqIoStream> stream = ZqFileIoStream::Open(DescriptionPath(), ZqStream::Read);
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).Load(stream);
}

void SimulationFolder::StoreDescription(const ZqKeyValueList& description) const {
  StoreFormatted(description, DescriptionPath());
}

// An existing schema is left as it is, even if SchemaDocument has changed since. When the
// existence check itself fails, exists returns false and the write is attempted, so the problem
// surfaces as an exception from StoreFormatted.
void SimulationFolder::WriteSchemaIfMissing() const {
  std::error_code error;
  if (std::filesystem::exists(SchemaPath(), error)) {
    return;
  }
  StoreFormatted(SchemaDocument(), SchemaPath());
}

// Skips the write when the stored report already carries the same message, so that a fault
// repeated on every attempt does not rewrite the file each time. A missing or unreadable report
// counts as different and is replaced.
void SimulationFolder::ReportError(const std::string& message) const {
  if (const std::optional<ZqKeyValueList> report = ReadErrorReport();
      report && report->HasKey("error") && report->Get("error") == ZqValue(message)) {
    return;
  }
  ZqKeyValueList report;
  report.Add({"error", message});
  StoreFormatted(report, ErrorPath());
}

// Gives an empty optional for a report that is missing, is not a regular file, or cannot be opened
// or parsed. ReportError can therefore treat all of these alike.
std::optional<ZqKeyValueList> SimulationFolder::ReadErrorReport() const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(ErrorPath(), error)) {
    return std::nullopt;
  }
  try {
    const std::shared_ptr<ZqIoStream> stream = ZqFileIoStream::Open(ErrorPath(), ZqStream::Read);
    ZqKeyValueList report = ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).Load(stream);
    stream->Close();
    return report;
  } catch (const std::exception&) {
    // Cut short by a full disk or edited by hand: it is replaced like a missing one.
    return std::nullopt;
  }
}

// Deleting a report that does not exist is no error, and a failed removal is ignored, so this can
// be called after every success without a check.
void SimulationFolder::DeleteErrorReport() const {
  std::error_code error;
  std::filesystem::remove(ErrorPath(), error);
}
