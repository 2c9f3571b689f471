#pragma once

#include <core/ui/ApplicationUiModule.h>

#include <mutex>

// The application's user interface until it has windows: messages meant for the user go to the
// log; there is no session and no open panel.
class LogUiModule : public ApplicationUiModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleName() override;

  void ShowUserMessage(int kind, const std::string& title, const std::string& text, const std::string& defaultButton,
                       const std::string& secondButton, const std::string& thirdButton) override;
  // Logs that no session can be started yet.
  void StartSession() override;
  void SetFileOpenHandler(FileOpenHandler* handler) override;
  // Logs that no panel can be shown.
  void ShowOpenPanel(const std::string& title, const std::string& startFolder, const std::string& allowedExtension,
                     const std::string& message, bool canChooseFolders, bool canChooseFiles) override;
  std::shared_ptr<Session> GetSession() override { return nullptr; }
  std::map<std::string, std::shared_ptr<Session>> GetSessions() override { return {}; }

 private:
  std::mutex mHandlerLock;
  FileOpenHandler* mFileOpenHandler = nullptr;
};
