// The crash report panel and the file report window: their buttons, the archive and the text
// they save, the e-mail they hand to xdg-email (through a test double, and once through the real
// program with no mail program configured), and one real window of each on an Xvfb display of the
// test's own, driven with QTest.
#include <shell/browser/panes/CrashReportPanel.h>
#include <shell/browser/panes/FileReportController.h>
#include <shell/browser/panes/ZQLReportExport.h>
#include <shell/panels/CrashReportPanelModel.h>
#include <shell/panels/ZQLSupportContact.h>

#include "BrowserTestApplication.h"

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace report_windows_test {

namespace fs = std::filesystem;

// True only in the run that BothWindowsWorkOnARealDisplay starts with this variable set to 1; the
// mouse tests skip themselves otherwise.
bool InRealWindow() {
  const char* value = std::getenv("ZQ_REPORT_REAL_WINDOW");
  return value != nullptr && std::string(value) == "1";
}

// Waits for a condition while keeping Qt's event loop turning. A plain wait would block the
// completions of workers and programs, which arrive as queued events on this thread.
template <typename Condition>
bool Turn(Condition condition) {
  return ZqWaitUntil([&] {
    // Events are handled before the condition is looked at, so it sees what has just been
    // delivered; 10 ms limits each round.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  });
}

// Creates the folders on the way and replaces an existing file. Binary mode writes the bytes as
// given, and the file is closed when the statement ends.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty text, so a missing file shows up as a failed
// comparison.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ZqTimestamp At(const std::string& iso) { return ZqTimestamp::FromIso8601String(iso); }

// The programs started, the addresses opened and the save dialog's answer.
struct ExportRecorder {
  struct Run {
    QString program;
    QStringList arguments;
  };
  std::vector<Run> runs;
  std::vector<QUrl> opened;
  bool mailProgramWorks = true;
  // Empty means that the user cancelled the save dialog.
  std::optional<QString> saveTo;
  QString proposedName;

  // The three functions below hold a pointer to this recorder, so it must outlive whatever uses
  // them.
  ZQLReportExport::ProgramRunner Runner() {
    return [this](const QString& program, const QStringList& arguments, std::function<void(bool)> finished) {
      runs.push_back({program, arguments});
      // Reported before the runner returns, so a test can check the outcome right after the click
      // without turning the event loop.
      finished(mailProgramWorks);
    };
  }
  ZQLReportExport::UrlOpener Opener() {
    return [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
  }
  ZQLReportExport::SaveChooser Chooser() {
    return [this](QWidget*, const QString& proposed, const QString&) {
      proposedName = proposed;
      return saveTo;
    };
  }
};

// UsesApplication is a base class so that it is constructed before the members: the QApplication
// exists before a test can make a widget.
class ReportWindowsTest : public ::testing::Test, browser_test::UsesApplication {
 protected:
  // Writes both files on each call and returns the description that points at them; a test that
  // wants one missing removes it afterwards.
  CrashLog Log() const {
    CrashLog log;
    log.crashTime = At("2024-03-01T09:11:12Z");
    log.diagnosticsPath = temp / "reports" / "Velmark-Ruvodezu-Camera-2024-03-01-101112.json";
    Write(log.diagnosticsPath, "{\n  \"pid\" : 4711,\n  \"signal\" : 11\n}\n");
    log.startupTime = At("2024-03-01T08:00:00Z");
    log.logPath = temp / "logs" / "2024-03-01T08.00.00UTC-4711-Velmark-Ruvodezu-Camera.log";
    Write(*log.logPath, "started\n");
    return log;
  }

  // A panel shown with its archive ready.
  std::unique_ptr<CrashReportPanel> ReadyPanel(const CrashLog& log) {
    auto panel = std::make_unique<CrashReportPanel>("Velmark-Ruvodezu-Camera", log);
    panel->show();
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value; the
    // panel is returned even if the archive never came.
    EXPECT_TRUE(Turn([&] { return panel->model().zipDocument().has_value(); }));
    return panel;
  }

  // An inspection that reports everything within the call. The first finding is later in time than
  // the second and ends in a byte that is not valid UTF-8, which tests the order of the rows and
  // the cleaning of the text.
  static ZQLSourceBrowserViewController::InspectFunction Findings(std::string summary = "Total file length 2 s") {
    return [summary](auto issue, auto done, auto progress) {
      issue(At("2024-03-01T09:11:13Z"), 1, "Audio missing \xFF");
      progress(0.5);
      issue(At("2024-03-01T09:11:12.5Z"), 0, "Block out of order");
      done(true, summary);
    };
  }

  // First among the members, so it is destroyed last, after the environment and the seams that
  // depend on it.
  ZqTestTempFolder temp;
  // The archives' working folders go with the test's folder.
  ZqScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
  // Must stay before the seams, whose functions point into it.
  ExportRecorder recorder;
  ZQLReportExport::ScopedSeams seams{recorder.Runner(), recorder.Opener(), recorder.Chooser()};
  ZQLSupportContact::Scoped support{"help@example.test"};
};

TEST_F(ReportWindowsTest, TheCrashPanelShowsTheRunAndSavesTheArchiveOfReportAndLog) {
  const CrashLog log = Log();
  CrashReportPanel panel("Velmark-Ruvodezu-Camera", log);
  EXPECT_EQ(panel.windowTitle(), "Crash report");
  EXPECT_NE(panel.findChild<QLabel*>("crashReportStartupTime"), nullptr);
  EXPECT_TRUE(
      panel.findChild<QLabel*>("crashReportMessage")->text().startsWith("Velmark-Ruvodezu-Camera has terminated"));
  panel.show();
  // No event has been handled since show, so the archive's completion cannot have arrived yet and
  // this check does not depend on timing.
  EXPECT_FALSE(panel.downloadButton()->isEnabled()) << "while the archive is built";
  ASSERT_TRUE(Turn([&] { return panel.model().zipDocument().has_value(); }));
  EXPECT_TRUE(panel.downloadButton()->isEnabled());
  EXPECT_TRUE(panel.sendButton()->isEnabled());

  recorder.saveTo = QString::fromStdString((temp / "saved.zip").string());
  panel.downloadButton()->click();
  // The proposed name is that of the report file with .json replaced by .zip.
  EXPECT_EQ(recorder.proposedName, "Velmark-Ruvodezu-Camera-2024-03-01-101112.zip");
  ASSERT_TRUE(fs::exists(temp / "saved.zip"));
  // Asked for only here, so the checks above still run where unzip is not installed.
  ZQ_REQUIRE_TOOL("unzip");
  const std::string saved = zqtest::Quoted((temp / "saved.zip").string());
  // The option -t reads each entry and compares its checksum, so a damaged archive fails even if
  // its listing looks right.
  EXPECT_EQ(zqtest::Run("unzip -t " + saved).exitCode, 0);
  const zqtest::CommandResult listed = zqtest::Run("unzip -l " + saved);
  EXPECT_NE(listed.output.find("Velmark-Ruvodezu-Camera-2024-03-01-101112.json"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("2024-03-01T08.00.00UTC-4711-Velmark-Ruvodezu-Camera.log"), std::string::npos);

  // A cancelled dialog keeps the panel and its archive.
  recorder.saveTo.reset();
  panel.downloadButton()->click();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_TRUE(panel.model().zipDocument().has_value());
}

TEST_F(ReportWindowsTest, TheCrashPanelWithoutStartTimeShowsThreeTexts) {
  CrashLog log = Log();
  // The start time and the log belong to one run of the program; without them the panel leaves out
  // the label and still shows the crash time.
  log.startupTime.reset();
  log.logPath.reset();
  CrashReportPanel panel("P", log);
  EXPECT_EQ(panel.findChild<QLabel*>("crashReportStartupTime"), nullptr);
  EXPECT_NE(panel.findChild<QLabel*>("crashReportCrashTime"), nullptr);
}

TEST_F(ReportWindowsTest, SendHandsXdgEmailTheAddressSubjectBodyAndArchive) {
  const CrashLog log = Log();
  const auto panel = ReadyPanel(log);
  panel->sendButton()->click();
  ASSERT_EQ(recorder.runs.size(), 1u);
  EXPECT_EQ(recorder.runs[0].program, "xdg-email");
  const QString zip = QString::fromStdString(panel->model().zipDocument()->zipPath->string());
  // The arguments are passed as a list and not as a shell line, so the spaces in the subject and
  // the line breaks of the body need no quoting. The address comes last, after the options.
  const QStringList expected{"--utf8",
                             "--subject",
                             "Velmark-Ruvodezu-Camera crash report - 2024-03-01T09:11:12Z",
                             "--body",
                             QString::fromStdString(panel->model().mailBody()),
                             "--attach",
                             zip,
                             "help@example.test"};
  EXPECT_EQ(recorder.runs[0].arguments, expected);
  // The mailto fallback must not open as well, or the user would get two messages.
  EXPECT_TRUE(recorder.opened.empty());
  EXPECT_TRUE(panel->statusLabel()->isHidden());
}

TEST_F(ReportWindowsTest, WithoutAWorkingXdgEmailAMailtoAddressOpensAndThePanelSaysWhereTheArchiveIs) {
  recorder.mailProgramWorks = false;
  const auto panel = ReadyPanel(Log());
  panel->sendButton()->click();
  ASSERT_EQ(recorder.opened.size(), 1u);
  const QUrl url = recorder.opened[0];
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), "help@example.test");
  const QUrlQuery query(url);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
            "Velmark-Ruvodezu-Camera crash report - 2024-03-01T09:11:12Z");
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded).toStdString(), panel->model().mailBody());
  // A mailto address has no standard way to carry a file, so the status text checked below has to
  // name the archive for the user to attach.
  EXPECT_FALSE(query.hasQueryItem("attach"));
  EXPECT_TRUE(Turn([&] { return panel->statusLabel()->isVisible(); }));
  EXPECT_TRUE(
      panel->statusLabel()->text().contains(QString::fromStdString(panel->model().zipDocument()->zipPath->string())));
}

