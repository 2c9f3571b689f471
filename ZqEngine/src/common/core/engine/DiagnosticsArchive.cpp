/*
 * Gathers product and host data, events, connected sources, logs, status files and metrics into
 * one zip archive in memory. Create runs the steps one after another on a single builder, which
 * puts the entries under a common root folder and collects the failures it is told of. A failure
 * in a guarded step costs that one entry or leaves an error object in its place, and the later
 * steps go on. Finalize has to come last, because it writes the collected failures into the
 * archive before the writer finishes it.
 */
#include "core/engine/DiagnosticsArchive.h"
#include "core/engine/EventDatabase.h"
#include "core/engine/ProductMetricsLog.h"

#include <core/engine/ConnectedSourcesReport.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/ZqMetricsFilter.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/text/ZqFormat.h>
#include <zqf/text/ZqRedaction.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqBuildInfo.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

// Prefix of the log lines of both Create and the builder. It is plain text that names a method of
// ProductMainModule, so it does not follow a renaming here.
constexpr const char* kSignature = "std::shared_ptr<ZqDataBlock> ProductMainModule::GetDiagnosticsArchive()";
constexpr double kEventsSeconds = 1209600.0;  // 14 days
constexpr int64_t kMaxEvents = 2000;
// Upper limit handed to LoadMetricSeries for one metric, together with the filter that FilterFor
// picks.
constexpr unsigned long kMaxMetricPoints = 500;
constexpr double kMetricsBudgetSeconds = 10.0;

using Clock = std::chrono::steady_clock;

// The steady clock keeps elapsed times right even when the system time is set while the archive is
// being built.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every variable of the process; values of names that suggest secrets are replaced, and secrets
// inside other values (credentials in proxy addresses, passwords in connection strings). A
// name given twice keeps its first value, as the process itself reads it.
ZqKeyValueList EnvironmentList() {
  ZqKeyValueList environment;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    // Only the first '=' splits: "A=b=c" gives the name "A" and the value "b=c". Without any '='
    // the position is npos, so the whole text becomes the name and the value is empty.
    const std::string name = text.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    if (!environment.HasKey(name)) {
      environment.Add({name, ZqRedaction::NameSuggestsSecret(name) ? std::string(ZqRedaction::kMark)
                                                                   : ZqRedaction::RedactSecrets(value)});
    }
  }
  return environment;
}

ZqKeyValueList InfoList(const std::string& productName, const std::string& hostname) {
  const ZqPlatform& platform = *ZqPlatform::GetInstance();
  // Byte counts are stored as doubles, which hold whole numbers exactly up to 2^53, about 9
  // petabytes. The environment goes in through EnvironmentList, so its values are already redacted
  // here.
  return ZqKeyValueList{
      {"product", productName},
      {"version", zqf::GetVersion().ToString(ZqVersion::Full)},
      {"hostname", hostname},
      {"os", platform.GetHostOperatingSystemString()},
      {"hardware", platform.GetHardwareName()},
      {"hostinfo", platform.GetHostDebugInfo()},
      {"physicalMemoryInBytes", static_cast<double>(platform.GetPhysicalSystemMemory())},
      {"rootFs", ZqKeyValueList{{"totalBytes", static_cast<double>(ZqFileSystemUtils::GetTotalDiscSpace("/"))},
                                {"freeBytes", static_cast<double>(ZqFileSystemUtils::GetFreeSpace("/"))}}},
      {"environment", EnvironmentList()},
  };
}

ZqValueList EventsList(ZqEventLogger& database) {
  // Taken once, so that both ends of the range refer to the same moment and lie exactly
  // kEventsSeconds apart.
  const ZqTimestamp now = ZqTimestamp::Now();
  ZqEventLoggerQuery query;
  query.minSeverity = SystemEventSeverity::Debug;
  query.maxCount = kMaxEvents;
  query.includeCleared = true;
  ZqValueList events;
  for (const SystemEvent& event : database.ListLogEntries(ZqTimeRange(now - kEventsSeconds, now), query)) {
    events.Add(event.AsList().Add({"time", event.timestamp}));
  }
  return events;
}

