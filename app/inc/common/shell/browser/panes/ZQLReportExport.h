#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

// A new message in the user's mail program.
struct ZQLMailMessage {
  std::string recipient;
  std::string subject;
  std::string body;
  std::optional<std::filesystem::path> attachment;
};

// Where the report windows send their reports: a new e-mail through `xdg-email`, or, where it is
// missing or fails, a mailto: address opened by the desktop (without the attachment); and the
// file the user picks in the save dialog. Both are seams the tests replace. Main thread.
class ZQLReportExport {
 public:
  enum class MailOutcome {
    Composed,                 // xdg-email took the message with its attachment
    OpenedWithoutAttachment,  // the mailto: fallback was opened
    Failed,                   // neither could be started
  };

  // Starts the program with the arguments (no shell) and reports whether it ran and exited 0.
  using ProgramRunner =
      std::function<void(const QString& program, const QStringList& arguments, std::function<void(bool)> finished)>;
  using UrlOpener = std::function<bool(const QUrl& url)>;
  // The chosen file, none when the dialog was cancelled.
  using SaveChooser =
      std::function<std::optional<QString>(QWidget* parent, const QString& proposedName, const QString& filter)>;

  // The real runner: the program from the search path, with the arguments and no shell.
  static void runProgram(const QString& program, const QStringList& arguments, std::function<void(bool)> finished);
  // "--utf8 --subject S --body B [--attach FILE] RECIPIENT".
  static QStringList xdgEmailArguments(const ZQLMailMessage& message);
  // "mailto:RECIPIENT?subject=S&body=B", percent-encoded.
  static QUrl mailtoUrl(const ZQLMailMessage& message);
  // Composes the message; `done` runs on the main thread once the outcome is known.
  static void composeMail(const ZQLMailMessage& message, std::function<void(MailOutcome)> done);
  // The save dialog, opened with the proposed name in the user's documents folder.
  static std::optional<QString> chooseSaveLocation(QWidget* parent, const QString& proposedName, const QString& filter);

  // Replaces the seams for its lifetime (an empty function keeps the real one).
  class ScopedSeams {
   public:
    ScopedSeams(ProgramRunner runner, UrlOpener opener, SaveChooser chooser);
    ~ScopedSeams();
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;

   private:
    ProgramRunner mRunner;
    UrlOpener mOpener;
    SaveChooser mChooser;
  };
};
