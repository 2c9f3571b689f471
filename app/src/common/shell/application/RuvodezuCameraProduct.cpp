#include <shell/application/RuvodezuCameraProduct.h>

#include <shell/application/ZQLCocoaApplication.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/ZQLHeadlessApplication.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/engine/ZqEngine.h>

#include <zqf/debug/ZqCrashReportWriter.h>
#include <zqf/log/ZqLog.h>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

// An exception that nothing caught is logged before the program aborts.
[[noreturn]] void LogUncaughtException() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      ZqPrintError("Uncaught exception %s caught before abort: %s", typeid(error).name(), error.what());
    } catch (...) {
      ZqPrintError("Uncaught exception of unknown type caught before abort");
    }
  } else {
    ZqPrintError("Terminating without exception");
  }
  std::abort();
}

// Whether `context` is of the camera view's version at least and can be made current.
bool UsableForTheCameraView(QOpenGLContext& context, const QSurfaceFormat& surfaceFormat) {
  QOffscreenSurface surface;
  surface.setFormat(surfaceFormat);
  surface.create();
  if (!surface.isValid() || context.format().version() < ZQLCocoaOpenGlView::pixelFormat().version()) return false;
  const bool current = context.makeCurrent(&surface);
  if (current) context.doneCurrent();
  return current;
}

// Whether the display gives the OpenGL context the camera view draws with. Without it the
// toolkit's window flush crashes, so the program runs without a window instead. The toolkit's
// shared context, made with the application, answers when it is of that version: a context of
// the view's own costs a tenth of a second of the start-up with a software renderer.
bool OpenGlContextAvailable() {
  if (QOpenGLContext* shared = QOpenGLContext::globalShareContext();
      shared != nullptr && shared->isValid() && UsableForTheCameraView(*shared, shared->format())) {
    return true;
  }
  QOpenGLContext context;
  context.setFormat(ZQLCocoaOpenGlView::pixelFormat());
  return context.create() && UsableForTheCameraView(context, ZQLCocoaOpenGlView::pixelFormat());
}

bool NonEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void RuvodezuCameraProduct::RegisterProductModules(ZqEngine& engine) {
  mEngine = &engine;
  engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
}

bool RuvodezuCameraProduct::HasDisplay() {
  return NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY") || NonEmpty("QT_QPA_PLATFORM");
}

void RuvodezuCameraProduct::Run() {
  ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
  std::set_terminate(LogUncaughtException);
  // The engine's signal handling took SIGABRT: an abort leaves a crash report as the other
  // fatal signals do.
  ZqCrashReportWriter::Reinstall();
  if (HasDisplay()) {
    RunWithWindow();
  } else {
    RunWithoutWindow();
  }
}

void RuvodezuCameraProduct::RunWithoutWindow() {
  ZQLHeadlessApplication application(mEngine, [this] { ReleaseEngine(); });
  if (!SetQuit([&application] { application.quit(); })) {
    return;
  }
  application.run();
  SetQuit({});
}

void RuvodezuCameraProduct::RunWithWindow() {
  // The command line is not handed on to the toolkit.
  static int argc = 1;
  static char name[] = "Velmark-Ruvodezu-Camera";
  static char* argv[] = {name, nullptr};
  // The web windows' engine, loaded later, draws in contexts shared with the application's.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  {
    ZQLCocoaApplication application(argc, argv, mEngine, [this] { ReleaseEngine(); });
    if (OpenGlContextAvailable()) {
      application.openFilesWhenLaunched(std::move(mFilesToOpen));
      application.listenForHandedFiles(ZQLFileHandover::DefaultServerName());
      if (!SetQuit([&application] { application.quitNow(); })) {
        return;
      }
      application.run();
      SetQuit({});
      return;
    }
  }
  ZqPrintError("%s", kNoOpenGl);
  RunWithoutWindow();
}

bool RuvodezuCameraProduct::SetQuit(std::function<void()> quit) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mStopRequested && quit) {
    return false;
  }
  mQuit = std::move(quit);
  return true;
}

void RuvodezuCameraProduct::HandleSignal(int signal) {
  if (signal != SIGINT && signal != SIGTERM) {
    ProductConfiguration::HandleSignal(signal);
    return;
  }
  ZqPrintMessage("Stopping on signal %s", ::strsignal(signal));
  std::lock_guard<std::mutex> lock(mLock);
  mStopRequested = true;
  if (mQuit) {
    mQuit();
  }
}
