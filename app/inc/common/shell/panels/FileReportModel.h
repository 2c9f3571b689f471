#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The kind of a finding; only the raw values are fixed (the inspection reports 0 and 1).
enum class FileReportIssueType : int64_t {
  TimeOrder = 0,
  TimeJumpOrMissingAudio = 1,
  Other = 2,
};
// The type of a raw value, none for a number other than 0, 1 and 2.
std::optional<FileReportIssueType> FileReportIssueTypeFromRaw(int64_t raw);

// One finding of the inspection.
struct DiagnosticsEvent {
  ZqTimestamp time;
  FileReportIssueType type = FileReportIssueType::TimeOrder;
  std::string message;  // valid UTF-8
  std::string id;       // a new UUID per event

  // "<ISO 8601 time with nine digits>: <message>", the event's row and report line.
  std::string line() const;
};

// The file report without its window: the state of the runs of one recording's inspection, the
// report text saved and e-mailed, and the proposed file name. The state accepts changes from any
// thread (the inspection's worker); the window reads a snapshot on the UI thread.
class FileReportModel {
 public:
  using ReportIssue = std::function<void(ZqTimestamp at, int type, const std::string& text)>;
  using ReportDone = std::function<void(bool stopped, const std::string& summary)>;
  using ReportProgress = std::function<void(double fraction)>;
  using InspectFunction = std::function<void(ReportIssue, ReportDone, ReportProgress)>;

  struct Snapshot {
    double progress = 0;
    std::vector<DiagnosticsEvent> events;
    std::string resultText;
    bool running = false;
  };

  FileReportModel(std::string filePath, InspectFunction inspect);

  const std::string& filePath() const { return mFilePath; }
  Snapshot snapshot() const;

  // Clears the findings and starts the inspection through `background` (UI thread). An
  // exception of the inspection ends the run with its text as the summary.
  void start(const std::function<void(std::function<void()>)>& background);
  // Called on the inspection's thread after every change.
  void setOnChange(std::function<void()> onChange);

  // "Report for faulty file: <path>:\n\n", one line per finding, "\n", then the summary.
  std::string reportText() const;
  // "report-<file name without its last extension>.txt".
  static std::string proposedFileName(const std::string& filePath);

 private:
  struct State {
    mutable std::mutex mutex;
    Snapshot snapshot;
    std::function<void()> onChange;
    void changed();
  };

  std::string mFilePath;
  InspectFunction mInspect;
  std::shared_ptr<State> mState = std::make_shared<State>();
};
