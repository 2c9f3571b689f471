#include "FakeHostPlatform.h"
#include "LmdbPageDamage.h"
#include "TestMainModule.h"

#include <core/engine/ConnectedSourcesReport.h>
#include <core/engine/ZqEngine.h>
#include <core/module/ZqEngineModule.h>
#include <core/store/metrics/LmdbMetricsLogger.h>

#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqWallClock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace diagnostics_archive_test {

namespace fs = std::filesystem;

namespace {

// The JSON text of a plain string.
std::string JsonString(std::string text) {
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

// A main module on a fake host in fresh folders; the archive is checked with unzip and jq.
class DiagnosticsArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("unzip");
    ZQ_REQUIRE_TOOL("jq");
    mOverride.emplace(mPlatform);
  }
  void TearDown() override { mOverride.reset(); }

  static fs::path Settings() { return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings); }
  static fs::path Logs() { return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Logs); }
  static void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  }

  // Writes the archive of the module to a file that unzip accepts, and learns its root folder.
  void Build(ProductMainModule& module) {
    const std::shared_ptr<ZqDataBlock> data = module.GetDiagnosticsArchive();
    ASSERT_NE(data, nullptr);
    mArchive = mFolder / "diagnostics.zip";
    ZqIoUtils::WriteDataBlockToFile(data, mArchive.string());
    const zqtest::CommandResult test = zqtest::Run("unzip -t " + zqtest::Quoted(mArchive.string()));
    ASSERT_EQ(test.exitCode, 0) << test.output;
    const std::vector<std::string> names = Names();
    ASSERT_FALSE(names.empty());
    mRoot = names.front().substr(0, names.front().find('/'));
  }

  // Entry names below the root folder, in the archive's order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::istringstream lines(zqtest::RunForOutput("unzip -Z1 " + zqtest::Quoted(mArchive.string())).output);
    for (std::string line; std::getline(lines, line);) {
      names.push_back(mRoot.empty() ? line : line.substr(mRoot.size() + 1));
    }
    return names;
  }

  std::string Entry(const std::string& name) {
    return zqtest::RunForOutput("unzip -p " + zqtest::Quoted(mArchive.string()) + " " +
                                zqtest::Quoted(mRoot + "/" + name))
        .output;
  }

  // jq's compact output for the entry, without the final line break.
  std::string Jq(const std::string& name, const std::string& filter) {
    const zqtest::CommandResult result =
        zqtest::Run("unzip -p " + zqtest::Quoted(mArchive.string()) + " " + zqtest::Quoted(mRoot + "/" + name) +
                    " | jq -c " + zqtest::Quoted(filter));
    EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output;
    return result.output.substr(0, result.output.find_last_not_of('\n') + 1);
  }

  ZqScopedXdgFolders mXdg;
  FakeHostPlatform mPlatform;
  std::optional<ZqScopedPlatformOverride> mOverride;
  ZqTestTempFolder mFolder;
  fs::path mArchive;
  std::string mRoot;
};