TEST_F(ReportWindowsTest, TheRealXdgEmailWithNoMailProgramFallsBack) {
  ZQ_REQUIRE_TOOL("xdg-email");
  // No desktop and no browser: xdg-email finds nothing to open the message with.
  const ZqScopedEnvironment desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  const ZqScopedEnvironment session("DESKTOP_SESSION", std::nullopt);
  const ZqScopedEnvironment browser("BROWSER", std::nullopt);
  const ZqScopedEnvironment display("DISPLAY", std::nullopt);
  const ZqScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  // Limits the search to the system's folders, so a mail program installed elsewhere is not found
  // through the path.
  const ZqScopedEnvironment path("PATH", std::string("/usr/bin:/bin"));
  // Only the runner is replaced by the real one; for the two null entries the fixture's recorder
  // stays in place, which is why the opened address still arrives there.
  const ZQLReportExport::ScopedSeams realProgram{&ZQLReportExport::runProgram, nullptr, nullptr};
  const auto panel = ReadyPanel(Log());
  panel->sendButton()->click();
  // The real program ends some time after the click, so the fallback has to be waited for.
  ASSERT_TRUE(Turn([&] { return recorder.opened.size() == 1; })) << "the mailto: fallback";
  EXPECT_EQ(recorder.opened[0].path(), "help@example.test");
  EXPECT_TRUE(panel->statusLabel()->isVisible());
  EXPECT_TRUE(
      panel->statusLabel()->text().contains(QString::fromStdString(panel->model().zipDocument()->zipPath->string())));
}

