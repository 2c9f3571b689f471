#include <core/product/ProductConfiguration.h>

#include <core/engine/ZqEngine.h>
#include <core/product/ProductMainModule.h>

#include "core/product/ZqSignalThread.h"

#include <zqf/log/ZqLog.h>

#include <csignal>
#include <cstring>

namespace {

// The running configuration. Set by Main; cleared when Main returns and when the object goes,
// under the lock that the signal thread holds while it calls the configuration.
std::mutex configurationLock;
ProductConfiguration* runningConfiguration = nullptr;

void DeliverSignal(int signal) {
  std::lock_guard<std::mutex> lock(configurationLock);
  if (runningConfiguration != nullptr) {
    runningConfiguration->HandleSignal(signal);
  }
}

void SetRunningConfiguration(ProductConfiguration* configuration) {
  std::lock_guard<std::mutex> lock(configurationLock);
  runningConfiguration = configuration;
}

void ForgetRunningConfiguration(const ProductConfiguration* configuration) {
  std::lock_guard<std::mutex> lock(configurationLock);
  if (runningConfiguration == configuration) {
    runningConfiguration = nullptr;
  }
}

void InstallSignalHandling() {
  ZqSignalThread::Start(DeliverSignal);
  struct sigaction action {};
  action.sa_handler = &ProductConfiguration::SystemSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

ProductConfiguration::ProductConfiguration() = default;

ProductConfiguration::~ProductConfiguration() {
  ForgetRunningConfiguration(this);
  ReleaseEngine();
}

void ProductConfiguration::HandleSignal(int signal) {
  ZqPrintWarning("ProductConfiguration::HandleSignal() not overridden, ignoring signal %s", ::strsignal(signal));
}

void ProductConfiguration::SystemSignal(int signal) { ZqSignalThread::Post(signal); }

int ProductConfiguration::Main(int argc, const char** argv, std::unique_ptr<ProductMainModule> mainModule) {
  SetRunningConfiguration(this);
  InstallSignalHandling();
  {
    auto engine = std::make_unique<ZqEngine>(std::move(mainModule), true);
    std::lock_guard<std::mutex> lock(mEngineMutex);
    // An engine held before is destroyed after the new one is stored.
    mEngine.swap(engine);
  }
  RegistrerSharedModules(*mEngine);
  RegisterProductModules(*mEngine);
  ProductMainModule& main = ZqEngine::GetMainModule();
  main.Setup(this);
  ZqPrintMessage("Starting product %s (%s)", main.GetProductName().c_str(),
                 main.GetProductVersion().ToString(ZqVersion::Full).c_str());
  mEngine->LoadModules("");
  if (!ParseArguments(argc, argv)) {
    Run();
  }
  TerminateOnce();
  ReleaseEngine();
  // Signals from here on have no product to reach.
  ForgetRunningConfiguration(this);
  return 0;
}

bool ProductConfiguration::TerminateOnce() {
  if (mTerminated.exchange(true)) {
    return false;
  }
  OnTerminate();
  return true;
}

void ProductConfiguration::ReleaseEngine() {
  std::lock_guard<std::mutex> lock(mEngineMutex);
  mEngine.reset();
}