TEST_F(DiagnosticsArchiveTest, HoldsTheProductHostPlatformDataAndTheListedFolders) {
  Write(Logs() / "app.log", "log line\n");
  Write(Logs() / ".hidden.log", "not exported\n");
  Write(Logs() / "older" / "app.1.log", "not descended into\n");
  Write(Settings() / "device_status" / "array.json", "{\"ok\":true}");
  Write(Settings() / "update_manager" / "state.json", "{\"state\":\"idle\"}");
  Write(Settings() / "DetectorPersistentSettings" / "logs" / "detector.json", "{\"gain\":3}");
  mPlatform.SetSnapshots({{"journal.txt", ZqHeapDataBlock::CreateFromString("boot ok")}});
  mPlatform.SetUnitController(std::make_shared<FakeHostPlatform::UnitController>("{\"board\":\"B2\"}"));

  TestMainModule module("Test");
  module.Setup(nullptr);
  ZqLogCapture log;
  Build(module);

  EXPECT_EQ(mRoot.rfind("fakehost-", 0), 0u) << mRoot;
  EXPECT_EQ(mRoot.substr(mRoot.size() - 3), "UTC") << mRoot;
  EXPECT_EQ(Names(), (std::vector<std::string>{"info.json", "journal.txt", "unit_controller_diagnostic_data.json",
                                               "log/app.log", "device_status/array.json", "update_manager/state.json",
                                               "detectorSettings/detector.json"}));
  EXPECT_EQ(Entry("journal.txt"), "boot ok");
  EXPECT_EQ(Entry("log/app.log"), "log line\n");
  EXPECT_EQ(Jq("unit_controller_diagnostic_data.json", ".board"), "\"B2\"");
  EXPECT_EQ(Jq("detectorSettings/detector.json", ".gain"), "3");

  EXPECT_EQ(Jq("info.json", "keys_unsorted"),
            "[\"product\",\"version\",\"hostname\",\"os\",\"hardware\",\"hostinfo\",\"physicalMemoryInBytes\","
            "\"rootFs\",\"environment\"]");
  EXPECT_EQ(Jq("info.json", "[.product, .hostname, .os, .hardware]"),
            "[\"Test\",\"fakehost\",\"FakeOS 1.0, Linux 6.1\",\"fakearch\"]");
  EXPECT_EQ(Jq("info.json", ".hostinfo"), "{\"cpuCount\":4,\"uptimeInSeconds\":12.5}");
  EXPECT_EQ(Jq("info.json", ".physicalMemoryInBytes"), "8589934592");
  EXPECT_EQ(Jq("info.json", ".rootFs.totalBytes > 0 and .rootFs.freeBytes <= .rootFs.totalBytes"), "true");
  EXPECT_EQ(Jq("info.json", ".environment.XDG_DATA_HOME"), JsonString((mXdg.Path() / "data").string()));

  EXPECT_EQ(log.Count("Unit controller diagnostic data: {\"board\":\"B2\"}"), 1u);
  for (const char* step : {"Starting", "Product info packet", "system events packet", "connected sources packet",
                           "system logs packet", "system metrics packet", "Done"}) {
    EXPECT_EQ(log.Count(std::string("std::shared_ptr<ZqDataBlock> ProductMainModule::GetDiagnosticsArchive() ") + step +
                        " ("),
              1u)
        << step;
  }
}

TEST_F(DiagnosticsArchiveTest, AddsDetectorSettingsAsTheFilesOnDisk) {
  // Bytes that no JSON writer gives back, and a time of the file's own.
  using namespace std::string_literals;
  const std::string bytes = "{ \"gain\" : 3,\n\t\"zeta\":1, \"alpha\":2 }\n\0\xff tail"s;
  const fs::path path = Settings() / "DetectorPersistentSettings" / "logs" / "detector.json";
  Write(path, bytes);
  const fs::file_time_type fileTime = fs::last_write_time(path) - std::chrono::hours(24 * 400);
  fs::last_write_time(path, fileTime);
  TestMainModule module("Test");
  module.Setup(nullptr);
  Build(module);

  const std::string name = mRoot + "/detectorSettings/detector.json";
  EXPECT_EQ(Entry("detectorSettings/detector.json"), bytes);
  const fs::path extracted = mFolder / "extracted";
  const zqtest::CommandResult unzip = zqtest::Run("unzip -o -d " + zqtest::Quoted(extracted.string()) + " " +
                                                  zqtest::Quoted(mArchive.string()) + " " + zqtest::Quoted(name));
  ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
  // Zip times have a resolution of two seconds.
  EXPECT_LE(std::chrono::abs(fs::last_write_time(extracted / name) - fileTime), std::chrono::seconds(2));

  // Deflated at the default level (zip's "normal" sub-type, between the fast and maximum ones).
  std::map<std::string, std::string> details;
  std::istringstream lines(
      zqtest::Run("unzip -Zv " + zqtest::Quoted(mArchive.string()) + " " + zqtest::Quoted(name)).output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const size_t key = line.find_first_not_of(' ');
      const size_t value = line.find_first_not_of(' ', colon + 1);
      details[line.substr(key, colon - key)] = value == std::string::npos ? "" : line.substr(value);
    }
  }
  EXPECT_EQ(details["compression method"], "deflated");
  EXPECT_EQ(details["compression sub-type (deflation)"], "normal");
}