// The thinning of an exported series, by the metric's name.
std::shared_ptr<ZqMetricsFilter> FilterFor(const std::string& name) {
  struct Rule {
    const char* prefix;
    int32_t threshold;
    double intervalSeconds;
  };
  // A prefix covers a family of names: "host.ZqEngine.TCP.read" meets the fourth rule and gets the
  // threshold 100000 and 300 seconds. The first match is taken, so a more specific prefix must
  // stand before a shorter one that it begins with. The array size must grow with every rule
  // added.
  static const std::array<Rule, 8> rules = {{{"host.CPU.Core", 3, 300.0},
                                             {"host.CPU.Frequency", 100, 300.0},
                                             {"host.Memory", 3, 300.0},
                                             {"host.ZqEngine.TCP", 100000, 300.0},
                                             {"host.ZqEngine.UDP", 100000, 300.0},
                                             {"host.ZqEngine.file", 100000, 300.0},
                                             {"host.Thermal", 3, 300.0},
                                             {"SpatialAudioScanner", 1, 600.0}}};
  for (const Rule& rule : rules) {
    if (name.starts_with(rule.prefix)) {
      return std::make_shared<ZqMetricsVariabilityFilter>(rule.threshold,
                                                          ZqTimeInterval::Seconds(rule.intervalSeconds));
    }
  }
  // A name that no rule covers gets no filter; Create passes this null pointer on to
  // LoadMetricSeries.
  return nullptr;
}

// The text table of one metric: the date and time of day of the first point, then the offsets
// of the others from it in seconds.
std::string MetricTable(const std::string& name, const ZqMetric::Metric& metric,
                        const std::vector<ZqTimestampUtils::Point>& points) {
  std::string table = "[Date/Time (UTC)]/[Offset in seconds]," + name + " " + metric.name + "(" + metric.unit + ")\n";
  // A metric without points still gets its header line, and front() below needs at least one
  // point.
  if (points.empty()) {
    return table;
  }
  std::string first = points.front().timestamp.GetFormattedString(3, false, false);
  // Slashes in the date become dashes, and a space becomes a comma, so that the date and the time
  // of day fall into separate columns of the table.
  std::replace(first.begin(), first.end(), '/', '-');
  std::replace(first.begin(), first.end(), ' ', ',');
  table += first + "," + ZqFormat::GetDoubleWithPrecisionAsString(points.front().value, 1) + "\n";
  for (size_t i = 1; i < points.size(); ++i) {
    // Offsets count from the first point, not from the one before: points at 0, 5 and 12 seconds
    // give the offsets 5 and 12, not 5 and 7.
    const double offset = (points[i].timestamp - points.front().timestamp).GetSeconds();
    table += ZqFormat::GetDoubleWithPrecisionAsString(offset, 3) + "," +
             ZqFormat::GetDoubleWithPrecisionAsString(points[i].value, 1) + "\n";
  }
  return table;
}

// The archive under its root folder. An entry that cannot be added is logged and remembered, so
// that the archive itself lists what it lacks.
class DiagnosticsArchiveBuilder {
 public:
  explicit DiagnosticsArchiveBuilder(std::string root)
      : mWriter(ZqIoUtils::CreateZipArchive()), mRoot(std::move(root)) {}

  // AddText and AddJson end here too, so a refusal by the writer is noted in one place, under the
  // name without the root folder. A refusal does not stop the caller, but an exception from the
  // writer passes through to it.
  void AddData(const std::string& name, const ZqDataBlock& data) {
    if (!mWriter->AddData(mRoot + "/" + name, data)) {
      Missing(name, "the zip writer refused the entry");
    }
  }

  void AddText(const std::string& name, const std::string& text) {
    AddData(name, *ZqHeapDataBlock::CreateFromString(text));
  }

  void AddJson(const std::string& name, const ZqValue& value) { AddText(name, value.ToJson(true)); }

