// Start-up of a product as a child process: this test program runs a test product when it is
// started with ZQ_PRODUCT_SCENARIO set (before any test), so each test starts it anew.
#include <core/engine/DefaultMainModule.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/task/TaskManager.h>
#include <modules/api/TlsModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/storage/StorageModule.h>
#include <startup/ProductConfiguration.h>

#include <zqf/log/ZqLog.h>
#include <zqf/version/ZqBuildInfo.h>

#include "ZqChildProcess.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace product_startup_test {

namespace {

// Ids of the test's own modules.
constexpr const char* kModuleA = "com.brellix.test.A";
constexpr const char* kModuleB = "com.brellix.test.B";
// No module names this one as a dependency, so it is registered but never loaded. Only its
// deletion appears in the log.
constexpr const char* kModuleC = "com.brellix.test.C";

// A variable that is unset and one that is empty give the same result, and both mean an ordinary
// test run.
std::string Scenario() {
  const char* scenario = std::getenv("ZQ_PRODUCT_SCENARIO");
  return scenario != nullptr ? scenario : "";
}

// Prints one line for each step of its life, which the parent process reads back from the child's
// error output. The dependencies given here decide what the engine loads before it.
class TestModule : public ZqEngineModule {
 public:
  TestModule(std::string id, std::list<std::string> dependencies)
      : mId(std::move(id)), mDependencies(std::move(dependencies)) {}
  // Printed even for a module that was registered but never installed, which shows that the engine
  // owns everything registered with it.
  ~TestModule() override { ZqPrintMessage("test: delete %s", mId.c_str()); }
  void OnModuleInstall(ZqEngine&) override { ZqPrintMessage("test: install %s", mId.c_str()); }
  void OnModuleRemove() override { ZqPrintMessage("test: remove %s", mId.c_str()); }
  std::string GetModuleId() override { return mId; }
  std::string GetModuleName() override { return mId; }
  std::list<std::string> GetModuleDependencies() override { return mDependencies; }
  void OnModulesLoaded() override { ZqPrintMessage("test: loaded %s", mId.c_str()); }
  void OnModulesWillBeUnLoaded() override { ZqPrintMessage("test: will-unload %s", mId.c_str()); }

 private:
  std::string mId;
  std::list<std::string> mDependencies;
};

class TestMainModule : public ProductMainModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.test.Main";

  ~TestMainModule() override { ZqPrintMessage("test: delete main"); }
  void OnModuleInstall(ZqEngine&) override { ZqPrintMessage("test: install main"); }
  void OnModuleRemove() override { ZqPrintMessage("test: remove main"); }
  std::string GetModuleId() override { return kModuleId; }
  std::string GetModuleName() override { return "Test main module"; }
  std::list<std::string> GetModuleDependencies() override {
    // The load order follows this list: first module A with all it needs, then the task manager,
    // then the TLS module.
    return {kModuleA, TaskManager::kModuleId, TlsModule::kModuleId};
  }
  void OnModulesLoaded() override { ZqPrintMessage("test: loaded main"); }
  void OnModulesWillBeUnLoaded() override { ZqPrintMessage("test: will-unload main"); }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    parameters.productName = "Startup test";
  }
};

// A product whose run loop ends when the stop file appears (or at once for "splash").
class TestProduct : public ProductConfiguration {
 public:
  void RegisterProductModules(ZqEngine& engine) override {
    // Module A is registered before module B, which it depends on. Registration order does not
    // matter here, since loading follows the dependencies.
    engine.RegisterModule(
        std::make_unique<TestModule>(kModuleA, std::list<std::string>{kModuleB, StorageModule::kModuleId}));
    engine.RegisterModule(std::make_unique<TestModule>(kModuleB, std::list<std::string>{}));
    engine.RegisterModule(std::make_unique<TestModule>(kModuleC, std::list<std::string>{}));
    // Replaces the shared module of that id.
    engine.RegisterModule(std::make_unique<TestModule>(TlsModule::kModuleId, std::list<std::string>{}));
  }

