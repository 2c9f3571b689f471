// The members of ZqEngine that take and give product main modules. They live with the product
// family: the engine itself knows its main module only as a ZqEngineMainModule.
#include <core/engine/ZqEngine.h>

#include <core/product/DefaultMainModule.h>
#include <core/product/ProductMainModule.h>

#include <zqf/log/ZqLog.h>

#include <exception>

ZqEngine::ZqEngine(std::unique_ptr<ProductMainModule> mainModule, bool verbose) : mVerbose(verbose) {
  if (!mainModule) {
    mainModule = std::make_unique<DefaultMainModule>();
    mainModule->Setup(nullptr);
  }
  AdoptMainModule(std::move(mainModule));
}

ProductMainModule& ZqEngine::GetMainModule() {
  ZqEngine* engine = Instance();
  if (engine == nullptr || !engine->mMainModule) {
    ZqPrintError("%s: No ZqEngine instance", "static ProductMainModule &ZqEngine::GetMainModule()");
    std::terminate();
  }
  // Every main module came through the constructor above.
  return static_cast<ProductMainModule&>(*engine->mMainModule);
}
