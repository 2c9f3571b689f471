#pragma once

#include <shell/panels/CrashReportArchive.h>
#include <shell/panels/CrashReportPanelController.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The crash report panel without its window: its texts, the e-mail's subject and body, and its
// state (the archive, built once on a background worker, and the error shown in the alert).
// The state belongs to the UI thread; the worker hands its result back through `mainThread`.
class CrashReportPanelModel {
 public:
  // Runs a task on a background worker, or hands one to the UI thread.
  using Dispatch = std::function<void(std::function<void()>)>;

  CrashReportPanelModel(std::string product, CrashLog log, Dispatch background, Dispatch mainThread);
  ~CrashReportPanelModel();
  CrashReportPanelModel(const CrashReportPanelModel&) = delete;
  CrashReportPanelModel& operator=(const CrashReportPanelModel&) = delete;

  const std::string& product() const { return mProduct; }
  const CrashLog& log() const { return mLog; }

  // "Startup time: <date>" when the log's start time is known.
  std::optional<std::string> startupText() const;
  // "Crash time: <date>".
  std::string crashTimeText() const;
  // "<product> has terminated unexpectedly.\nPlease consider sending ..."
  std::string messageText() const;
  // The report's name and ".zip".
  std::string proposedFileName() const;
  // "<product> crash report - 2024-03-01T09:11:12Z".
  std::string mailSubject() const;
  // "A crash of <product> has occurred on <UTC date> UTC.\nPlease find attached the relevant crash report."
  std::string mailBody() const;

  // Medium date and time in the local zone ("1 Mar 2024, 10:11:12").
  static std::string formatDate(ZqTimestamp time);
  // Full date and medium time in UTC ("Friday, 1 March 2024 at 09:11:12").
  static std::string formatUtcDate(ZqTimestamp time);

  // Builds the archive unless it exists, then runs the completion on the UI thread; a failed
  // build shows its error in the alert and skips the completion.
  void generateReport(std::function<void()> completion);
  bool generatingReport() const { return mGenerating; }
  const std::optional<TemporaryZipDocument>& zipDocument() const { return mZipDocument; }

  // The alert "Could not export report file" with the error, and its closing.
  void failExport(std::string error);
  void dismissAlert() {
    mExportFailed = false;
    changed();
  }
  bool exportFailed() const { return mExportFailed; }
  const std::string& exportError() const { return mExportError; }

  // Called on the UI thread after every change of the state.
  void setOnChange(std::function<void()> onChange) { mOnChange = std::move(onChange); }

 private:
  void changed() {
    if (mOnChange) mOnChange();
  }

  std::string mProduct;
  CrashLog mLog;
  Dispatch mBackground;
  Dispatch mMainThread;
  std::optional<TemporaryZipDocument> mZipDocument;
  bool mGenerating = false;
  bool mExportFailed = false;
  std::string mExportError;
  std::function<void()> mOnChange;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
