/*
 * Holds a product's engine and brings process signals to the configuration that is running. A
 * signal goes from SystemSignal through the pipe of ZqSignalThread to DeliverSignal, which calls
 * HandleSignal on an ordinary thread.
 */
#include <startup/ProductConfiguration.h>

#include <core/engine/ZqEngine.h>

#include "startup/ZqSignalThread.h"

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

// Compares first, so that destroying one configuration does not unregister another that has since
// taken its place.
void ForgetRunningConfiguration(const ProductConfiguration* configuration) {
  std::lock_guard<std::mutex> lock(configurationLock);
  if (runningConfiguration == configuration) {
    runningConfiguration = nullptr;
  }
}

void InstallSignalHandling() {
  // The thread and its pipe come before the handlers, since a signal posted without a pipe is
  // dropped.
  ZqSignalThread::Start(DeliverSignal);
  struct sigaction action {};
  action.sa_handler = &ProductConfiguration::SystemSignal;
  sigemptyset(&action.sa_mask);
  // Lets restartable system calls resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
  // Writing to a closed connection then fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

ProductConfiguration::ProductConfiguration() = default;

ProductConfiguration::~ProductConfiguration() {
  // Waits for a delivery in progress, as DeliverSignal holds the same lock during its call.
  ForgetRunningConfiguration(this);
  ReleaseEngine();
}

void ProductConfiguration::HandleSignal(int signal) {
  ZqPrintWarning("ProductConfiguration::HandleSignal() not overridden, ignoring signal %s", ::strsignal(signal));
}

void ProductConfiguration::SystemSignal(int signal) { ZqSignalThread::Post(signal); }

void ProductConfiguration::BeginReceivingSignals() {
  SetRunningConfiguration(this);
  InstallSignalHandling();
}

void ProductConfiguration::EndReceivingSignals() { ForgetRunningConfiguration(this); }

bool ProductConfiguration::TerminateOnce() {
  // The atomic exchange lets one caller through even when two threads arrive together; the other
  // returns false at once, without waiting for OnTerminate.
  if (mTerminated.exchange(true)) {
    return false;
  }
  OnTerminate();
  return true;
}

void ProductConfiguration::ReleaseEngine() {
  std::lock_guard<std::mutex> lock(mEngineMutex);
  // Resetting an empty pointer does nothing, so repeated calls are harmless.
  mEngine.reset();
}
