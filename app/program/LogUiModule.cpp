/*
 * Stands in for windows by writing requests to the log and returning at once, so no caller gets an
 * answer from a panel or button.
 */
#include "LogUiModule.h"

#include <zqf/log/ZqLog.h>

void LogUiModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void LogUiModule::OnModuleRemove() {}

std::string LogUiModule::GetModuleName() { return "Log user interface"; }

void LogUiModule::ShowUserMessage(int /*kind*/, const std::string& title, const std::string& text,
                                  const std::string& /*defaultButton*/, const std::string& /*secondButton*/,
                                  const std::string& /*thirdButton*/) {
  // The kind and the buttons are dropped: title "Disk" and text "Full" log "Message to the user:
  // Disk: Full".
  ZqPrintMessage("Message to the user: %s: %s", title.c_str(), text.c_str());
}

void LogUiModule::StartSession() { ZqPrintMessage("No session: this version has no windows"); }

void LogUiModule::SetFileOpenHandler(FileOpenHandler* handler) {
  // Replaces the former handler; null clears it. The pointer is not owned, so whoever set it
  // clears it before going, as CameraMainModule does in OnModuleRemove.
  std::lock_guard<std::mutex> lock(mHandlerLock);
  mFileOpenHandler = handler;
}

void LogUiModule::ShowOpenPanel(const std::string& title, const std::string& /*startFolder*/,
                                const std::string& /*allowedExtension*/, const std::string& /*message*/,
                                bool /*canChooseFolders*/, bool /*canChooseFiles*/) {
  ZqPrintMessage("Cannot show the panel '%s': this version has no windows", title.c_str());
}
