/*
 * Keeps the thread that calls Run asleep until a stop is requested by SIGINT, SIGTERM or
 * OnTerminate, which all end in Stop. Run and Stop share mStopRequested under mLock; it is never
 * set back, so a Run begun after a stop returns at once.
 */
#include "CameraProductConfiguration.h"

#include "LogUiModule.h"

#include <core/engine/ZqEngine.h>

#include <zqf/log/ZqLog.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

// An exception that nothing caught is logged before the program aborts.
[[noreturn]] void LogUncaughtException() {
  // Terminate can also come with no exception in flight, for example when a joinable std::thread
  // is destroyed; the pointer is then null.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      ZqPrintError("Uncaught exception %s: %s", typeid(error).name(), error.what());
    } catch (...) {
      ZqPrintError("Uncaught exception of unknown type");
    }
  } else {
    ZqPrintError("Terminating without exception");
  }
  std::abort();
}

}  // namespace

void CameraProductConfiguration::RegisterProductModules(ZqEngine& engine) {
  engine.RegisterModule(std::make_unique<LogUiModule>());
}

void CameraProductConfiguration::Run() {
  std::set_terminate(LogUncaughtException);
  std::unique_lock<std::mutex> lock(mLock);
  // The flag is tested before sleeping and after each wake-up, so a spurious wake-up does not end
  // Run.
  mStopped.wait(lock, [this] { return mStopRequested; });
}

void CameraProductConfiguration::OnTerminate() { Stop(); }

void CameraProductConfiguration::HandleSignal(int signal) {
  if (signal != SIGINT && signal != SIGTERM) {
    ProductConfiguration::HandleSignal(signal);
    return;
  }
  ZqPrintMessage("Stopping on signal %s", ::strsignal(signal));
  Stop();
}

void CameraProductConfiguration::Stop() {
  std::lock_guard<std::mutex> lock(mLock);
  mStopRequested = true;
  mStopped.notify_all();
}
