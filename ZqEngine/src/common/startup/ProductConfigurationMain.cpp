// The life of a product's process. It lives above every engine family, since it registers the
// shared modules.
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <startup/ProductConfiguration.h>

#include <zqf/log/ZqLog.h>

int ProductConfiguration::Main(int argc, const char** argv, std::unique_ptr<ProductMainModule> mainModule) {
  BeginReceivingSignals();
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
  main.SetTerminateFunction([this] {
    TerminateOnce();
    ReleaseEngine();
  });
  ZqPrintMessage("Starting product %s (%s)", main.GetProductName().c_str(),
                 main.GetProductVersion().ToString(ZqVersion::Full).c_str());
  mEngine->LoadModules("");
  if (!ParseArguments(argc, argv)) {
    Run();
  }
  TerminateOnce();
  ReleaseEngine();
  // Signals from here on have no product to reach.
  EndReceivingSignals();
  return 0;
}
