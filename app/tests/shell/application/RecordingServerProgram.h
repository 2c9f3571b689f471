#pragma once

// The program's main module and product as a window test runs them: the module notes its
// engine, and the product runs the test's body on the main thread once the application started.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>

#include <core/engine/ZqEngine.h>

#include <zqf/signal/ZqScopedConnection.h>

#include "WindowAnimations.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <utility>

namespace recording_server_window {

// The program's main module, noting its engine.
class NotingMainModule : public RuvodezuCameraModule {
 public:
  using RuvodezuCameraModule::RuvodezuCameraModule;
  void OnModuleInstall(ZqEngine& installer) override {
    engine = &installer;
    RuvodezuCameraModule::OnModuleInstall(installer);
  }
  ZqEngine* engine = nullptr;
};

// The program's product whose run also runs the body on the main thread, inside the
// application's event loop once it has started; the body's end ends the run.
class CheckedProduct : public RuvodezuCameraProduct {
 public:
  CheckedProduct(const NotingMainModule& main, std::function<void()> body) : mMain(main), mBody(std::move(body)) {}

  void Run() override {
    ASSERT_NE(mMain.engine, nullptr);
    auto* ui = FindModule<CocoaApplicationUiModule>(*mMain.engine);
    ASSERT_NE(ui, nullptr);
    const ZqScopedConnection started = ZqScopedConnection::Create(ui->GetApplicationStartedSignal().connect([this] {
      QTimer::singleShot(0, [this] {
        mBody();
        HandleSignal(SIGTERM);
      });
    }));
    const ZqScopedConnection stopAnimations = window_animations::StopAllWhenTheApplicationEnds(*ui);
    RuvodezuCameraProduct::Run();
  }

 private:
  const NotingMainModule& mMain;
  std::function<void()> mBody;
};

}  // namespace recording_server_window