TEST_F(DiagnosticsArchiveTest, RedactsSecretsInEnvironmentValues) {
  struct Case {
    const char* name;
    const char* value;
    const char* archived;  // nullptr: the value as it is
  };
  const std::vector<Case> cases = {
      // Names that suggest secrets.
      {"ZQ_TEST_API_TOKEN", "t0ken", "<redacted>"},
      {"zq_test_db_password", "hunter2", "<redacted>"},
      {"ZQ_TEST_Secret", "s", "<redacted>"},
      {"ZQ_TEST_SSH_KEY_FILE", "/k", "<redacted>"},
      {"ZQ_TEST_AUTHORIZATION", "Bearer x", "<redacted>"},
      {"ZQ_TEST_CREDENTIALS", "c", "<redacted>"},
      {"ZQ_TEST_cookie_jar", "jar", "<redacted>"},
      // Secrets inside values: proxies with credentials, connection strings.
      {"http_proxy", "http://proxyuser:pr0xy@proxy.example:3128/", "http://<redacted>@proxy.example:3128/"},
      {"HTTPS_PROXY", "socks5h://proxyuser:pr0xy@proxy.example:1080", "socks5h://<redacted>@proxy.example:1080"},
      {"ZQ_TEST_DATABASE_URL", "postgresql://app:dbpa55@db/main", "postgresql://<redacted>@db/main"},
      {"ZQ_TEST_DSN", "Server=db;User Id=app;Password=dbpa55;", "Server=db;User Id=app;Password=<redacted>;"},
      {"no_proxy", "localhost,127.0.0.1", nullptr},
      {"ZQ_TEST_PLAIN", "a=b=c", nullptr},
      {"ZQ_TEST_EMPTY", "", nullptr},
  };
  std::vector<std::unique_ptr<ZqScopedEnvironment>> environment;  // the proxy variables may be set already
  for (const Case& c : cases) {
    environment.push_back(std::make_unique<ZqScopedEnvironment>(c.name, c.value));
  }
  TestMainModule module("Test");
  module.Setup(nullptr);
  Build(module);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Jq("info.json", std::string(".environment[\"") + c.name + "\"]"),
              JsonString(c.archived ? c.archived : c.value))
        << c.name;
  }
  for (const char* secret : {"hunter2", "pr0xy", "dbpa55"}) {
    EXPECT_EQ(Entry("info.json").find(secret), std::string::npos) << secret;
  }
}

TEST_F(DiagnosticsArchiveTest, ListsTheNewestEventsOfTheLastTwoWeeks) {
  std::atomic<int64_t> offsetSeconds{-15 * 86400};
  ZqScopedWallClock clock([&] {
    ZqWallClock::Reading reading;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    reading.seconds = now.tv_sec + offsetSeconds.load();
    reading.microseconds = now.tv_nsec / 1000;
    return reading;
  });
  {
    TestMainModule module("Test", 4, true);
    module.Setup(nullptr);
    module.LogSystemEvent("System", "TooOld", SystemEventSeverity::Message, "", {});
    offsetSeconds = -7 * 86400;
    for (int i = 0; i < 2100; ++i) {
      module.LogSystemEvent("Test", "Event" + std::to_string(i), SystemEventSeverity::Debug, "m",
                            ZqKeyValueList({{"i", i}}));
    }
    offsetSeconds = 0;
    Build(module);
  }

  EXPECT_EQ(Names(), (std::vector<std::string>{"info.json", "events.json"}));
  EXPECT_EQ(Jq("events.json", "length"), "2000");
  EXPECT_EQ(Jq("events.json", "[.[0].subtype, .[1999].subtype]"), "[\"Event2099\",\"Event100\"]");
  EXPECT_EQ(Jq("events.json", ".[0] | keys_unsorted"),
            "[\"type\",\"subtype\",\"message\",\"listable\",\"severity\",\"time\"]");
  EXPECT_EQ(Jq("events.json", ".[0] | [.type, .message, .listable.i, .severity]"), "[\"Test\",\"m\",2099,\"debug\"]");
}

// The source discovery as the archive sees it: a module under the discovery's id.
class FakeSourcesModule : public ZqEngineModule, public ConnectedSourcesReport {
 public:
  explicit FakeSourcesModule(std::function<ZqKeyValueList()> list) : mList(std::move(list)) {}
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return ConnectedSourcesReport::kModuleId; }
  std::string GetModuleName() override { return "Sources"; }
  ZqKeyValueList ListConnectedSources() override { return mList(); }

 private:
  std::function<ZqKeyValueList()> mList;
};

TEST_F(DiagnosticsArchiveTest, HoldsTheConnectedSourcesOfTheSourceDiscoveryModule) {
  struct Case {
    std::function<ZqKeyValueList()> list;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[] {
         return ZqKeyValueList{{"stored", ZqValue(ZqValueList())},
                               {"live", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"uniqueIdentifier", "abc"}})})}};
       },
       "{\"stored\":[],\"live\":[{\"uniqueIdentifier\":\"abc\"}]}"},
      {[]() -> ZqKeyValueList { throw std::runtime_error("no discovery"); },
       "{\"error\":\"Failed to generate sources.json for diagnostics archive\",\"description\":\"no discovery\"}"},
  };
  for (const Case& c : cases) {
    TestMainModule module("Test");
    module.Setup(nullptr);
    ZqEngine engine(nullptr, false);
    engine.RegisterModule(std::make_unique<FakeSourcesModule>(c.list));
    engine.LoadModule(ConnectedSourcesReport::kModuleId);
    module.MainModuleBaseInit(engine);
    mRoot.clear();  // each archive has its own root folder
    Build(module);
    EXPECT_EQ(Jq("sources.json", "."), c.expected);
  }
  TestMainModule withoutEngine("Test");
  withoutEngine.Setup(nullptr);
  mRoot.clear();
  Build(withoutEngine);
  const std::vector<std::string> names = Names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "sources.json"), names.end());
}

