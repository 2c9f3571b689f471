#include <shell/panels/FileReportModel.h>

#include <shell/panels/CrashReportArchive.h>

#include <exception>
#include <filesystem>
#include <utility>

std::optional<FileReportIssueType> FileReportIssueTypeFromRaw(int64_t raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<FileReportIssueType>(raw);
}

std::string DiagnosticsEvent::line() const { return time.ToIso8601(9) + ": " + message; }

std::string ValidUtf8(const std::string& text) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string valid;
  valid.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      valid += static_cast<char>(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // A maximal ill-formed prefix becomes one replacement character.
    size_t taken = 1;
    bool whole = length > 0;
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = i + k < size ? bytes[i + k] : 0;
      const unsigned char from = k == 1 ? low : 0x80;
      const unsigned char to = k == 1 ? high : 0xBF;
      if (i + k >= size || next < from || next > to) {
        whole = false;
      } else {
        taken = k + 1;
      }
    }
    if (whole) {
      valid.append(text, i, length);
      i += length;
    } else {
      valid += kReplacement;
      i += taken;
    }
  }
  return valid;
}

void FileReportModel::State::changed() {
  std::function<void()> notify;
  {
    const std::lock_guard<std::mutex> lock(mutex);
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
    const auto finish = [state](const std::string& summary) {
      {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->snapshot.progress = 1;
        state->snapshot.resultText = ValidUtf8(summary);
        state->snapshot.running = false;
      }
      state->changed();
    };
    try {
      inspect(
          [state](ZqTimestamp at, int type, const std::string& text) {
            DiagnosticsEvent event{at, FileReportIssueTypeFromRaw(type).value_or(FileReportIssueType::Other),
                                   ValidUtf8(text), NewUuidText()};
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
  const Snapshot current = snapshot();
  std::string text = "Report for faulty file: " + mFilePath + ":\n\n";
  for (const DiagnosticsEvent& event : current.events) text += event.line() + "\n";
  text += "\n";
  text += current.resultText;
  // A path from the file system may hold any bytes: the report is always UTF-8.
  return ValidUtf8(text);
}

std::string FileReportModel::proposedFileName(const std::string& filePath) {
  return "report-" + std::filesystem::path(filePath).stem().string() + ".txt";
}