TEST_F(ReportWindowsTest, AMissingReportShowsTheAlertAndTheNextClickBuildsAgain) {
  CrashLog log = Log();
  // Log has just written the report; removing it makes the building of the archive fail.
  fs::remove(log.diagnosticsPath);
  CrashReportPanel panel("P", log);
  panel.show();
  ASSERT_TRUE(Turn([&] { return panel.alert() != nullptr; }));
  EXPECT_EQ(
      panel.alert()->text().toStdString().find("Velmark-Ruvodezu-Camera-2024-03-01-101112.json") != std::string::npos,
      true)
      << panel.alert()->text().toStdString();
  panel.alert()->button(QMessageBox::Cancel)->click();
  ASSERT_TRUE(Turn([&] { return panel.alert() == nullptr; }));
  // Closing the alert has to clear the failure, otherwise the next click could not start a new
  // build.
  EXPECT_FALSE(panel.model().exportFailed());
  Write(log.diagnosticsPath, "{\n  \"pid\" : 1,\n}\n");
  // One click does both: it builds the archive again and, once that is ready, goes on to send it.
  panel.sendButton()->click();
  ASSERT_TRUE(Turn([&] { return recorder.runs.size() == 1; }));
}

TEST_F(ReportWindowsTest, DismissAndTheCloseButtonEndThePanelsSession) {
  for (const bool viaDismiss : {true, false}) {
    SCOPED_TRACE(viaDismiss ? "Dismiss" : "close");
    // The panel's own event loop runs the check: a wait inside a queued call would not see the
    // archive's completion, which is queued behind it.
    QTimer poll;
    poll.setInterval(5);
    // A limit for the whole wait: the presenter blocks this thread, so without it a missing
    // archive would hang the test program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* panel = qobject_cast<CrashReportPanel*>(QApplication::activeModalWidget());
      // The timer starts before the panel exists; until it is the active modal window the next
      // tick tries again.
      if (panel == nullptr) return;
      // The archive's worker ends before the test's folder goes.
      const bool ready = panel->model().zipDocument().has_value();
      if (!ready && std::chrono::steady_clock::now() < deadline) return;
      // Reached with ready false only after the deadline. The failure is recorded and the panel is
      // still closed below, so the presenter can return.
      EXPECT_TRUE(ready) << "the archive was built";
      // Stopped before the panel is closed, so that no further tick acts on a closing panel.
      poll.stop();
      if (viaDismiss) {
        panel->dismissButton()->click();
      } else {
        panel->close();
      }
    });
    poll.start();
    // Returns only when the panel's session has ended.
    CrashReportPanel::presenter()("P", Log());
    // The timer is stopped only after a panel was found, so a stopped timer proves that one was
    // shown.
    EXPECT_FALSE(poll.isActive()) << "the panel was shown";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