  // The regular, not hidden files directly in the folder, read now; nothing when it is no folder.
  void AddFolderFiles(const std::filesystem::path& folder, const std::string& prefix) {
    for (const std::string& name : FolderFiles(folder, prefix)) {
      // The try stands inside the loop, so a file that vanished after the listing or cannot be
      // read is noted by itself and the remaining files are still added.
      try {
        AddData(prefix + name, *ZqIoUtils::GetFileContentAsDatablock((folder / name).string()));
      } catch (const std::exception& error) {
        Missing(prefix + name, error.what());
      }
    }
  }

  // The regular, not hidden files directly in the folder, each added as the file it is on disk
  // (its bytes and its time) and read when the archive is finalized.
  void AddFolderFilesFromDisk(const std::filesystem::path& folder, const std::string& prefix) {
    for (const std::string& name : FolderFiles(folder, prefix)) {
      try {
        // The writer gets the path and not the content, so the file must stay in place until
        // Finalize has run.
        mWriter->AddFile(mRoot + "/" + prefix + name, (folder / name).string(), ZqIoUtils::CompressionLevel::Default);
      } catch (const std::exception& error) {
        Missing(prefix + name, error.what());
      }
    }
  }

  // Create calls this directly as well, for entries whose data could not be obtained and so never
  // reached AddData.
  void Missing(const std::string& name, const std::string& reason) {
    ZqPrintError("%s Entry %s is missing from the archive: %s", kSignature, name.c_str(), reason.c_str());
    mMissing.Add(ZqKeyValueList{{"entry", name}, {"error", reason}});
  }

  std::shared_ptr<ZqDataBlock> Finalize() {
    // Must run before the writer finishes. Should the writer refuse this entry too, that shows in
    // the log alone, since the text of the list was made before the refusal was noted.
    if (mMissing.Size() > 0) {
      AddJson("missing_entries.json", mMissing);
    }
    return mWriter->Finalize();
  }

 private:
  // The names of the regular, not hidden files directly in the folder; none when it is no
  // folder, and none after a noted failure to list it.
  std::vector<std::string> FolderFiles(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> files;
    if (!ZqFileSystemUtils::IsFolder(folder)) {
      return files;
    }
    try {
      for (const std::string& name : ZqFileSystemUtils::ListFolderContents(folder, false)) {
        if (ZqFileSystemUtils::IsFile(folder / name)) {
          files.push_back(name);
        }
      }
    } catch (const std::exception& error) {
      // No file name is known at this point, so the failure is noted under the folder's prefix,
      // such as "log/".
      Missing(prefix, error.what());
    }
    return files;
  }

  std::shared_ptr<ZqIoUtils::ArchiveWriter> mWriter;
  std::string mRoot;
  ZqValueList mMissing;
};

}  // namespace

DiagnosticsArchive::DiagnosticsArchive(EventDatabase& events, ProductMetricsLog& metrics)
    : mEvents(events), mMetrics(metrics) {}

