#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/StreamsLifetimeManager.h>

#include <zqf/log/ZqLog.h>
#include <zqf/version/ZqBuildInfo.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_engine_test {

namespace {

// What the modules and the log saw, in order.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }
  // Entries that begin with one of the prefixes.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) {
    std::vector<std::string> selected;
    for (const std::string& entry : Entries()) {
      for (const std::string& prefix : prefixes) {
        if (entry.rfind(prefix, 0) == 0) {
          selected.push_back(entry);
          break;
        }
      }
    }
    return selected;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mEntries;
};

// Roles of the test's modules.
constexpr const char* kRole = "com.brellix.test.Role";
constexpr const char* kOtherRole = "com.brellix.test.Other";
constexpr const char* kThirdRole = "com.brellix.test.Third";
constexpr const char* kUnclaimedRole = "com.brellix.test.Nobody";

struct ModuleDescription {
  std::string id;
  std::list<std::string> dependencies;
  std::list<std::string> roles;
};

class RecordingModule : public ZqEngineModule {
 public:
  RecordingModule(Journal& journal, ModuleDescription description)
      : mJournal(journal), mDescription(std::move(description)) {}
  ~RecordingModule() override { mJournal.Add("delete " + mDescription.id); }

  void OnModuleInstall(ZqEngine& engine) override {
    mJournal.Add("install " + mDescription.id);
    if (onInstall) {
      onInstall(engine);
    }
  }
  void OnModuleRemove() override { mJournal.Add("remove " + mDescription.id); }
  std::string GetModuleId() override { return mDescription.id; }
  std::string GetModuleName() override { return mDescription.id; }
  std::list<std::string> GetModuleDependencies() override { return mDescription.dependencies; }
  std::list<std::string> GetModuleRoles() override { return mDescription.roles; }
  void OnModulesLoaded() override { mJournal.Add("loaded " + mDescription.id); }
  void OnModulesWillBeUnLoaded() override { mJournal.Add("will-unload " + mDescription.id); }

  std::function<void(ZqEngine&)> onInstall;

 private:
  Journal& mJournal;
  ModuleDescription mDescription;
};

class RecordingMainModule : public ProductMainModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.M";

  RecordingMainModule(Journal& journal, std::list<std::string> dependencies)
      : mJournal(journal), mDependencies(std::move(dependencies)) {}
  ~RecordingMainModule() override { mJournal.Add("delete M"); }

  void OnModuleInstall(ZqEngine&) override { mJournal.Add("install M"); }
  void OnModuleRemove() override { mJournal.Add("remove M"); }
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "M"; }
  std::list<std::string> GetModuleDependencies() override { return mDependencies; }
  void OnModulesLoaded() override { mJournal.Add("loaded M"); }
  void OnModulesWillBeUnLoaded() override { mJournal.Add("will-unload M"); }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override { parameters.productName = "Test"; }

 private:
  Journal& mJournal;
  std::list<std::string> mDependencies;
};

class ZqEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCustomLogger([this](ZqPrintLevel, const std::string& line) {
      // Without the time and level in front: "<time>-UTC : text", "<time>-UTC - ERROR: text".
      const size_t utc = line.find("-UTC ");
      const size_t text = utc == std::string::npos ? std::string::npos : line.find(": ", utc);
      mJournal.Add("log " + (text == std::string::npos ? line : line.substr(text + 2)));
    });
  }
  void TearDown() override {
    mEngine.reset();
    SetCustomLogger({});
  }

  void MakeEngine(std::list<std::string> mainDependencies, bool verbose = true) {
    auto main = std::make_unique<RecordingMainModule>(mJournal, std::move(mainDependencies));
    main->Setup(nullptr);
    mEngine = std::make_unique<ZqEngine>(std::move(main), verbose);
  }
  RecordingModule* Register(ModuleDescription description) {
    auto module = std::make_unique<RecordingModule>(mJournal, std::move(description));
    RecordingModule* raw = module.get();
    mEngine->RegisterModule(std::move(module));
    return raw;
  }
  // The log lines that contain text.
  size_t LogCount(const std::string& text) {
    size_t count = 0;
    for (const std::string& entry : mJournal.Entries()) {
      count += entry.rfind("log ", 0) == 0 && entry.find(text) != std::string::npos;
    }
    return count;
  }

  Journal mJournal;
  std::unique_ptr<ZqEngine> mEngine;
};

std::string Version() { return zqf::GetVersion().ToString(ZqVersion::Full); }

