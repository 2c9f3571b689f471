/*
 * Runs an inspection of a file in the background and collects its events, progress and result for
 * a view. The model and the worker share one State; each change is made under its mutex and then
 * announced through onChange. Readers take a copy with snapshot, and reportText turns such a copy
 * into the text to save. The notice comes on the thread that made the change, so a view must move
 * to its own thread itself.
 */
#include <shell/panels/FileReportModel.h>

#include <shell/panels/CrashReportArchive.h>

#include <zqf/text/ZqStringUtils.h>

#include <exception>
#include <filesystem>
#include <utility>

std::optional<FileReportIssueType> FileReportIssueTypeFromRaw(int64_t raw) {
  // Accepts 0 to 2; -1 or 3 gives nullopt, which start turns into Other.
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<FileReportIssueType>(raw);
}

std::string DiagnosticsEvent::line() const { return time.ToIso8601(9) + ": " + message; }

void FileReportModel::State::changed() {
  std::function<void()> notify;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    // Copied under the lock but called outside it, so the callback may call snapshot or
    // setOnChange without a deadlock.
    notify = onChange;
  }
  if (notify) notify();
}

FileReportModel::FileReportModel(std::string filePath, InspectFunction inspect)
    : mFilePath(std::move(filePath)), mInspect(std::move(inspect)) {}

FileReportModel::Snapshot FileReportModel::snapshot() const {
  const std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->snapshot;
}

void FileReportModel::setOnChange(std::function<void()> onChange) {
  const std::lock_guard<std::mutex> lock(mState->mutex);
  mState->onChange = std::move(onChange);
}

// Clears the last run before the worker is queued, so that the first notice shows an empty,
// running report.
void FileReportModel::start(const std::function<void(std::function<void()>)>& background) {
  {
    const std::lock_guard<std::mutex> lock(mState->mutex);
    mState->snapshot.progress = 0;
    mState->snapshot.events.clear();
    mState->snapshot.resultText.clear();
    mState->snapshot.running = true;
  }
  mState->changed();
  // The worker holds the state, which outlives the window while a run goes on.
  const std::shared_ptr<State> state = mState;
  const InspectFunction inspect = mInspect;
  background([state, inspect] {
    // Ends the run for both a normal result and an exception. The inspection must report its
    // result or throw, since running stays true until this is called.
    const auto finish = [state](const std::string& summary) {
      {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->snapshot.progress = 1;
        state->snapshot.resultText = ZqStringUtils::ReplaceIllFormedUtf8(summary);
        state->snapshot.running = false;
      }
      state->changed();
    };
    try {
      inspect(
          [state](ZqTimestamp at, int type, const std::string& text) {
            DiagnosticsEvent event{at, FileReportIssueTypeFromRaw(type).value_or(FileReportIssueType::Other),
                                   ZqStringUtils::ReplaceIllFormedUtf8(text), NewUuidText()};
            {
              const std::lock_guard<std::mutex> lock(state->mutex);
              state->snapshot.events.push_back(std::move(event));
            }
            state->changed();
          },
          [finish](bool, const std::string& summary) { finish(summary); },
          [state](double fraction) {
            {
              const std::lock_guard<std::mutex> lock(state->mutex);
              state->snapshot.progress = fraction;
            }
            state->changed();
          });
    } catch (const std::exception& error) {
      finish(std::string("The file could not be inspected: ") + error.what());
    }
  });
}

std::string FileReportModel::reportText() const {
  // One snapshot for the whole report, so the events and the result text belong to the same
  // moment.
  const Snapshot current = snapshot();
  std::string text = "Report for faulty file: " + mFilePath + ":\n\n";
  for (const DiagnosticsEvent& event : current.events) text += event.line() + "\n";
  text += "\n";
  text += current.resultText;
  // A path from the file system may hold any bytes: the report is always UTF-8.
  return ZqStringUtils::ReplaceIllFormedUtf8(text);
}

std::string FileReportModel::proposedFileName(const std::string& filePath) {
  // Drops the folder and the last extension: "/a/b.c.wav" gives "report-b.c.txt".
  return "report-" + std::filesystem::path(filePath).stem().string() + ".txt";
}
