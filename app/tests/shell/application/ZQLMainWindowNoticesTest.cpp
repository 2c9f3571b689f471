// What the main window over the program's demo simulation tells its user, driven with xdotool as
// a user drives it: the record button reads "Stop" on red while it records, an export says where
// its file went and the next file panel opens in that folder, a camera picture that cannot be
// written is said so with the reason and one that can passes pngcheck and holds the picture and
// the map without the window's controls, Help > About > "Licenses" hands the installed licence
// page to the desktop's opener (a stub xdg-open on PATH), a page that lists every library the
// program links as ldd finds them, and shows it in a window of its own where the opener finds no
// browser; a file that is no recording, opened with "Open...", is named in the alert that says so.
#include "ListeningDemoWindowFixture.h"
#include "WindowSteps.h"

#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/listening/ZQLSpectrumPlotController.h>

#include <core/view/controls/ZoomPanRotationControllerLayer.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedFilePermissions.h"
#include "support/ZqTestTools.h"

#include <zqf/platform/ZqPlatform.h>

#include <QAction>
#include <QColor>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zqlmain_window_notices_test {

namespace {

using namespace demowindow;
using window_steps::Notice;

template <typename Widget>
Widget* Visible(const char* name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* found = qobject_cast<Widget*>(window);
    if (found == nullptr || found->objectName() != name) found = window->findChild<Widget*>(name);
    if (found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

QMessageBox* DoneNotice() { return Notice("Export done"); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The libraries ldd resolves for the program, by the names it lists them under (the kernel's
// virtual library, which is no file, left out).
std::set<std::string> LinkedLibraries(const std::string& program) {
  std::set<std::string> names;
  std::istringstream lines(zqtest::RunForOutput("ldd " + zqtest::Quoted(program)).output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name.empty() || name.rfind("linux-vdso", 0) == 0) continue;
    names.insert(std::filesystem::path(name).filename().string());
  }
  return names;
}

// The colour a widget draws itself with beside its left edge, half way down (clear of its text).
QColor FaceColour(QWidget& widget) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(4, image.height() / 2);
}

// The pixels of the image in the area (rows top-down) whose every channel is above lightest.
long long LightPixels(const RawRgbImage& image, const QRect& area, bool bottomRowFirst, int lightest) {
  long long light = 0;
  for (int y = std::max(0, area.top()); y <= std::min(image.size.height - 1, area.bottom()); ++y) {
    const int row = bottomRowFirst ? image.size.height - 1 - y : y;
    for (int x = std::max(0, area.left()); x <= std::min(image.size.width - 1, area.right()); ++x) {
      const uint8_t* p =
          image.Data() + static_cast<size_t>(row) * image.rowStride + static_cast<size_t>(x) * image.pixelSize;
      if (std::min({p[0], p[1], p[2]}) > lightest) ++light;
    }
  }
  return light;
}

bool Reddish(const QColor& colour) { return colour.red() > colour.green() + 80 && colour.red() > colour.blue() + 80; }

class ZQLMainWindowNoticesTest : public DemoWindowTest {};

TEST_F(ZQLMainWindowNoticesTest, TheWindowSaysWhatItRecordsWhereExportsWentAndOpensTheLicencePage) {
  ZQ_REQUIRE_TOOL("ldd");
  ZQ_REQUIRE_TOOL("pngcheck");
  const std::filesystem::path resources =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources);
  const std::filesystem::path page = resources / "copyright" / "index.html";
  // The page as ./run installs it, for the program this build made.
  const std::filesystem::path build = std::filesystem::path(ZQ_PROGRAM_PATH).parent_path().parent_path();
  const zqtest::CommandResult installed =
      zqtest::Run(zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/install-license-page.sh") + " " +
                  zqtest::Quoted(build.string()) + " " + zqtest::Quoted(resources.string()));
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  // The desktop's opener: a stub that notes what it was handed.
  const std::filesystem::path stubs = folders.Path() / "stub-bin";
  const std::filesystem::path opened = folders.Path() / "opened.txt";
  std::filesystem::create_directories(stubs);
  std::ofstream(stubs / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << zqtest::Quoted(opened.string())
                                    << "\n";
  std::filesystem::permissions(stubs / "xdg-open", std::filesystem::perms::owner_all);
  const ZqScopedEnvironment path("PATH", stubs.string() + ":" + std::getenv("PATH"));
  const std::filesystem::path exports = folders.Path() / "exports";
  std::filesystem::create_directories(exports);
  const std::filesystem::path locked = exports / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);

  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    QPushButton* record = live->recordControls();
    EXPECT_EQ(record->text().toStdString(), "Record");
    EXPECT_FALSE(Reddish(FaceColour(*record)));

    // Recording, the button is the red stop button.
    Click(record->mapToGlobal(record->rect().center()));
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 3; }));
    ASSERT_TRUE(Settles([&] { return record->text() == "Stop"; })) << record->text().toStdString();
    EXPECT_TRUE(Reddish(FaceColour(*record))) << "red while it records: " << FaceColour(*record).name().toStdString();
    Click(record->mapToGlobal(record->rect().center()));
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 2; }));
    EXPECT_EQ(record->text().toStdString(), "Record");
    EXPECT_FALSE(Reddish(FaceColour(*record))) << "its look back";

    // The spectrum's export says where it went; the next panel opens in that folder.
    const auto main = Main(application);
    ASSERT_TRUE(main && main->spectrumPlotController);
    ASSERT_TRUE(Settles([&] { return !main->spectrumPlotController->getCurrentPlotData().empty(); }))
        << "the first beam's spectrum reaches the plot";
    ClickMenuItem("File", "Export Spectrum as CSV…");
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(Settles([&] { return (panel = Visible<QFileDialog>("exportSavePanel")) != nullptr; }));
    EXPECT_NE(panel->directory().absolutePath().toStdString(), std::filesystem::current_path().string())
        << "not the working folder";
    const std::filesystem::path csv = exports / "spectrum.csv";
    TypeIntoPanel(*panel, csv.string());
    ASSERT_TRUE(Settles([&] { return std::filesystem::exists(csv); })) << "the spectrum is written";
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(Settles([&] { return (notice = DoneNotice()) != nullptr; })) << "the export says it is done";
    EXPECT_EQ(notice->text().toStdString(), "Export done");
    EXPECT_EQ(notice->informativeText().toStdString(), "The spectrum was exported to " + csv.string());
    QAbstractButton* ok = notice->buttons().value(0);
    ASSERT_NE(ok, nullptr);
    Click(ok->mapToGlobal(ok->rect().center()));
    ASSERT_TRUE(Settles([&] { return DoneNotice() == nullptr; }));

    ClickMenuItem("File", "Export Camera Image…");
    ASSERT_TRUE(Settles([&] {
      panel = Visible<QFileDialog>("exportSavePanel");
      return panel != nullptr && panel->isActiveWindow();
    }));
    EXPECT_EQ(panel->directory().absolutePath().toStdString(), exports.string()) << "the folder last used";
    // The proposal whole: the local time's name with the PNG ending.
    const QLineEdit* proposal = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(proposal, nullptr);
    EXPECT_TRUE(std::regex_match(proposal->text().toStdString(),
                                 std::regex("Cameraplot-Export-[0-9]{4}-[0-9]{2}-[0-9]{6}\\.png")))
        << proposal->text().toStdString();
    // Into a folder the user may not write: the export says it failed, and why.
    {
      const ZqScopedFilePermissions modes;
      ASSERT_TRUE(modes.Honoured());
      const std::filesystem::path refused = locked / "camera.png";
      TypeIntoPanel(*panel, refused.string());
      QMessageBox* failed = nullptr;
      ASSERT_TRUE(Settles([&] { return (failed = Notice("Export failed")) != nullptr; }));
      EXPECT_EQ(failed->informativeText().toStdString(), "Could not write the PNG file " + refused.string());
      EXPECT_EQ(DoneNotice(), nullptr);
      QAbstractButton* dismiss = failed->buttons().value(0);
      ASSERT_NE(dismiss, nullptr);
      Click(dismiss->mapToGlobal(dismiss->rect().center()));
      ASSERT_TRUE(Settles([&] { return Notice("Export failed") == nullptr; }));
      EXPECT_FALSE(std::filesystem::exists(refused));
    }
    // Into a folder it may write: a PNG file that pngcheck passes.
    ClickMenuItem("File", "Export Camera Image…");
    ASSERT_TRUE(Settles([&] {
      panel = Visible<QFileDialog>("exportSavePanel");
      return panel != nullptr && panel->isActiveWindow();
    }));
    const std::filesystem::path camera = exports / "camera.png";
    // The window as it shows itself, with its controls, for comparison.
    const ControlStrips strips = StripsOf(application);
    const std::shared_ptr<ZoomPanRotationControllerLayer> zoom =
        MainRecord(application)->GetZoomPanRotationControllerLayer();
    ASSERT_TRUE(zoom);
    const ZqRectangle2<float> strip = zoom->GetBackgroundRect();
    const std::unique_ptr<RawRgbImage> window = MainVideoView()->readPixelBuffer(4);
    ASSERT_TRUE(window);
    TypeIntoPanel(*panel, camera.string());
    ASSERT_TRUE(Settles([&] { return (notice = DoneNotice()) != nullptr; })) << "the camera export says it is done";
    EXPECT_EQ(notice->informativeText().toStdString(), "The camera picture was exported to " + camera.string());
    ok = notice->buttons().value(0);
    ASSERT_NE(ok, nullptr);
    Click(ok->mapToGlobal(ok->rect().center()));
    ASSERT_TRUE(Settles([&] { return DoneNotice() == nullptr; }));
    const zqtest::CommandResult checked = zqtest::Run("pngcheck " + zqtest::Quoted(camera.string()));
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    // The picture and the map as the view shows them, without the window's controls: in the
    // places of the map's strips (their labels and grips) and of the zoom strip (its grey
    // panel) the window draws light pixels, the camera picture next to none.
    const std::shared_ptr<RawRgbImage> written = ZqImageUtil::DecodeFileToRaw(camera.string(), false);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pixelSize, 4) << "RGBA";
    EXPECT_EQ(written->size.width, window->size.width);
    EXPECT_EQ(written->size.height, window->size.height);
    const int w = window->size.width;
    const int h = window->size.height;
    struct Place {
      const char* name;
      QRect area;  // top-down
      int lightest;
    };
    const Place places[] = {
        {"the dB strip", QRect(2, 2, strips.left - 4, h - strips.bottom - 4), 150},
        {"the band strip", QRect(strips.left + 2, h - strips.bottom + 2, w - strips.left - 4, strips.bottom - 4), 150},
        {"the zoom strip",
         QRect(int(strip.origin.x), h - int(strip.origin.y + strip.size.height), int(strip.size.width),
               int(strip.size.height)),
         90},
    };
    for (const Place& place : places) {
      const long long shown = LightPixels(*window, place.area, true, place.lightest);
      EXPECT_GT(shown, 100) << place.name << ": the window draws it there";
      EXPECT_LT(LightPixels(*written, place.area, false, place.lightest), shown / 4)
          << place.name << " is not in the camera picture";
    }

    // Help > About > "Licenses": the installed page through the desktop's opener.
    ClickMenuItem("Help", QString::fromStdString("About " + ZqEngine::GetMainModule().GetProductName()));
    QPushButton* licenses = nullptr;
    ASSERT_TRUE(Settles([&] { return (licenses = Visible<QPushButton>("licenseBtn")) != nullptr; }));
    EXPECT_EQ(licenses->text().toStdString(), "Licenses");
    Click(licenses->mapToGlobal(licenses->rect().center()));
    ASSERT_TRUE(Settles([&] { return !ReadFile(opened).empty(); }, std::chrono::seconds(20))) << "xdg-open was started";

    // An opener that finds no browser, as xdg-open says so: the program shows the page itself.
    std::ofstream(stubs / "xdg-open", std::ios::trunc)
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << zqtest::Quoted(opened.string())
        << "\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    Click(licenses->mapToGlobal(licenses->rect().center()));
    QDialog* shown = nullptr;
    ASSERT_TRUE(
        Settles([&] { return (shown = Visible<QDialog>("licensesPage")) != nullptr; }, std::chrono::seconds(20)))
        << "the page in the program's own window";
    auto* note = shown->findChild<QLabel*>("licensesPageNote");
    ASSERT_NE(note, nullptr);
    EXPECT_NE(note->text().toStdString().find(page.string()), std::string::npos) << note->text().toStdString();
    auto* browser = shown->findChild<QTextBrowser*>("licensesPageBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->source().toLocalFile().toStdString(), page.string());
    EXPECT_NE(browser->toPlainText().toStdString().find("libqt6core6"), std::string::npos) << "the page's listing";
    int pages = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      pages += top->objectName() == "licensesPage" && top->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(pages, 1) << "only the opener that failed brought the page up";
    shown->close();
    licenses->window()->close();

    // A file that is no recording, chosen with "Open..." in the recordings panel. The panel runs
    // its own event loop: it is answered from a timer of that loop.
    const std::filesystem::path broken = exports / "not a recording.vel";
    std::ofstream(broken) << "just text";
    QPushButton* closeLive = live->closeButton();
    Click(closeLive->mapToGlobal(closeLive->rect().center()));
    ASSERT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    auto* open = pane->findChild<QToolButton*>("openFileButton");
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(Settles([&] { return open->isVisible(); }));
    bool typed = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QFileDialog* chooser = Visible<QFileDialog>("openFilePanel");
      if (chooser == nullptr || !chooser->isActiveWindow()) return;
      answer.stop();
      TypeIntoPanel(*chooser, broken.string());
      typed = true;
    });
    answer.start();
    Click(open->mapToGlobal(open->rect().center()));
    ASSERT_TRUE(Settles([&] { return typed && Visible<QFileDialog>("openFilePanel") == nullptr; }));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(Settles([&] { return (alert = Notice("File is broken or no zql file")) != nullptr; }));
    EXPECT_EQ(alert->informativeText().toStdString(), "This file is not possible to recover.\n\n" + broken.string());
    QAbstractButton* dismissed = alert->buttons().value(0);
    ASSERT_NE(dismissed, nullptr);
    Click(dismissed->mapToGlobal(dismissed->rect().center()));
    ASSERT_TRUE(Settles([&] { return Notice("File is broken or no zql file") == nullptr; }));
  });
  EXPECT_EQ(ReadFile(opened), "file://" + page.string() + "\nfile://" + page.string() + "\n");
  const std::string listing = ReadFile(page);
  const std::set<std::string> libraries = LinkedLibraries(ZQ_PROGRAM_PATH);
  ASSERT_GT(libraries.size(), 20u);
  for (const std::string& library : libraries) {
    EXPECT_NE(listing.find("<code>" + library + "</code>"), std::string::npos) << library << " is not listed";
  }
  EXPECT_NE(listing.find("<td>libqt6core6</td>"), std::string::npos) << "with its package";
  EXPECT_NE(listing.find("LGPL-3 or GPL-2"), std::string::npos) << "and its licence";
}

}  // namespace

}  // namespace zqlmain_window_notices_test