TEST_F(ZqEngineTest, LoadsTheMainModulesClosureAndTearsItDownInReverse) {
  MakeEngine({"A", "B"});
  Register({"A", {"C"}, {}});
  Register({"B", {}, {}});
  Register({"C", {}, {}});
  Register({"D", {}, {}});  // nobody depends on it
  mEngine->LoadModules("");
  EXPECT_EQ(mJournal.Only({"install", "loaded", "log SIMD", "log SystemEvent"}),
            (std::vector<std::string>{"install C", "install A", "install B", "install M", "loaded C", "loaded A",
                                      "loaded B", "loaded M", mJournal.Only({"log SIMD"}).at(0),
                                      "log SystemEvent: message System, SystemStarted: Started Test " + Version()}));
  EXPECT_EQ(
      mJournal.Only({"log ZqEngine::LoadModule"}),
      (std::vector<std::string>{"log ZqEngine::LoadModule: Loaded C", "log ZqEngine::LoadModule: Loaded A",
                                "log ZqEngine::LoadModule: Loaded B",
                                std::string("log ZqEngine::LoadModule: Loaded ") + RecordingMainModule::kModuleId}));
  EXPECT_TRUE(mEngine->IsModuleRegistered("D"));
  EXPECT_FALSE(mEngine->IsModuleLoaded("D"));
  EXPECT_EQ(mEngine->GetModule("D"), nullptr);
  EXPECT_NE(mEngine->GetModule("A"), nullptr);

  mEngine.reset();
  EXPECT_EQ(mJournal.Only({"will-unload", "remove", "delete", "log ZqEngine::~",
                           "log SystemEvent: message System, SystemShutdown"}),
            (std::vector<std::string>{
                "log ZqEngine::~ZqEngine() destruction starting",
                "will-unload C",
                "will-unload A",
                "will-unload B",
                "will-unload M",
                std::string("log ZqEngine::~ZqEngine() Removing ") + RecordingMainModule::kModuleId + " ",
                "remove M",
                "log ZqEngine::~ZqEngine() Removing B ",
                "remove B",
                "delete B",
                "log ZqEngine::~ZqEngine() Removing A ",
                "remove A",
                "delete A",
                "log ZqEngine::~ZqEngine() Removing C ",
                "remove C",
                "delete C",
                "delete D",
                "log SystemEvent: message System, SystemShutdown: Stopped Test " + Version(),
                "delete M",
                "log ZqEngine::~ZqEngine() finished"}));
}

TEST_F(ZqEngineTest, MainModuleWithoutDependenciesLoadsAlone) {
  MakeEngine({});
  Register({"A", {}, {}});
  EXPECT_NE(mEngine->GetModule(RecordingMainModule::kModuleId), nullptr) << "found from construction on";
  EXPECT_TRUE(mEngine->IsModuleLoaded(RecordingMainModule::kModuleId));
  mEngine->LoadModules("");
  EXPECT_EQ(mJournal.Only({"install", "loaded", "log SIMD"}),
            (std::vector<std::string>{"install M", "loaded M", mJournal.Only({"log SIMD"}).at(0)}));
  EXPECT_EQ(mEngine->GetModule("A"), nullptr);
}

TEST_F(ZqEngineTest, DependencyOnTheMainModuleCountsAsLoaded) {
  MakeEngine({"A"});
  Register({"A", {RecordingMainModule::kModuleId}, {}});
  mEngine->LoadModules("");
  EXPECT_EQ(mJournal.Only({"install"}), (std::vector<std::string>{"install A", "install M"}));
}

TEST_F(ZqEngineTest, RefusesDependencyCycles) {
  struct Case {
    std::vector<ModuleDescription> modules;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"A", {"B"}, {}}, {"B", {"C"}, {}}, {"C", {"A"}, {}}},
       "ZqEngine::LoadModule() dependency cycle: 'A' -> 'B' -> 'C' -> 'A'"},
      {{{"A", {"A"}, {}}}, "ZqEngine::LoadModule() dependency cycle: 'A' -> 'A'"},
  };
  for (const Case& c : cases) {
    MakeEngine({});
    for (const ModuleDescription& description : c.modules) {
      Register(description);
    }
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { mEngine->LoadModule("A"); }), c.expected);
    EXPECT_TRUE(mJournal.Only({"install"}).empty());
    mEngine.reset();
  }
}

