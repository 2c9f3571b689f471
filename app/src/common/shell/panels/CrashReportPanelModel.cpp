/*
 * Supplies the texts of the crash report panel and builds its zip document in the background.
 * generateReport runs createReportZip through the background dispatch and hands the result to the
 * main-thread dispatch, where the model's fields are changed. A shared flag, cleared by the
 * destructor, tells a late result that the model is gone. A finished document is kept and reused
 * by later calls.
 */
#include <shell/panels/CrashReportPanelModel.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

namespace {

std::string Formatted(ZqTimestamp time, bool utc, const char* format) {
  // Integer division drops the fraction: 1999999999 ns becomes second 1.
  const std::time_t seconds = static_cast<std::time_t>(time.GetNanoSeconds() / 1000000000LL);
  std::tm parts{};
  if (utc) {
    ::gmtime_r(&seconds, &parts);
  } else {
    ::localtime_r(&seconds, &parts);
  }
  char text[128];
  // strftime returns 0 when the text does not fit, which gives an empty string here.
  const size_t length = std::strftime(text, sizeof(text), format, &parts);
  return std::string(text, length);
}

}  // namespace

CrashReportPanelModel::CrashReportPanelModel(std::string product, CrashLog log, Dispatch background,
                                             Dispatch mainThread)
    : mProduct(std::move(product)),
      mLog(std::move(log)),
      mBackground(std::move(background)),
      mMainThread(std::move(mainThread)) {}

// The check in generateReport and this destructor must run on the same thread, otherwise the model
// could go between the check and its use.
CrashReportPanelModel::~CrashReportPanelModel() { *mAlive = false; }

std::string CrashReportPanelModel::formatDate(ZqTimestamp time) {
  return Formatted(time, false, "%-d %b %Y, %H:%M:%S");
}

std::string CrashReportPanelModel::formatUtcDate(ZqTimestamp time) {
  return Formatted(time, true, "%A, %-d %B %Y at %H:%M:%S");
}

std::optional<std::string> CrashReportPanelModel::startupText() const {
  if (!mLog.startupTime) return std::nullopt;
  return "Startup time: " + formatDate(*mLog.startupTime);
}

std::string CrashReportPanelModel::crashTimeText() const { return "Crash time: " + formatDate(mLog.crashTime); }

std::string CrashReportPanelModel::messageText() const {
  return mProduct +
         " has terminated unexpectedly.\nPlease consider sending the crash report to support to help fix the issue:";
}

std::string CrashReportPanelModel::proposedFileName() const { return mLog.reportName() + ".zip"; }

std::string CrashReportPanelModel::mailSubject() const {
  return mProduct + " crash report - " + mLog.crashTime.ToIso8601(0);
}

std::string CrashReportPanelModel::mailBody() const {
  // The zone is not part of the formatted date, so the text names UTC itself and must stay paired
  // with formatUtcDate.
  return "A crash of " + mProduct + " has occurred on " + formatUtcDate(mLog.crashTime) +
         " UTC.\nPlease find attached the relevant crash report.";
}

void CrashReportPanelModel::failExport(std::string error) {
  mExportError = std::move(error);
  mExportFailed = true;
  changed();
}

// The completion runs after success, or at once if the document exists; a failure is reported
// through failExport instead.
void CrashReportPanelModel::generateReport(std::function<void()> completion) {
  if (mZipDocument) {
    if (completion) completion();
    return;
  }
  mGenerating = true;
  changed();
  // The worker gets copies of all it needs and does not touch the model through this; that pointer
  // is used after the alive check below.
  const std::weak_ptr<bool> alive = mAlive;
  const std::string name = mLog.reportName();
  const CrashLog log = mLog;
  Dispatch mainThread = mMainThread;
  mBackground([this, alive, name, log, mainThread, completion] {
    std::optional<TemporaryZipDocument> document;
    std::string error;
    try {
      const std::filesystem::path zip = createReportZip(name, log);
      std::printf("Crash report zip generation completed at: file://%s\n", zip.c_str());
      std::fflush(stdout);
      document.emplace(zip);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    mainThread([this, alive, document = std::move(document), error, completion]() mutable {
      const std::shared_ptr<bool> living = alive.lock();
      if (!living || !*living) return;
      if (!document) {
        std::printf("Could not generate report zip file: %s\n", error.c_str());
        std::fflush(stdout);
        mGenerating = false;
        failExport(error);
        return;
      }
      mZipDocument = std::move(document);
      std::printf("Crash report zip document ready\n");
      std::fflush(stdout);
      // The completion finds the document in place but mGenerating still set; the change notice
      // follows once both are settled.
      if (completion) completion();
      mGenerating = false;
      changed();
    });
  });
}