  // The scenarios that return or throw end the run by themselves. The others reach the loop at the
  // end and wait there. With the splash option this method is not called at all, so its line is
  // missing from that test's expected log.
  void Run() override {
    ZqPrintMessage("test: run");
    const std::string scenario = Scenario();
    if (scenario == "terminate-function") {
      // The second call replaces the first function. The one that remains runs only after the
      // engine has been destroyed.
      ZqEngine::SetTerminateFunction([] { ZqPrintMessage("test: first terminate function"); });
      ZqEngine::SetTerminateFunction([] { ZqPrintMessage("test: second terminate function"); });
      return;
    }
    if (scenario == "terminate-from-pool") {
      // There is no return here: the run goes on into the loop below and leaves it once
      // OnTerminate has set mStop.
      ZqEngine::GetMainModule().Terminate([] { ZqPrintMessage("test: terminate done"); });
    }
    if (scenario == "run-throws") {
      // Nothing in this class catches it. It leaves Main and turns into exit status 3 in the
      // initialiser of kRanProduct.
      throw std::runtime_error("run failed");
    }
    if (scenario == "log-storm") {
      LogStorm();
      return;
    }
    const char* stopFile = std::getenv("ZQ_PRODUCT_STOP_FILE");
    // Without a stop file in the environment only mStop ends the loop. The file's existence is
    // what counts, not its content.
    while (!mStop && (stopFile == nullptr || ::access(stopFile, F_OK) != 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Also called after a run that ended normally and after a splash start, so it must not rely on
  // the loop still waiting. The flag is atomic because the call may come from another thread than
  // the one in Run.
  void OnTerminate() override {
    ZqPrintMessage("test: terminate");
    mStop = true;
  }

 private:
  // SIGHUP delivered again and again to a thread that does nothing but log.
  static void LogStorm() {
    // A signal can interrupt the logger at any point, also in the middle of writing a line. A
    // handler that then waited for a lock held by the interrupted thread would never return, and
    // the join below would hang.
    std::atomic<bool> done{false};
    std::atomic<pthread_t> loggerThread{0};
    std::thread logger([&] {
      loggerThread = ::pthread_self();
      int line = 0;
      while (!done) {
        ZqPrintMessage("test: storm line %d", line++);
      }
    });
    // The id is 0 until the thread has stored its own. Sending a signal before that would pass an
    // id that names no thread.
    while (loggerThread.load() == 0) {
      std::this_thread::yield();
    }
    // 200 signals at least 200 microseconds apart keep this going for 40 ms or more, so that they
    // meet the logger at many different points.
    for (int i = 0; i < 200; ++i) {
      ::pthread_kill(loggerThread, SIGHUP);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The flag must be set before the join, or the logger would never stop. The signals must all
    // be sent before it too, as the thread id is not valid after a join.
    done = true;
    logger.join();
    ZqPrintMessage("test: storm over");
  }

  std::atomic<bool> mStop{false};
};

// Runs the scenario in the child and ends the process before any test runs.
const bool kRanProduct = [] {
  // This runs while the program's static objects are initialised, before main and so before
  // GoogleTest starts. In the parent the variable is unset and the result is false. In the child
  // the lambda never returns.
  const std::string scenario = Scenario();
  if (scenario.empty()) {
    return false;
  }
  std::vector<const char*> argv = {"product"};
  if (scenario == "splash" || scenario == "splash-default") {
    // The unknown option and the positional argument must not disturb the start: the splash tests
    // expect exit status 0 with them present.
    argv.insert(argv.end(), {"--splash-test", "--unknown-option", "positional"});
  }
  int status = 0;
  try {
    TestProduct product;
    // A null main module makes the product use its default one.
    status = product.Main(static_cast<int>(argv.size()), argv.data(),
                          scenario == "splash-default" ? nullptr : std::make_unique<TestMainModule>());
  } catch (const std::exception& error) {
    ZqPrintError("test: Main failed: %s", error.what());
    // A status of its own, so a test can tell an exception that left Main from a normal end with
    // 0.
    status = 3;
  }
  // The product went out of scope with the try block, so its teardown messages are already written
  // here. Exiting keeps the child from running the tests, which would start children again.
  std::exit(status);
}();

class ProductStartupTest : public ::testing::Test {
 protected:
  // This test program, running the scenario.
  std::unique_ptr<ZqChildProcess> Start(const std::string& scenario) {
    // The XDG folders point into the test's temporary folder, so the child works apart from the
    // user's own settings and from other tests.
    std::vector<std::string> environment = ZqChildProcess::XdgEnvironment(mFolder.Path());
    environment.insert(environment.begin(),
                       {"ZQ_PRODUCT_SCENARIO=" + scenario, "ZQ_PRODUCT_STOP_FILE=" + (mFolder / "stop").string()});
    // The link is resolved to the file of this test program. The child gets no arguments, since
    // the initialiser builds the product's own from the scenario. Its error output goes to a file
    // named after the scenario.
    return std::make_unique<ZqChildProcess>(std::filesystem::read_symlink("/proc/self/exe").string(),
                                            std::vector<std::string>{}, std::move(environment),
                                            mFolder / ("stderr-" + scenario));
  }
  void Stop() { ZqTestTempFolder::WriteFile(mFolder / "stop", ""); }

  // GoogleTest makes a new fixture for each test, so a stop file from an earlier test cannot end
  // the next child early.
  ZqTestTempFolder mFolder;
};

// The lines of the text without their time and level, keeping those that begin with a prefix.
std::vector<std::string> Lines(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The search for the colon starts at the UTC mark, so the colons within the time do not count.
    // What follows the first colon and space after the mark is the message, and its own colons are
    // kept. Lines without the mark are dropped.
    const size_t utc = line.find("-UTC ");
    const size_t start = utc == std::string::npos ? std::string::npos : line.find(": ", utc);
    if (start == std::string::npos) {
      continue;
    }
    line = line.substr(start + 2);
    for (const std::string& prefix : prefixes) {
      // Only a match at the very start counts. The break keeps a line from being added twice when
      // two prefixes fit.
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
        break;
      }
    }
  }
  return lines;
}

std::string Version() { return zqf::GetVersion().ToString(ZqVersion::Full); }

TEST_F(ProductStartupTest, SplashTestLoadsTheMainModulesClosureAndShutsDownInReverse) {
  // Holds in any process that gets as far as running tests, because a child with a scenario exits
  // before that.
  ASSERT_FALSE(kRanProduct);
  auto child = Start("splash");
  EXPECT_EQ(child->Wait(), std::optional<int>(0));
  const std::string a = kModuleA;
  const std::string b = kModuleB;
  const std::string c = kModuleC;
  const std::string main = TestMainModule::kModuleId;
  const std::string tls = TlsModule::kModuleId;
  const std::string tasks = TaskManager::kModuleId;
  const std::string storage = StorageModule::kModuleId;
  const std::string discovery = SourceDiscoveryModule::kModuleId;
  // Loading goes depth first: main needs A, A needs B and storage, storage needs discovery. That
  // gives B, discovery, storage, A, tasks, TLS, main. The loaded and will-unload calls follow this
  // same order, while removal runs backwards through it. Other modules are deleted right after
  // their removal, but main outlives them and goes after the shutdown event. Module C is only
  // deleted.
  const std::vector<std::string> expected = {
      "Starting product Startup test (" + Version() + ")",
      "test: install " + b,
      "ZqEngine::LoadModule: Loaded " + b,
      // The storage module's own dependency first.
      "ZqEngine::LoadModule: Loaded " + discovery,
      "ZqEngine::LoadModule: Loaded " + storage,
      "test: install " + a,
      "ZqEngine::LoadModule: Loaded " + a,
      "ZqEngine::LoadModule: Loaded " + tasks,
      "test: install " + tls,
      "ZqEngine::LoadModule: Loaded " + tls,
      "test: install main",
      "ZqEngine::LoadModule: Loaded " + main,
      "test: loaded " + b,
      "test: loaded " + a,
      "test: loaded " + tls,
      "test: loaded main",
      "SystemEvent: message System, SystemStarted: Started Startup test " + Version(),
      "test: terminate",
      "ZqEngine::~ZqEngine() destruction starting",
      "test: will-unload " + b,
      "test: will-unload " + a,
      "test: will-unload " + tls,
      "test: will-unload main",
      "ZqEngine::~ZqEngine() Removing " + main + " ",
      "test: remove main",
      "ZqEngine::~ZqEngine() Removing " + tls + " ",
      "test: remove " + tls,
      "test: delete " + tls,
      "ZqEngine::~ZqEngine() Removing " + tasks + " ",
      "ZqEngine::~ZqEngine() Removing " + a + " ",
      "test: remove " + a,
      "test: delete " + a,
      "ZqEngine::~ZqEngine() Removing " + storage + " ",
      "ZqEngine::~ZqEngine() Removing " + discovery + " ",
      "ZqEngine::~ZqEngine() Removing " + b + " ",
      "test: remove " + b,
      "test: delete " + b,
      "test: delete " + c,
      "SystemEvent: message System, SystemShutdown: Stopped Startup test " + Version(),
      "test: delete main",
      "ZqEngine::~ZqEngine() finished",
  };
  // Only the system's messages: warnings about the machine (its free disk space) are not the start-up's.
  EXPECT_EQ(Lines(child->Errors(), {"test:", "ZqEngine::", "SystemEvent: message", "Starting product"}), expected)
      << child->Errors();
}

TEST_F(ProductStartupTest, WithoutMainModuleTheDefaultOneRunsTheProduct) {
  auto child = Start("splash-default");
  EXPECT_EQ(child->Wait(), std::optional<int>(0));
  // Modules A, B and C are registered here as well, but the default main module asks for none of
  // them, so it is the only one loaded.
  EXPECT_EQ(
      Lines(child->Errors(), {"Starting product", "ZqEngine::LoadModule", "SystemEvent", "test: terminate"}),
      (std::vector<std::string>{
          "Starting product ZqEngine Default (probably script or test) (" + Version() + ")",
          std::string("ZqEngine::LoadModule: Loaded ") + DefaultMainModule::kModuleId,
          "SystemEvent: message System, SystemStarted: Started ZqEngine Default (probably script or test) " + Version(),
          "test: terminate",
          "SystemEvent: message System, SystemShutdown: Stopped ZqEngine Default (probably script or test) " +
              Version()}))
      << child->Errors();
}

TEST_F(ProductStartupTest, DefaultSignalHookWarnsOnceAndTheProductCarriesOn) {
  auto child = Start("run");
  // The signal must wait until the product is running. Sent before its handling is in place,
  // SIGHUP would end the process, as is its default action.
  ASSERT_TRUE(child->WaitForError("test: run")) << child->Errors();
  child->Signal(SIGHUP);
  ASSERT_TRUE(child->WaitForError("ProductConfiguration::HandleSignal() not overridden, ignoring signal Hangup"))
      << child->Errors();
  // SIGPIPE would also end a process by default. The child must live on, and the count below shows
  // that no second warning appears.
  child->Signal(SIGPIPE);
  // An empty result means that the child had not ended within the 100 ms.
  EXPECT_FALSE(child->Wait(std::chrono::milliseconds(100))) << "still running";
  Stop();
  EXPECT_EQ(child->Wait(), std::optional<int>(0));
  const std::string errors = child->Errors();
  EXPECT_EQ(Occurrences(errors, "ignoring signal"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "test: terminate"), 1u);
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
}

TEST_F(ProductStartupTest, SignalsWhileAnotherThreadLogsCannotDeadlock) {
  auto child = Start("log-storm");
  ASSERT_EQ(child->Wait(), std::optional<int>(0)) << "the product hung or died";
  const std::string errors = child->Errors();
  // Signals of one kind that are still pending merge into one, so the number of warnings cannot be
  // tied to the 200 sent.
  EXPECT_GE(Occurrences(errors, "ignoring signal Hangup"), 1u);
  EXPECT_EQ(Occurrences(errors, "test: storm over"), 1u);
}

TEST_F(ProductStartupTest, TerminateFunctionRunsLastAndOnlyTheLatestOne) {
  auto child = Start("terminate-function");
  ASSERT_EQ(child->Wait(), std::optional<int>(0));
  const std::string errors = child->Errors();
  EXPECT_EQ(Occurrences(errors, "first terminate function"), 0u) << errors;
  // Filtering for just these two messages leaves their order as the thing compared: the function
  // runs after the engine has finished.
  const std::vector<std::string> tail = Lines(errors, {"ZqEngine::~ZqEngine() finished", "test: second"});
  EXPECT_EQ(tail, (std::vector<std::string>{"ZqEngine::~ZqEngine() finished", "test: second terminate function"}));
}

TEST_F(ProductStartupTest, MainModuleCanEndTheProductFromThePool) {
  // Stop is never called here, so the child can only end through the main module's Terminate.
  auto child = Start("terminate-from-pool");
  ASSERT_EQ(child->Wait(), std::optional<int>(0));
  const std::string errors = child->Errors();
  // The line break belongs to the pattern: without it "test: terminate done" would match too and
  // the count would be 2.
  EXPECT_EQ(Occurrences(errors, "test: terminate\n"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
  EXPECT_EQ(Occurrences(errors, "test: terminate done"), 1u);
}

TEST_F(ProductStartupTest, FailingRunSkipsTheTerminationHookButStillTearsDown) {
  auto child = Start("run-throws");
  ASSERT_EQ(child->Wait(), std::optional<int>(3));
  const std::string errors = child->Errors();
  EXPECT_EQ(Occurrences(errors, "test: Main failed: run failed"), 1u) << errors;
  // The exception passes by OnTerminate, yet the shutdown event is still logged once. Cleanup that
  // must happen after a failed run therefore cannot rest on that hook.
  EXPECT_EQ(Occurrences(errors, "test: terminate"), 0u);
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
}

}  // namespace

}  // namespace product_startup_test