TEST_F(ZqEngineTest, RefusesUnknownAndTwiceLoadedModules) {
  MakeEngine({});
  Register({"A", {"missing"}, {}});
  Register({"B", {}, {}});
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { mEngine->LoadModule("nothing"); }),
            "ZqEngine::LoadModule() unknown module id 'nothing'");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { mEngine->LoadModule("A"); }),
            "ZqEngine::LoadModule() unknown module id 'missing'");
  mEngine->LoadModule("B");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { mEngine->LoadModule("B"); }),
            "ZqEngine::LoadModule() module 'B' already loaded");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { mEngine->UnloadModule("A"); }),
            "ZqEngine::UnloadModule() module 'A' not loaded");
}

TEST_F(ZqEngineTest, RefusesRegistrationOnceLoadingStartedEvenAfterAFailure) {
  MakeEngine({});
  EXPECT_THROW(mEngine->LoadModule("unknown"), std::invalid_argument);
  std::unique_ptr<ZqEngineModule> late = std::make_unique<RecordingModule>(mJournal, ModuleDescription{"late", {}, {}});
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mEngine->RegisterModule(std::move(late)); }),
            "ZqEngine::RegisterModule: Cannot register modules when loading has started.");
  ASSERT_NE(late, nullptr) << "the caller keeps a refused module";
  EXPECT_FALSE(mEngine->IsModuleRegistered("late"));
}

TEST_F(ZqEngineTest, SecondClaimOfARoleFailsAndTheFirstKeepsIt) {
  MakeEngine({});
  RecordingModule* first = Register({"A", {}, {kRole, kOtherRole}});
  Register({"B", {}, {kThirdRole, kRole}});
  mEngine->LoadModule("A");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mEngine->LoadModule("B"); }),
            std::string("void ZqEngine::LoadModule(std::string) There is already registrered a module with role '") +
                kRole + "'");
  EXPECT_EQ(mEngine->GetModuleFillingRole(kRole), first);
  EXPECT_EQ(mEngine->GetModuleFillingRole(kUnclaimedRole), nullptr);
  EXPECT_FALSE(mEngine->IsModuleLoaded("B"));
  EXPECT_EQ(mJournal.Only({"install"}), (std::vector<std::string>{"install A"}));
}

TEST_F(ZqEngineTest, LastRegistrationOfAnIdWins) {
  MakeEngine({"A"});
  Register({"A", {}, {}});
  EXPECT_EQ(mJournal.Only({"delete"}), std::vector<std::string>{});
  RecordingModule* second = Register({"A", {"B"}, {}});
  Register({"B", {}, {}});
  EXPECT_EQ(mJournal.Only({"delete"}), (std::vector<std::string>{"delete A"})) << "the replaced module goes";
  mEngine->LoadModules("");
  EXPECT_EQ(mEngine->GetModule("A"), second);
  EXPECT_EQ(mJournal.Only({"install"}), (std::vector<std::string>{"install B", "install A", "install M"}));
}

TEST_F(ZqEngineTest, OwnRolesAreNotFoundDuringTheInstallHook) {
  MakeEngine({});
  RecordingModule* module = Register({"A", {}, {kRole}});
  ZqEngineModule* byRole = module;
  ZqEngineModule* byId = module;
  module->onInstall = [&](ZqEngine& engine) {
    byRole = engine.GetModuleFillingRole(kRole);
    byId = engine.GetModule("A");
  };
  mEngine->LoadModule("A");
  EXPECT_EQ(byRole, nullptr);
  EXPECT_EQ(byId, nullptr);
  EXPECT_EQ(LogCount(std::string("ZqEngineModule *ZqEngine::GetModuleFillingRole(std::string) Requested module role "
                                 "was registered but not loaded: ") +
                     kRole),
            1u);
  EXPECT_EQ(mEngine->GetModuleFillingRole(kRole), module);
}

TEST_F(ZqEngineTest, ModuleWhoseInstallFailedIsDeletedWithoutRemoval) {
  MakeEngine({"A"});
  RecordingModule* module = Register({"A", {}, {kRole}});
  module->onInstall = [](ZqEngine&) { throw std::runtime_error("broken"); };
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mEngine->LoadModules(""); }), "broken");
  EXPECT_FALSE(mEngine->IsModuleLoaded("A"));
  mEngine.reset();
  EXPECT_EQ(mJournal.Only({"remove", "delete"}), (std::vector<std::string>{"delete A", "delete M"}));
}

