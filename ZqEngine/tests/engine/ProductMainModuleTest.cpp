/*
 * Checks what a product's main module makes of its name, id and configuration: the defaults, the
 * product code, the recording attributes and file endings, the log lines and the event database.
 * Setup comes first in nearly all of these tests, because it reads the configuration and puts it
 * in force; the parameters, the settings and the database logger are looked at afterwards.
 * ProcessingSettings::Current() is shared by the whole process, so what one module puts there is
 * seen outside that module and can outlast it.
 */
#include "TestMainModule.h"

#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/settings/ProcessingSettings.h>

#include <zqf/numeric/ZqCpuFeatures.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqBuildInfo.h>

#include <core/store/events/ZqEventLogger.h>

#include <zqf/platform/ZqPlatform.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace product_main_module_test {

namespace {

TEST(ProductMainModuleTest, SetupRefusesAProductWithoutName) {
  TestMainModule module("");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { module.Setup(nullptr); }),
            "ProductMainModule::Setup() Error, product name not set by in ProductMainModule::SetConfigParameters "
            "method");
  // Setup throws before it has made a logger, so both getters still give null afterwards.
  EXPECT_EQ(module.GetDatabaseLogger(), nullptr);
  EXPECT_EQ(module.GetMetricsLogger(), nullptr);
}

TEST(ProductMainModuleTest, KeepsTheDefaultsItIsNotGiven) {
  TestMainModule module("Test");
  module.Setup(nullptr);
  const ProductConfigurationParameters& parameters = module.GetConfigParameters();
  EXPECT_EQ(module.GetProductName(), "Test");
  EXPECT_EQ(parameters.blockSize33075, 192u);
  EXPECT_EQ(parameters.blockSize44100, 256u);
  EXPECT_EQ(parameters.blockSize48000, 270u);
  EXPECT_EQ(parameters.idleImageName, "videoIdle");
  EXPECT_TRUE(parameters.requireFirmwareUpgrade);
  EXPECT_EQ(parameters.bundleExtension, ".zqld");
  EXPECT_EQ(parameters.singleFileExtension, ".zql");
  EXPECT_EQ(parameters.slicedExtension, ".zqls");
  EXPECT_EQ(parameters.sceneFileExtension, ".zqscenes");
  EXPECT_EQ(parameters.equalizerPresetExtension, ".zqeqpresets");
  EXPECT_EQ(parameters.defaultEqualizerPreset, "No filter");
  EXPECT_TRUE(parameters.uniqueIdInFileNames);
  EXPECT_FALSE(parameters.useEventDatabase);
  EXPECT_TRUE(parameters.fileHashCalculation);
  EXPECT_FALSE(parameters.cameraModeSelection);
  EXPECT_FALSE(parameters.sessionLedGreen);
  EXPECT_EQ(module.GetProductVersion(), zqf::GetVersion());
  EXPECT_EQ(module.GetModuleRoles(), std::list<std::string>{ProductMainModule::kRoleId});
  // Compares addresses: the module answers commands itself, through its own HandleCommand.
  EXPECT_EQ(module.GetCommandHandler(), &module);
}

TEST(ProductMainModuleTest, NamesTheProductCodes) {
  // The position in this list is the product id, so 0 gives PV and 6 gives MOSS. An entry put in
  // the middle would shift the codes of the ids after it.
  const std::vector<std::string> codes = {"PV", "HN", "MAST", "TK", "NX", "TIDE", "MOSS"};
  for (uint32_t id = 0; id < codes.size(); ++id) {
    TestMainModule module("Test", id);
    module.Setup(nullptr);
    EXPECT_EQ(module.GetProductId(), id);
    EXPECT_EQ(module.GetProductIdString(), codes[id]);
  }
  // 7 is the first id past the list. Setup accepts it; only the calls that need the code throw.
  TestMainModule unknown("Test", 7);
  unknown.Setup(nullptr);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { unknown.GetProductIdString(); }), "Unknown product ID");
  ZqKeyValueList attributes;
  EXPECT_THROW(unknown.AddRecordingAttributes(attributes), std::runtime_error);
  // The failing lookup of the code comes before anything is added, so the caller's list is left as
  // it was.
  EXPECT_EQ(attributes.Size(), 0u);
}

