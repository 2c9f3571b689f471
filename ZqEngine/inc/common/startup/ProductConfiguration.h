#pragma once

#include <core/engine/ParseArguments.h>

#include <atomic>
#include <memory>
#include <mutex>

class ProductMainModule;
class ZqEngine;

// The start-up object of a product. The product's entry point creates one (of its own subclass)
// and its main module and calls Main, which runs the whole life of the process on the calling
// thread: signal handling, the engine, the shared and the product's modules, loading, the
// command line, the product's run loop, termination and the engine's destruction.
class ProductConfiguration {
 public:
  ProductConfiguration();
  // Releases the engine if it is still held; signals arriving afterwards are ignored.
  virtual ~ProductConfiguration();

  ProductConfiguration(const ProductConfiguration&) = delete;
  ProductConfiguration& operator=(const ProductConfiguration&) = delete;

  // The product registers its own modules.
  virtual void RegisterProductModules(ZqEngine& engine) = 0;
  // The product's main loop; returns when the process is to end.
  virtual void Run() = 0;
  // The termination hook; runs at most once.
  virtual void OnTerminate() = 0;
  // Receives SIGINT, SIGQUIT, SIGTERM, SIGABRT and SIGHUP, on the process's signal thread (an
  // ordinary thread, never in signal-handler context), one signal after the other. The default
  // logs "ProductConfiguration::HandleSignal() not overridden, ignoring signal %s".
  virtual void HandleSignal(int signal);

  // Runs the product with the main module (the engine's default main module when null) and
  // returns 0. Failures leave by their exception; the termination hook is then not called.
  // Defined in startup/, with the shared modules.
  int Main(int argc, const char** argv, std::unique_ptr<ProductMainModule> mainModule);

  // Constructs and registers the modules that every product registers, in their fixed order.
  // Defined in startup/, the one place of the engine that knows every module.
  void RegistrerSharedModules(ZqEngine& engine);

  // The handler installed for the five signals: hands the signal number to the signal thread.
  // Only writes to a pipe, so it is safe whatever the interrupted thread was doing.
  static void SystemSignal(int signal);

  // Runs the termination hook unless it ran before; true when it ran now.
  bool TerminateOnce();
  // Destroys the engine if it is still held. Safe from any thread; a second caller waits until
  // the destruction has finished.
  void ReleaseEngine();

 private:
  // Main's first and last steps: this configuration receives the five signals from now on, and
  // then no longer.
  void BeginReceivingSignals();
  void EndReceivingSignals();

  std::mutex mEngineMutex;
  std::unique_ptr<ZqEngine> mEngine;
  std::atomic<bool> mTerminated{false};
};
