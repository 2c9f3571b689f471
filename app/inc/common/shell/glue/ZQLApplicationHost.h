#pragma once

#include <memory>
#include <string>

class FileOpenHandler;
class MessageReturnHandler;
class ZQLProductController;
class ZqEngine;

// The application object as the code without a toolkit sees it: the engine's home in the
// process, the main window's product controller and the few things of the window system that
// the modules and controllers ask for. The windowed application and the program without a window
// each make one and install it for their run (Scoped). Main thread unless said otherwise.
class ZQLApplicationHost {
 public:
  virtual ~ZQLApplicationHost() = default;

  // The installed application object, or null.
  static ZQLApplicationHost* mainZqlApp();

  class Scoped {
   public:
    explicit Scoped(ZQLApplicationHost& host);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    ZQLApplicationHost* mPrevious;
  };

  // Stores the engine (not owned); the termination step deletes it.
  virtual void setZqEngine(ZqEngine* engine) = 0;
  // The root controller of the main window; empty without a window.
  virtual std::shared_ptr<ZQLProductController> productController() = 0;
  // The handler of files and URLs the platform hands over (not owned); null for none.
  virtual void setFileOpenHandler(FileOpenHandler* handler) = 0;
  // Shows one message of the user-error handler: an alert on the main window with up to three
  // buttons (each only after the one before it and when its label is not empty); the handler,
  // when given, receives the chosen button's index 0 to 2 on the main thread. Any thread;
  // returns at once.
  virtual void showMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                           const std::string& defaultButton, const std::string& secondButton,
                           const std::string& thirdButton) = 0;
  // An open panel for files or folders; the chosen one goes to the file-open handler.
  virtual void showOpenPanel(const std::string& title, const std::string& startDirectory, const std::string& extension,
                             bool canChooseDirectories, bool canChooseFiles) = 0;
  // A one-button alert on the main window that does not hold up quitting; returns at once.
  virtual void showAlertSheet(const std::string& message, const std::string& informativeText,
                              const std::string& button) = 0;
  // Keeps the user interface in a modal dialog while other engine processes run on this
  // computer; returns at once when none does.
  virtual void blockUiUntilOtherProcessesAreQuit() = 0;
  // The main window's title; ignored once termination has begun.
  virtual void setMainWindowTitle(const std::string& title) = 0;
  // The program's name as title.
  virtual void clearMainWindowTitle() = 0;
};