// Set up, the product hands the signal chain and its recordings their settings: the block sizes,
// its text in the notes of copies and whether file names carry the source's identifier; they hold
// until the module ends.
TEST(ProductMainModuleTest, SetUpItPutsItsProcessingAndNamingSettingsInForceUntilItEnds) {
  class Naming : public TestMainModule {
   public:
    Naming() : TestMainModule("Naming", 2) {}
    void SetConfigParameters(ProductConfigurationParameters& parameters) override {
      // The base runs first, so that nothing it sets can overwrite the two values given below.
      TestMainModule::SetConfigParameters(parameters);
      parameters.blockSize44100 = 512;
      parameters.uniqueIdInFileNames = false;
    }
  };
  const std::string version = zqf::GetVersion().ToString(ZqVersion::Full);
  {
    // The inner block ends the module before the settings are read again.
    Naming module;
    module.Setup(nullptr);
    const ProcessingSettings& settings = ProcessingSettings::Current();
    EXPECT_EQ(settings.blockSize44100, 512u);
    EXPECT_EQ(settings.productText, "MAST-" + version);
    EXPECT_FALSE(settings.sourceIdentifierInFileNames);
  }
  // With the module gone, the text falls back from "MAST-" and the version to the version alone.
  // The flag for identifiers still reads false here, so the true expected after the next Setup
  // shows that Setup writes it.
  EXPECT_EQ(ProcessingSettings::Current().productText, version);
  EXPECT_FALSE(ProcessingSettings::Current().sourceIdentifierInFileNames);
  // A product of an unknown id is named by its version alone; its names carry identifiers, as
  // the configuration's default asks.
  TestMainModule unknown("Test", 7);
  unknown.Setup(nullptr);
  EXPECT_EQ(ProcessingSettings::Current().productText, version);
  EXPECT_TRUE(ProcessingSettings::Current().sourceIdentifierInFileNames);
}

TEST(ProductMainModuleTest, KnowsTheRecordingFileEndings) {
  TestMainModule module("Test");
  module.Setup(nullptr);
  // The endings come without the dot that the configuration parameters carry: ".zql" there is
  // "zql" here. The order of the list is compared too.
  EXPECT_EQ(module.ListValidRecordingExtensions(),
            (std::vector<std::string>{"zql", "zqls", "zqld", "vel", "vels", "zqlint16", "zqbundle"}));
  struct Case {
    const char* path;
    bool valid;
  };
  // The ending must match as a whole and in its case, so A.ZQL and a.zq are refused. Scene files
  // have a configured extension but do not count as recordings. None of these files is created:
  // the check looks at the path's text alone.
  for (const Case& c : std::vector<Case>{{"/data/rec/2024-01-01.zql", true},
                                         {"/data/rec/a.zqbundle", true},
                                         {"relative.vels", true},
                                         {"/data/rec/A.ZQL", false},
                                         {"/data/rec/noending", false},
                                         {"/data/rec/scenes.zqscenes", false},
                                         {"/data/rec/a.zq", false}}) {
    EXPECT_EQ(module.HasValidRecordingExtension(c.path), c.valid) << c.path;
  }
}

TEST(ProductMainModuleTest, AddsTheProductsIdentityToRecordings) {
  TestMainModule module("Test", 2);
  module.Setup(nullptr);
  ZqKeyValueList attributes;
  module.AddRecordingAttributes(attributes);
  EXPECT_EQ(attributes,
            ZqKeyValueList({{"ProductID", "MAST"}, {"ProductVersion", zqf::GetVersion().ToString(ZqVersion::Full)}}));

  // A direct call does not replace a version that is already there. ProductID is added before the
  // existing ProductVersion is refused, so the throw leaves the list with the new id and the old
  // version.
  ZqKeyValueList withVersion({{"ProductVersion", "old"}});
  EXPECT_THROW(module.AddRecordingAttributes(withVersion), std::invalid_argument);
  EXPECT_EQ(withVersion, ZqKeyValueList({{"ProductVersion", "old"}, {"ProductID", "MAST"}}));

  // Through the recording manager's signal, a recording of a recording names this product.
  ZqSignal<void(ZqKeyValueList&)> signal;
  {
    const ZqScopedConnection connection = module.ConnectToRecordingAttributes(signal);
    const std::string version = zqf::GetVersion().ToString(ZqVersion::Full);
    // Through the signal, an identity that is already there is replaced and not refused: TK with
    // 1.0.0 becomes MAST with the current version. The list is taken by value because the signal
    // changes it, and the elements of an initializer list are const.
    for (ZqKeyValueList list : {ZqKeyValueList{{"Type", "File"}},
                                ZqKeyValueList{{"Type", "File"}, {"ProductID", "TK"}, {"ProductVersion", "1.0.0"}}}) {
      signal(list);
      EXPECT_EQ(list, ZqKeyValueList({{"Type", "File"}, {"ProductID", "MAST"}, {"ProductVersion", version}}));
    }
  }
  // The scoped connection ended with the block above, so the signal now reaches no handler and the
  // list stays empty.
  ZqKeyValueList after;
  signal(after);
  EXPECT_TRUE(after.IsEmpty());
}

TEST(ProductMainModuleTest, LogsTheProcessorsVectorExtensions) {
  struct Case {
    CpuFeatures features;
    std::string expected;
  };
  // The flags stand in the order in which the names are logged: with the second and fourth set,
  // the line reads "AVX, FMA3". The line break in the first expected text serves as a mark for the
  // case without extensions, which is checked differently below.
  const std::vector<Case> cases = {
      {{}, "SIMD extensions: \n"},
      {{true, true, true, true, true}, "SIMD extensions: SSE4.2, AVX, AVX2, FMA3, NEON"},
      {{false, true, false, true, false}, "SIMD extensions: AVX, FMA3"},
  };
  for (const Case& c : cases) {
    // Has to be in place before the module reads the features, and holds until the end of this
    // pass.
    ZqScopedCpuFeaturesOverride override(c.features);
    TestMainModule module("Test");
    module.Setup(nullptr);
    ZqLogCapture log;
    ZqEngine engine(nullptr, false);  // MainModuleBaseInit wants an engine
    module.MainModuleBaseInit(engine);
    // For the case without extensions only the fixed start of the line is counted. The two checks
    // that follow then make sure that no name beginning with S or A, such as SSE4.2 or AVX, comes
    // after it.
    EXPECT_EQ(log.Count(c.expected == "SIMD extensions: \n" ? "SIMD extensions: " : c.expected), 1u) << c.expected;
    if (c.expected == "SIMD extensions: \n") {
      EXPECT_EQ(log.Count("SIMD extensions: S"), 0u);
      EXPECT_EQ(log.Count("SIMD extensions: A"), 0u);
    }
  }
}