std::shared_ptr<ZqDataBlock> DiagnosticsArchive::Create(const std::string& productName,
                                                        ConnectedSourcesReport* sources) {
  const Clock::time_point start = Clock::now();
  ZqPlatform& platform = *ZqPlatform::GetInstance();
  const std::string hostname = platform.GetHostname();
  // Host name and UTC time form the root folder's name, so archives from different units or
  // moments can be unpacked side by side.
  DiagnosticsArchiveBuilder archive(hostname + "-" + ZqTimestamp::Now().ToFileNameFriendlyUtcString(0));
  ZqPrintMessage("%s Starting (%.1f seconds)", kSignature, SecondsSince(start));

  archive.AddJson("info.json", InfoList(productName, hostname));
  ZqPrintMessage("%s Product info packet (%.1f seconds)", kSignature, SecondsSince(start));

  // This shared pointer keeps the logger alive while it is read, even if EventDatabase::Open drops
  // its own meanwhile. Without an open database the archive has no "events.json".
  if (const std::shared_ptr<ZqEventLogger> database = mEvents.Get()) {
    ZqValue events;
    try {
      events = EventsList(*database);
    } catch (const std::exception& error) {
      // The error takes the place of the events, so a failed query shows in "events.json" itself
      // and not in the list of missing entries.
      events = ZqKeyValueList{{"error", "Failed to generate events.json for diagnostics archive"},
                              {"description", std::string(error.what())}};
    }
    archive.AddJson("events.json", events);
  }
  ZqPrintMessage("%s system events packet (%.1f seconds)", kSignature, SecondsSince(start));

  if (sources != nullptr) {
    ZqValue list;
    try {
      list = sources->ListConnectedSources();
    } catch (const std::exception& error) {
      list = ZqKeyValueList{{"error", "Failed to generate sources.json for diagnostics archive"},
                            {"description", std::string(error.what())}};
    }
    archive.AddJson("sources.json", list);
  }
  ZqPrintMessage("%s connected sources packet (%.1f seconds)", kSignature, SecondsSince(start));

  for (const auto& [name, data] : platform.GetSystemLogSnapshots()) {
    if (data) {
      archive.AddData(name, *data);
    } else {
      archive.Missing(name, "the platform gave no data");
    }
  }
  ZqPrintMessage("%s system logs packet (%.1f seconds)", kSignature, SecondsSince(start));

  // Both the controller and its data are optional. When either is absent the entry is left out,
  // and nothing is noted as missing.
  if (const std::shared_ptr<ZqUnitController> unit = platform.GetUnitController()) {
    if (const std::optional<std::string> data = unit->GetDiagnosticData()) {
      ZqPrintMessage("Unit controller diagnostic data: %s", data->c_str());
      archive.AddText("unit_controller_diagnostic_data.json", *data);
    }
  }

  const std::filesystem::path settings = platform.GetDirectory(ZqPlatform::SystemDirectory::Settings);
  // These three folders are read into memory here, so later changes to their files do not reach
  // the archive, unlike the detector logs below, which are added by path.
  archive.AddFolderFiles(platform.GetDirectory(ZqPlatform::SystemDirectory::Logs), "log/");
  archive.AddFolderFiles(settings / "device_status", "device_status/");
  archive.AddFolderFiles(settings / "update_manager", "update_manager/");

  if (const std::shared_ptr<LmdbMetricsLogger> metrics = mMetrics.GetLogger()) {
    // A start time of its own, so that slow steps before this one do not use up the metrics
    // budget.
    const Clock::time_point metricsStart = Clock::now();
    for (const auto& [name, metric] : metrics->GetLog().GetAvailableMetrics()) {
      // Loading and formatting share one try per metric, so a series that cannot be read costs its
      // own table and no other.
      try {
        const auto points = metrics->GetLog().LoadMetricSeries(name, kMaxMetricPoints, FilterFor(name));
        archive.AddText("metrics/" + name + ".csv", MetricTable(name, metric, points));
      } catch (const std::exception& error) {
        archive.Missing("metrics/" + name + ".csv", error.what());
      }
      // Checked after each metric, so a load that is under way is never cut short: a first series
      // that takes 12 seconds is still added, and then the loop ends. Metrics not reached by then
      // are left out.
      if (SecondsSince(metricsStart) > kMetricsBudgetSeconds) {
        ZqPrintWarning("It takes too much time to gather metric data so we abort it after 10 seconds of looking time");
        break;
      }
    }
  }
  ZqPrintMessage("%s system metrics packet (%.1f seconds)", kSignature, SecondsSince(start));

  archive.AddFolderFilesFromDisk(settings / "DetectorPersistentSettings" / "logs", "detectorSettings/");

  // Comes after the last Add call, as it writes the list of everything the steps above failed to
  // add.
  std::shared_ptr<ZqDataBlock> data = archive.Finalize();
  ZqPrintMessage("%s Done (%.1f seconds)", kSignature, SecondsSince(start));
  return data;
}
