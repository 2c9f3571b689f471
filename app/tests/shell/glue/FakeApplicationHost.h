/*
 * Turns each message, panel and alert request into one string, its parts joined by "|", so a test
 * can compare a request whole. Nothing is shown and no handler is called here; a test that needs
 * an answer takes the stored handler and calls it. Blocking and window title requests leave no
 * trace.
 */
#pragma once

// An application object for the module tests: it records what the modules ask of it.
#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLProductController.h>

#include <memory>
#include <string>
#include <vector>

class FileOpenHandler;
class MessageReturnHandler;
class ZqEngine;

class FakeApplicationHost : public ZQLApplicationHost {
 public:
  void setZqEngine(ZqEngine* newEngine) override { engine = newEngine; }
  std::shared_ptr<ZQLProductController> productController() override { return controller; }
  void setFileOpenHandler(FileOpenHandler* handler) override { fileOpenHandler = handler; }
  void showMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                   const std::string& first, const std::string& second, const std::string& third) override {
    // Pushed together with the message, so handlers[i] belongs to messages[i].
    handlers.push_back(handler);
    messages.push_back(title + "|" + text + "|" + first + "|" + second + "|" + third);
  }
  void showOpenPanel(const std::string& title, const std::string& start, const std::string& extension, bool folders,
                     bool files) override {
    // The two flags end the string as digits, folders first: folders only gives "10", files only
    // "01".
    panels.push_back(title + "|" + start + "|" + extension + "|" + std::to_string(folders) + std::to_string(files));
  }
  void showAlertSheet(const std::string& message, const std::string& text, const std::string& button) override {
    alerts.push_back(message + "|" + text + "|" + button);
  }
  void blockUiUntilOtherProcessesAreQuit() override {}
  void setMainWindowTitle(const std::string&) override {}
  void clearMainWindowTitle() override {}

  ZqEngine* engine = nullptr;
  std::shared_ptr<ZQLProductController> controller;
  FileOpenHandler* fileOpenHandler = nullptr;
  std::vector<std::string> messages;
  std::vector<MessageReturnHandler*> handlers;
  std::vector<std::string> panels;
  std::vector<std::string> alerts;
};