TEST(ProductMainModuleTest, TerminateWithoutConfigurationOnlyCallsDone) {
  TestMainModule module("Test");
  module.Setup(nullptr);
  std::mutex mutex;
  std::condition_variable called;
  bool done = false;
  // The callback may run on this thread or on another. The mutex is taken here only after
  // Terminate has returned, so a direct call does not deadlock.
  module.Terminate([&] {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    called.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is tested before the first wait, so a callback that came earlier is not missed.
  // The twenty seconds are only an upper limit.
  EXPECT_TRUE(called.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
}

TEST(ProductMainModuleTest, LogsSystemEventsAtTheirSeverity) {
  TestMainModule module("Test");
  module.Setup(nullptr);
  ZqLogCapture log;
  module.LogSystemEvent("System", "A", SystemEventSeverity::Debug, "one", {});
  module.LogSystemEvent("System", "B", SystemEventSeverity::Message, "two", {});
  module.LogSystemEvent("System", "C", SystemEventSeverity::Warning, "three", {});
  module.LogSystemEvent("System", "D", SystemEventSeverity::Error, "four", {});
  // Lines for debug and message events have no level in front of "SystemEvent", while warnings and
  // errors carry theirs.
  EXPECT_EQ(log.Count(": SystemEvent: debug System, A: one"), 1u);
  EXPECT_EQ(log.Count(": SystemEvent: message System, B: two"), 1u);
  EXPECT_EQ(log.Count("- WARNING: SystemEvent: warning System, C: three"), 1u);
  EXPECT_EQ(log.Count("- ERROR: SystemEvent: error System, D: four"), 1u);
  // A number outside the enum is refused, and the text names it, so the caller can tell which
  // value came in.
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { module.LogSystemEvent("System", "E", static_cast<SystemEventSeverity>(20), "five", {}); }),
            "Unknown severity level: 20");
}

TEST(ProductMainModuleTest, KeepsSystemEventsInTheEventDatabaseWhenAsked) {
  // Declared before the module, so that the folders outlive the database that lies in them.
  ZqScopedXdgFolders xdg;
  {
    // The third argument asks for the event database.
    TestMainModule module("Test", 4, true);
    module.Setup(nullptr);
    ASSERT_NE(module.GetDatabaseLogger(), nullptr);
    const std::filesystem::path settings =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    EXPECT_TRUE(std::filesystem::is_directory(settings / "loggingIndex_v2.lmdb"));
    module.LogSystemEvent("System", "SystemStarted", SystemEventSeverity::Message, "Started",
                          ZqKeyValueList({{"key", "value"}}));
    const std::vector<SystemEvent> events = module.GetDatabaseLogger()->ListLogEntries(
        ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()), ZqEventLoggerQuery());
    // The expected event is built after the stored one and is given no time, so this comparison
    // holds only because equality leaves the time out.
    EXPECT_EQ(events, std::vector<SystemEvent>{SystemEvent("System", "SystemStarted", SystemEventSeverity::Message,
                                                           "Started", ZqKeyValueList({{"key", "value"}}))});
  }
}

TEST(ProductMainModuleTest, RefusesUnknownCommands) {
  TestMainModule module("Test");
  // The known command is ClearSystemEvents; one missing letter makes the name unknown. The module
  // has not been set up, so the refusal does not depend on Setup.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { module.HandleCommand("ClearSystemEvent", {}); }),
            "virtual ZqKeyValueList ProductMainModule::HandleCommand(const std::string &, const ZqKeyValueList &) "
            "Unknown command ClearSystemEvent");
}

TEST(ProductMainModuleTest, DefaultMainModuleNamesItselfAsScriptOrTest) {
  DefaultMainModule module;
  module.Setup(nullptr);
  EXPECT_EQ(module.GetModuleId(), DefaultMainModule::kModuleId);
  EXPECT_EQ(module.GetModuleName(), "DefaultMainModule");
  EXPECT_EQ(module.GetProductName(), "ZqEngine Default (probably script or test)");
  // Id 4 is the fifth entry in the list of product codes, which is NX.
  EXPECT_EQ(module.GetProductId(), 4u);
  EXPECT_EQ(module.GetProductIdString(), "NX");
  EXPECT_EQ(module.GetDatabaseLogger(), nullptr);
}

}  // namespace

}  // namespace product_main_module_test