TEST_F(ReportWindowsTest, TheFileReportListsItsFindingsAndSavesThemAsUtf8Text) {
  ZQ_REQUIRE_TOOL("iconv");
  // The window is not owned by the test: it deletes itself when closed.
  FileReportController* window = FileReportController::showWithFilePath("/Recordings/hall-2.zql", Findings());
  // Becomes null when the window is deleted, so the end of the test can look for that without
  // touching a dangling pointer.
  const QPointer<FileReportController> guard(window);
  EXPECT_EQ(window->windowTitle(), "File diagnostics");
  EXPECT_FALSE(window->finished()) << "no run before the click";
  EXPECT_FALSE(window->downloadButton()->isEnabled());
  window->startButton()->click();
  ASSERT_TRUE(Turn([&] { return window->finished() && window->findingRows().size() == 2; }));
  EXPECT_EQ(window->progressIndicator()->value(), 100);
  EXPECT_TRUE(window->startButton()->isEnabled());
  EXPECT_TRUE(window->downloadButton()->isEnabled());
  // The byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8. The rows keep the order in
  // which the findings were reported, 13 s before 12.5 s, and are not sorted by time.
  EXPECT_EQ(window->findingRows()[0]->text(),
            QString::fromUtf8("2024-03-01T09:11:13.000000000Z: Audio missing \xEF\xBF\xBD"));
  EXPECT_EQ(window->findingRows()[1]->text(), "2024-03-01T09:11:12.500000000Z: Block out of order");

  recorder.saveTo = QString::fromStdString((temp / "report.txt").string());
  window->downloadButton()->click();
  // The name is made from the recording's file name without its folder and extension: hall-2.zql
  // becomes report-hall-2.txt.
  EXPECT_EQ(recorder.proposedName, "report-hall-2.txt");
  EXPECT_EQ(Read(temp / "report.txt"),
            "Report for faulty file: /Recordings/hall-2.zql:\n\n"
            "2024-03-01T09:11:13.000000000Z: Audio missing \xEF\xBF\xBD\n"
            "2024-03-01T09:11:12.500000000Z: Block out of order\n"
            "\nTotal file length 2 s");
  // Converting from UTF-8 to UTF-8 changes nothing, but iconv fails on an invalid sequence, so the
  // exit code checks the encoding of the whole file.
  EXPECT_EQ(zqtest::Run("iconv -f utf-8 -t utf-8 " + zqtest::Quoted((temp / "report.txt").string())).exitCode, 0);

  window->sendButton()->click();
  ASSERT_EQ(recorder.runs.size(), 1u);
  // Unlike the crash report there is no attachment: the body is the same text as the saved file.
  const QStringList expected{"--utf8",
                             "--subject",
                             "File diagnostics report",
                             "--body",
                             QString::fromStdString(Read(temp / "report.txt")),
                             "help@example.test"};
  EXPECT_EQ(recorder.runs[0].arguments, expected);

  // A second window for the same file, and a failed save shown in the alert.
  FileReportController* second = FileReportController::showWithFilePath("/Recordings/hall-2.zql", Findings(""));
  EXPECT_NE(second, window);
  second->startButton()->click();
  ASSERT_TRUE(Turn([&] { return second->finished(); }));
  // Finished alone does not enable the download; there must be a summary to save.
  EXPECT_FALSE(second->downloadButton()->isEnabled()) << "an empty summary";
  // The chosen target is an existing folder, so opening it for writing fails and the alert must
  // appear.
  recorder.saveTo = QString::fromStdString(temp.Path().string());
  window->downloadButton()->click();
  ASSERT_NE(window->alert(), nullptr);
  EXPECT_EQ(window->alert()->windowTitle(), "Could not export report file");
  window->alert()->button(QMessageBox::Cancel)->click();
  second->close();
  window->close();
  // The deletion may come only after close has returned, so the event loop is turned until the
  // pointer is null.
  EXPECT_TRUE(Turn([&] { return guard.isNull(); })) << "the window goes when closed";
}

