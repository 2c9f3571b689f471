#pragma once

#include <atomic>
#include <string>

class FileOpenHandler;
class ZQLCocoaApplication;

// Decides whether the application may quit or its window close while tasks run, and hands files
// and URLs to the product's file-open handler (none: nothing happens). Main thread.
class ZQLCocoaApplicationDelegate {
 public:
  enum class TerminateReply { Now, Cancel, Later };

  explicit ZQLCocoaApplicationDelegate(ZQLCocoaApplication& application) : mApplication(application) {}

  // Not owned; null for none.
  void setFileOpenHandler(FileOpenHandler* handler) { mFileOpenHandler = handler; }
  FileOpenHandler* fileOpenHandler() const { return mFileOpenHandler; }
  // Opens the file through the handler; the answer to the platform is always no.
  bool openFile(const std::string& path);
  void handleCustomUrlEvent(const std::string& url);
  // A file chosen in an open panel is opened at once; always accepted.
  bool validateUrl(const std::string& relativePath);

  // At once when no task runs or the warning is to be ignored; otherwise later, after the
  // dialog (queued to the main thread) has answered.
  TerminateReply applicationShouldTerminate();
  // The window closes (and the application quits) when no task runs; otherwise the dialog is
  // queued and the window stays open.
  bool windowShouldClose();
  bool ignoreApplicationShouldTerminateWarning() const { return mIgnoreWarning; }
  void setIgnoreApplicationShouldTerminateWarning(bool ignore) { mIgnoreWarning = ignore; }

 private:
  ZQLCocoaApplication& mApplication;
  std::atomic<FileOpenHandler*> mFileOpenHandler{nullptr};
  bool mIgnoreWarning = false;
};