TEST_F(ZqEngineTest, QuietEngineLogsNeitherProgressNorEvents) {
  MakeEngine({"A"}, false);
  Register({"A", {}, {}});
  mEngine->LoadModules("");
  mEngine.reset();
  EXPECT_EQ(LogCount("ZqEngine::"), 0u);
  EXPECT_EQ(LogCount("SystemEvent"), 0u);
  EXPECT_EQ(mJournal.Only({"delete"}), (std::vector<std::string>{"delete A", "delete M"}));
}

TEST_F(ZqEngineTest, FindsTheStreamsLifetimeManagerByRole) {
  class Storage : public RecordingModule, public StreamsLifetimeManager {
   public:
    using RecordingModule::RecordingModule;
    void StreamsOpened(const std::string&, std::shared_ptr<MultiplexedInputStreams>) override {}
  };
  EXPECT_EQ(ZqEngine::GetStreamsLifetimeManager(), nullptr);
  EXPECT_EQ(LogCount("static StreamsLifetimeManager *ZqEngine::GetStreamsLifetimeManager(): No ZqEngine instance"), 1u);
  MakeEngine({"S"});
  auto storage = std::make_unique<Storage>(mJournal, ModuleDescription{"S", {}, {StreamsLifetimeManager::kRoleId}});
  Storage* raw = storage.get();
  mEngine->RegisterModule(std::move(storage));
  EXPECT_EQ(ZqEngine::GetStreamsLifetimeManager(), nullptr) << "not loaded yet";
  mEngine->LoadModules("");
  EXPECT_EQ(ZqEngine::GetStreamsLifetimeManager(), raw);
}

// A module type that FindModule and FindRole look for.
class StorageLikeModule : public RecordingModule, public StreamsLifetimeManager {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.StorageLike";
  using RecordingModule::RecordingModule;
  void StreamsOpened(const std::string&, std::shared_ptr<MultiplexedInputStreams>) override {}
};

TEST_F(ZqEngineTest, FindsModulesAndRolesOnlyAsTheirOwnTypes) {
  MakeEngine({});
  // Under the id and the role the lookups ask for, but neither a StorageLikeModule nor a
  // StreamsLifetimeManager.
  RecordingModule* other = Register({StorageLikeModule::kModuleId, {}, {StreamsLifetimeManager::kRoleId}});
  mEngine->LoadModule(StorageLikeModule::kModuleId);
  EXPECT_EQ(mEngine->GetModule(StorageLikeModule::kModuleId), other);
  EXPECT_EQ(FindModule<StorageLikeModule>(*mEngine), nullptr);
  EXPECT_EQ(FindRole<StreamsLifetimeManager>(*mEngine), nullptr);
  EXPECT_EQ(FindModule<RecordingMainModule>(*mEngine), &ZqEngine::GetMainModule());
}

TEST_F(ZqEngineTest, MakesTheDefaultMainModuleWhenGivenNone) {
  mEngine = std::make_unique<ZqEngine>(nullptr, false);
  ProductMainModule& main = ZqEngine::GetMainModule();
  EXPECT_EQ(main.GetModuleId(), DefaultMainModule::kModuleId);
  EXPECT_EQ(main.GetModuleName(), "DefaultMainModule");
  EXPECT_EQ(main.GetProductName(), "ZqEngine Default (probably script or test)");
  EXPECT_EQ(main.GetProductIdString(), "NX");
  EXPECT_EQ(main.GetDatabaseLogger(), nullptr);
  EXPECT_EQ(FindRole<ProductMainModule>(*mEngine), nullptr) << "before loading";
  mEngine->LoadModules("");
  EXPECT_EQ(FindRole<ProductMainModule>(*mEngine), &main);
}

TEST_F(ZqEngineTest, TerminateFunctionNeedsAnEngine) {
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqEngine::SetTerminateFunction([] {}); }),
            "static void ZqEngine::SetTerminateFunction(std::function<void ()>) no engine instance.");
}

using ZqEngineDeathTest = ZqEngineTest;

TEST_F(ZqEngineDeathTest, SecondEngineStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MakeEngine({});
  EXPECT_DEATH(ZqEngine(nullptr, false), "engineInstance == nullptr");
}

TEST_F(ZqEngineDeathTest, MainModuleWithoutEngineStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ZqEngine::GetMainModule(),
               "static ProductMainModule &ZqEngine::GetMainModule\\(\\): No ZqEngine instance");
}

}  // namespace

}  // namespace zq_engine_test
