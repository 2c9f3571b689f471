#pragma once

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLMainRunLoop.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// The application object of the program when there is no display: the same launch, session and
// termination as with a window, without one; the source browser's controller connects to the
// first live array as it does in the window. Messages to the user, alerts and open panels go to
// the log; there is no product controller and no file is handed over.
//
// Threads: run on the main thread; quit from any thread (the signal thread).
class ZQLSourceBrowserViewController;

class ZQLHeadlessApplication : public ZQLApplicationHost {
 public:
  static constexpr const char* kNoWindow = "No display: the program runs without a window";

  // deleteEngine deletes the process's engine (its owner's), at the end of run.
  ZQLHeadlessApplication(ZqEngine* engine, std::function<void()> deleteEngine);

  // Logs kNoWindow, launches (the session starts, the application-started signal fires), runs
  // the main queue until quit, then terminates (the application-ended signal, the session's end,
  // the engine's deletion). Returns 0.
  int run();
  void quit();

  void finishLaunching();
  void killDownApplication();

  void setZqEngine(ZqEngine* engine) override { mEngine = engine; }
  std::shared_ptr<ZQLProductController> productController() override { return nullptr; }
  void setFileOpenHandler(FileOpenHandler* handler) override { mFileOpenHandler = handler; }
  void showMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                   const std::string& defaultButton, const std::string& secondButton,
                   const std::string& thirdButton) override;
  void showOpenPanel(const std::string& title, const std::string& startDirectory, const std::string& extension,
                     bool canChooseDirectories, bool canChooseFiles) override;
  void showAlertSheet(const std::string& message, const std::string& informativeText,
                      const std::string& button) override;
  void blockUiUntilOtherProcessesAreQuit() override {}
  void setMainWindowTitle(const std::string&) override {}
  void clearMainWindowTitle() override {}

  FileOpenHandler* fileOpenHandler() const { return mFileOpenHandler; }

 private:
  ZqEngine* mEngine;
  std::function<void()> mDeleteEngine;
  std::atomic<FileOpenHandler*> mFileOpenHandler{nullptr};
  std::shared_ptr<ZQLSourceBrowserViewController> mSourceBrowser;
  ZQLMainRunLoop mLoop;
};