// ---- Real windows on an Xvfb display

TEST(ReportWindowsRealWindowTest, BothWindowsWorkOnARealDisplay) {
  // Keeps a run that already has the variable set from starting yet another one.
  if (InRealWindow()) GTEST_SKIP() << "the windows' own run";
  ZqXvfbDisplay display(1000, 800);
  ZQ_REQUIRE_DISPLAY(display);
  // The link leads to the running test program, which is started a second time because its own
  // QApplication is already bound to another platform.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  // The variables stand before the command and hold for that run only; xcb being set keeps
  // Application from choosing the offscreen platform.
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display.Display() + " QT_QPA_PLATFORM=xcb ZQ_REPORT_REAL_WINDOW=1 " +
                  zqtest::Quoted(program) + " --gtest_filter='ReportWindowsTest.InARealWindow*'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Skipped tests also end with exit code 0, so the count shows that both really ran. It has to be
  // raised when another InARealWindow test is added.
  EXPECT_NE(result.output.find("[  PASSED  ] 2 tests"), std::string::npos) << result.output;
}

TEST_F(ReportWindowsTest, InARealWindowTheCrashPanelSavesAndIsDismissedWithTheMouse) {
  if (!InRealWindow())
    GTEST_SKIP() << "runs on the display of ReportWindowsRealWindowTest.BothWindowsWorkOnARealDisplay";
  recorder.saveTo = QString::fromStdString((temp / "clicked.zip").string());
  bool saved = false;
  // As in DismissAndTheCloseButtonEndThePanelsSession, the panel's own event loop waits.
  QTimer poll;
  poll.setInterval(5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* panel = qobject_cast<CrashReportPanel*>(QApplication::activeModalWidget());
    if (panel == nullptr) return;
    // The native window exists only once the panel is shown, so the handle is checked for null
    // before it is asked whether it is exposed.
    const bool ready = panel->isVisible() && panel->windowHandle() != nullptr && panel->windowHandle()->isExposed() &&
                       panel->downloadButton()->isEnabled();
    if (!ready && std::chrono::steady_clock::now() < deadline) return;
    poll.stop();
    if (ready) {
      QTest::mouseClick(panel->downloadButton(), Qt::LeftButton);
      // Looked up right after the click, as the save is done by the time the click returns.
      saved = fs::exists(temp / "clicked.zip");
    } else {
      ADD_FAILURE() << "the panel was exposed with its download button enabled";
    }
    // Clicked after a failure too, since the presenter returns only when the panel has ended.
    QTest::mouseClick(panel->dismissButton(), Qt::LeftButton);
  });
  poll.start();
  CrashReportPanel::presenter()("Velmark-Ruvodezu-Camera", Log());
  // Still false if no panel was ever found, so this also catches a presenter that returned without
  // showing one.
  EXPECT_TRUE(saved);
}

TEST_F(ReportWindowsTest, InARealWindowTheFileReportRunsAndSavesWithTheMouse) {
  if (!InRealWindow())
    GTEST_SKIP() << "runs on the display of ReportWindowsRealWindowTest.BothWindowsWorkOnARealDisplay";
  FileReportController* window = FileReportController::showWithFilePath("/Recordings/hall-2.zql", Findings());
  // A window that is not yet on the display may miss mouse clicks, so its exposure is waited for
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTest::mouseClick(window->startButton(), Qt::LeftButton);
  ASSERT_TRUE(Turn([&] { return window->finished() && window->downloadButton()->isEnabled(); }));
  recorder.saveTo = QString::fromStdString((temp / "clicked.txt").string());
  QTest::mouseClick(window->downloadButton(), Qt::LeftButton);
  // A file that was not written reads as an empty text and fails here too.
  EXPECT_NE(Read(temp / "clicked.txt").find("Block out of order"), std::string::npos);
  window->close();
}

}  // namespace report_windows_test
