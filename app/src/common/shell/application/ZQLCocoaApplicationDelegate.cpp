#include <shell/application/ZQLCocoaApplicationDelegate.h>

#include <shell/application/ZQLCocoaApplication.h>

#include <core/ui/FileOpenHandler.h>

#include <QMetaObject>

bool ZQLCocoaApplicationDelegate::openFile(const std::string& path) {
  if (FileOpenHandler* handler = mFileOpenHandler.load()) {
    handler->OpenFile(path);
  }
  return false;
}

void ZQLCocoaApplicationDelegate::handleCustomUrlEvent(const std::string& url) {
  if (FileOpenHandler* handler = mFileOpenHandler.load()) {
    handler->OpenUrl(url);
  }
}

bool ZQLCocoaApplicationDelegate::validateUrl(const std::string& relativePath) {
  if (FileOpenHandler* handler = mFileOpenHandler.load()) {
    handler->OpenFile(relativePath);
  }
  return true;
}

ZQLCocoaApplicationDelegate::TerminateReply ZQLCocoaApplicationDelegate::applicationShouldTerminate() {
  if (!mApplication.hasRunningJobs() || mIgnoreWarning) {
    return TerminateReply::Now;
  }
  QMetaObject::invokeMethod(
      &mApplication, [application = &mApplication] { application->displayCancelJobsDialog(false); },
      Qt::QueuedConnection);
  return TerminateReply::Later;
}

bool ZQLCocoaApplicationDelegate::windowShouldClose() {
  // Once the program ends (asked and answered, or on a signal), its window closes with it.
  if (mApplication.quitRequested() || !mApplication.hasRunningJobs()) {
    return true;
  }
  mIgnoreWarning = true;
  QMetaObject::invokeMethod(
      &mApplication, [application = &mApplication] { application->displayCancelJobsDialog(true); },
      Qt::QueuedConnection);
  return false;
}