TEST_F(DiagnosticsArchiveTest, PutsAnErrorInPlaceOfEventsThatCannotBeRead) {
  TestMainModule module("Test", 4, true);
  module.Setup(nullptr);
  module.LogSystemEvent("System", "Damaged", SystemEventSeverity::Message, "MARKER-TEXT-OF-THE-EVENT", {});
  DamagePagesHolding(Settings() / "loggingIndex_v2.lmdb" / "data.mdb", "MARKER-TEXT-OF-THE-EVENT");
  Build(module);
  EXPECT_EQ(Jq("events.json", ".error"), "\"Failed to generate events.json for diagnostics archive\"");
  EXPECT_NE(Jq("events.json", ".description").find("MDB_CORRUPTED"), std::string::npos);
}

TEST_F(DiagnosticsArchiveTest, ReportsAnEntryThatCannotBeAdded) {
  mPlatform.SetSnapshots({{"info.json", ZqHeapDataBlock::CreateFromString("twice")},
                          {"nothing.txt", nullptr},
                          {"dmesg.txt", ZqHeapDataBlock::CreateFromString("fine")}});
  TestMainModule module("Test");
  module.Setup(nullptr);
  ZqLogCapture log;
  Build(module);
  EXPECT_EQ(Names(), (std::vector<std::string>{"info.json", "dmesg.txt", "missing_entries.json"}));
  EXPECT_EQ(Jq("missing_entries.json", "."),
            "[{\"entry\":\"info.json\",\"error\":\"the zip writer refused the entry\"},"
            "{\"entry\":\"nothing.txt\",\"error\":\"the platform gave no data\"}]");
  EXPECT_EQ(log.Count("Entry info.json is missing from the archive: the zip writer refused the entry"), 1u);
  EXPECT_EQ(Jq("info.json", ".product"), "\"Test\"");
}

TEST_F(DiagnosticsArchiveTest, ExportsEveryMetricAsATextTable) {
  mPlatform.SetMetricsLog(true);
  TestMainModule module("Test");
  module.Setup(nullptr);
  LmdbMetricsLoggerDatabase& database =
      module.GetMetricsLogger()->AddEnvironment("Test",
                                                {{"test.Temperature", ZqMetric::Environmental::TemperatureInCelsius},
                                                 {"test.Empty", ZqMetric::Performance::Datarate},
                                                 {"host.Thermal7", ZqMetric::Environmental::TemperatureInCelsius}},
                                                LmdbMetricsLog::EnvironmentOptions{100, 0, true, 10, 1});
  const ZqTimestamp noon = ZqTimestamp::FromIso8601String("2024-05-01T12:00:00Z");
  database.LogPoint("test.Temperature", {noon, 21.54});
  database.LogPoint("test.Temperature", {noon + 5.25, 22.0});
  database.LogPoint("test.Temperature", {noon + 10.0, -3.26});
  // Thinned as host temperatures are (from the newest point back): a change of less than 3
  // degrees within 300 seconds is left out.
  database.LogPoint("host.Thermal7", {noon, 40.0});
  database.LogPoint("host.Thermal7", {noon + 1.0, 41.0});
  database.LogPoint("host.Thermal7", {noon + 2.0, 45.0});
  Build(module);

  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"info.json", "metrics/host.Thermal7.csv", "metrics/test.Empty.csv",
                                             "metrics/test.Temperature.csv"}));
  EXPECT_EQ(Entry("metrics/test.Temperature.csv"),
            "[Date/Time (UTC)]/[Offset in seconds],test.Temperature Temperature(C)\n"
            "2024-05-01,12:00:00.000,21.5\n"
            "5.250,22.0\n"
            "10.000,-3.3\n");
  EXPECT_EQ(Entry("metrics/test.Empty.csv"),
            "[Date/Time (UTC)]/[Offset in seconds],test.Empty Data rate(bytes/second)\n");
  EXPECT_EQ(Entry("metrics/host.Thermal7.csv"),
            "[Date/Time (UTC)]/[Offset in seconds],host.Thermal7 Temperature(C)\n"
            "2024-05-01,12:00:01.000,41.0\n"
            "1.000,45.0\n");
}

}  // namespace

}  // namespace diagnostics_archive_test
