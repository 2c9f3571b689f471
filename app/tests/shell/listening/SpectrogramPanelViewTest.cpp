// The spectrogram window's panel and window: the initial settings and the first matrix's gain,
// the range fields and switches, the deliveries of the controller, the hover readout, the close
// report, one window at a time, and the export of its picture. The OpenGL view needs a display:
// the first test starts an Xvfb of its own and runs the others of this file again on it.
#include "ListeningPanelFixture.h"

#include <shell/listening/SpectrogramPanelView.h>
#include <shell/listening/SpectrogramView.h>
#include <shell/listening/SpectrogramViewTools.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/view/spectrogram/SpectrogramViewContent.h>

#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spectrogram_panel_view_test {

namespace {

// Drives the spectrogram panel and its window through the callbacks that a controller would use,
// and reads the outcome back from the widgets, the view's settings, the close reports and the
// exported files. The first test starts this program again as a child on a private X server; the
// two fixtures skip themselves outside that child run. Both keep the sinks that a shown panel
// hands out, so a test feeds matrices and pass bands by calling dataSink and settingsSink. Reports
// collect in a vector whose length tells how often a close was reported.
TEST(SpectrogramWindowRealDisplayTest, ThePanelAndWindowTestsPassOnAnXServer) {
  if (listening_test::InRealWindow()) GTEST_SKIP() << "the window's own run";
  ZqXvfbDisplay display(1600, 1000, true);
  ZQ_REQUIRE_DISPLAY(display);
  // Resolved in this process, because inside the shell that runs the command /proc/self would name
  // the shell's own binary.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // The filter names the two fixtures but not this test, and the environment variable makes this
  // test skip as well, so the child cannot start a child of its own. Software rendering lets the
  // OpenGL view work on a virtual display without a graphics card.
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display.Display() + " LIBGL_ALWAYS_SOFTWARE=1 ZQ_LISTENING_REAL_WINDOW=1 " +
                  zqtest::Quoted(program) + " --gtest_filter='SpectrogramPanelTest.*:SpectrogramWindowTest.*'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // GoogleTest ends with exit code 0 even when tests were skipped, so a skip in the child would
  // pass unnoticed without this search.
  EXPECT_EQ(result.output.find("SKIPPED"), std::string::npos) << result.output;
  // Five panel tests and three window tests make the 8. The number has to change with a test added
  // to or removed from either fixture; it also catches a filter that matches nothing.
  EXPECT_NE(result.output.find("[  PASSED  ] 8 tests"), std::string::npos) << result.output;
}

// A matrix whose largest value is given.
struct Matrix {
  // The block holds bins * rows values, 132 by default, filled with 1e-12 so that a greater
  // largest stands out. The release callback holds this, so a Matrix has to stay at its address:
  // after a copy or move the count would still go to the old object.
  explicit Matrix(float largest, int64_t bins = 33, int rows = 4) : values(static_cast<size_t>(bins) * rows, 1e-12f) {
    values[3] = largest;
    data = SpectrogramData::Create(values.data(), values.size(), bins, 48000.0, [this] { ++released; });
  }
  std::vector<float> values;
  int released = 0;
  // Declared last and therefore destroyed first: if this is the final reference, the release
  // callback still finds released and values alive.
  std::shared_ptr<SpectrogramData> data;
};

class SpectrogramPanelTest : public ::testing::Test {
 protected:
  // The environment is checked before Application() is called, so an ordinary run does not build
  // the offscreen application for tests that need OpenGL.
  void SetUp() override {
    if (!listening_test::InRealWindow())
      GTEST_SKIP() << "runs on the display of SpectrogramWindowRealDisplayTest.ThePanelAndWindowTestsPassOnAnXServer";
    listening_test::Application();
  }
  // GoogleTest calls this after a skipped SetUp too; panel is null then and the reset does
  // nothing. The reset comes here rather than in the destructor because the panel's callbacks
  // write to members through this, and those must still exist while it closes.
  void TearDown() override {
    panel.reset();
    QApplication::processEvents();
  }
  // The fields of initial are, in order, the lowest and highest frequency in Hz, the gain or
  // nullopt for none stored, the logarithmic scale, and whether to show just the selected pass
  // band. Opening again overwrites both sinks, so a test that opens twice drops the first panel
  // before.
  void Open(SpectrogramUISettings initial) {
    SpectrogramModel model;
    model.initialUISettings = initial;
    model.onData = [this](SpectrogramModel::DataSink sink) { dataSink = std::move(sink); };
    model.onSettings = [this](SpectrogramModel::SettingsSink sink) { settingsSink = std::move(sink); };
    panel = std::make_unique<SpectrogramPanelView>(
        std::move(model), [this] { ++snapshots; },
        [this](SpectrogramUISettings settings) { reports.push_back(settings); });
    panel->show();
    QApplication::processEvents();
  }
  // The sink runs directly on the test's thread; processing events afterwards lets whatever the
  // delivery queued finish before the test looks at the panel.
  void Deliver(const std::shared_ptr<SpectrogramData>& data) {
    dataSink(data);
    QApplication::processEvents();
  }
  void Settings(float minimum, float maximum, int64_t weighting) {
    settingsSink(minimum, maximum, weighting);
    QApplication::processEvents();
  }
  // setText does not send returnPressed, so the signal is emitted by hand. The focus is set first
  // so that a test can see the panel give it up once the input is handled.
  void Type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->setText(text);
    emit field->returnPressed();
  }

  std::unique_ptr<SpectrogramPanelView> panel;
  SpectrogramModel::DataSink dataSink;
  SpectrogramModel::SettingsSink settingsSink;
  std::vector<SpectrogramUISettings> reports;
  int snapshots = 0;
};

TEST_F(SpectrogramPanelTest, TheInitialSettingsShowAndTheFirstMatrixSetsTheGain) {
  Open({100, 20000, std::nullopt, true, false});
  ASSERT_TRUE(dataSink);
  ASSERT_TRUE(settingsSink);
  EXPECT_EQ(panel->minimumField()->text(), "100");
  EXPECT_EQ(panel->maximumField()->text(), "20000");
  EXPECT_EQ(panel->spectrogramSettings().minFreq, 20.0f) << "the view spans 20 Hz until the next change";
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().minFreq, 20.0f);
  // The slider counts in tenths: 500 is a gain of 50.0, the position shown while no gain is
  // stored.
  EXPECT_EQ(panel->gainSlider()->value(), 500);
  // The gain follows from the level of the largest value: 1e-5 is -50 dB and leads to a gain of 0,
  // where 1.0, at 0 dB, would lead to -50.
  Matrix first(0.00001f);
  Deliver(first.data);
  EXPECT_NEAR(panel->dynamicGain(), 0.0, 1e-4);
  EXPECT_NEAR(panel->view()->spectrogram().GetSettings().dBDynamicGain, 0.0f, 1e-4);
  EXPECT_EQ(panel->gainSlider()->value(), 0);
  EXPECT_EQ(panel->view()->spectrogram().GetData(), first.data);
  // As a first matrix this one would move the gain to -50. Here the gain has already been set, so
  // it must stay at 0.
  Matrix second(1.0f);
  Deliver(second.data);
  EXPECT_NEAR(panel->dynamicGain(), 0.0, 1e-4) << "set once";
  EXPECT_EQ(first.released, 1) << "the view released the matrix it replaced";
  // The user's slider.
  panel->gainSlider()->setValue(425);
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().dBDynamicGain, 42.5f);
  panel->panelDisappeared();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (SpectrogramUISettings{100, 20000, 42.5, true, false}));
  EXPECT_EQ(second.released, 1) << "the matrix held at the close is released";
  panel->panelDisappeared();
  EXPECT_EQ(reports.size(), 1u) << "reported once";
}

TEST_F(SpectrogramPanelTest, AStoredGainIsKeptAndAMatrixWithoutSuggestionAsksAgain) {
  Open({100, 20000, 35.0, false, false});
  EXPECT_EQ(panel->gainSlider()->value(), 350);
  EXPECT_FALSE(panel->spectrogramSettings().logarithmicScale);
  EXPECT_FALSE(panel->logarithmicSwitch()->isChecked());
  // A largest value of 1.0 would suggest -50, far enough from the stored 35.0 to show that the
  // suggestion is not taken.
  Matrix loud(1.0f);
  Deliver(loud.data);
  EXPECT_EQ(panel->dynamicGain(), 35.0);

  panel.reset();
  Open({100, 20000, std::nullopt, true, false});
  Matrix silent(0.0f);
  // The constructor fills the other values with 1e-12, so a largest of 0 alone does not make the
  // matrix silent. Assigning the same number of values reuses the vector's buffer, which keeps the
  // pointer given to Create valid.
  silent.values.assign(silent.values.size(), 0.0f);
  Deliver(silent.data);
  // A matrix of zeros has no level to derive a gain from. The flag must stay unset, or the next
  // matrix could not set the gain to -50.
  EXPECT_FALSE(panel->hasInitialDynamicGain());
  Matrix next(1.0f);
  Deliver(next.data);
  EXPECT_NEAR(panel->dynamicGain(), -50.0, 1e-6);
}

TEST_F(SpectrogramPanelTest, TheRangeFieldsResetValuesOutOfRange) {
  Open({100, 20000, std::nullopt, true, false});
  struct Case {
    bool minimum;
    QString typed;
    int64_t expected;
  };
  // The cases share one panel and build on each other. 10 and 25000 are refused, 20000 as the
  // minimum would meet the maximum, and abc is no number. Once 250 is accepted as the minimum, 250
  // as the maximum would leave an empty range and returns to 20000, while 8000 is accepted.
  // Another order would need other expected values.
  for (const Case& c :
       {Case{true, "10", 100}, Case{false, "25000", 20000}, Case{true, "20000", 100}, Case{true, "abc", 100},
        Case{true, "250", 250}, Case{false, "250", 20000}, Case{false, "8000", 8000}}) {
    QLineEdit* field = c.minimum ? panel->minimumField() : panel->maximumField();
    Type(field, c.typed);
    EXPECT_EQ(c.minimum ? panel->minFreqInt() : panel->maxFreqInt(), c.expected) << c.typed.toStdString();
    // The field has to show the value in use, not what was typed: abc left standing would convert
    // to 0 and fail here.
    EXPECT_EQ(field->text().toLongLong(), c.expected);
    EXPECT_FALSE(field->hasFocus());
  }
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().minFreq, 250.0f);
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().maxFreq, 8000.0f);
}

TEST_F(SpectrogramPanelTest, ThePassBandSwitchAndTheControllersDeliveries) {
  Open({100, 20000, std::nullopt, true, false});
  // The pass band arrives while its switch is off. The panel has to remember it without using it,
  // since turning the switch on below brings out 31.5 and 16000 with no further delivery. The
  // weighting, in contrast, applies at once.
  Settings(31.5f, 16000.0f, 0);
  EXPECT_EQ(panel->spectrogramSettings().minFreq, 100.0f) << "the user's own range";
  EXPECT_EQ(panel->spectrogramSettings().soundWeighting, SoundWeighting::dBA);
  panel->selectedRangeSwitch()->setChecked(true);
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().minFreq, 31.5f);
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().maxFreq, 16000.0f);
  // The fields show whole hertz with the fraction cut off, so 31.5 reads 31 while the view goes on
  // using 31.5.
  EXPECT_EQ(panel->minimumField()->text(), "31");
  EXPECT_EQ(panel->maximumField()->text(), "16000");
  EXPECT_FALSE(panel->minimumField()->isEnabled());
  EXPECT_FALSE(panel->maximumField()->isEnabled());
  // With the switch on, a new pass band goes straight through to the fields and the view.
  Settings(40.2f, 12000.0f, 3);
  EXPECT_EQ(panel->minimumField()->text(), "40");
  EXPECT_EQ(panel->spectrogramSettings().soundWeighting, SoundWeighting::unsupported) << "3 is no weighting";
  EXPECT_EQ(panel->view()->spectrogram().GetSettings().maxFreq, 12000.0f);
  panel->logarithmicSwitch()->setChecked(false);
  EXPECT_FALSE(panel->view()->spectrogram().GetSettings().logarithmicScale);
  panel->panelDisappeared();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].minFreq, 100) << "the user's own range, not the pass band";
  EXPECT_EQ(reports[0].maxFreq, 20000);
  EXPECT_TRUE(reports[0].showOnlySelected);
  EXPECT_FALSE(reports[0].logarithmicScale);
  SpectrogramFrequencyRange range;
  range.minFreqValue = 20.7f;
  range.maxFreqValue = 19999.9f;
  // The report cuts fractions off as well: rounding would turn 20.7 into 21 and 19999.9 into
  // 20000.
  const SpectrogramUISettings truncated = SpectrogramPanelView::closeReport(range, 50.0, true, false);
  EXPECT_EQ(truncated.minFreq, 20);
  EXPECT_EQ(truncated.maxFreq, 19999);
}

TEST_F(SpectrogramPanelTest, HoveringThickensTheBorderAndShowsTheReadout) {
  Open({100, 20000, std::nullopt, true, false});
  SpectrogramSettings settings;
  settings.minFreq = 20;
  settings.maxFreq = 20000;
  // The view still spans 20 to 20000 Hz here, although the fields show 100. Halfway along a
  // logarithmic axis lies 20 * sqrt(1000), about 632 Hz; a linear axis would give 10010, and a
  // range starting at 100 would give 1414.
  panel->view()->spectrogram().UpdateHoveredFrequency(0.5, 200);
  ASSERT_TRUE(panel->hoveredFrequency());
  EXPECT_EQ(panel->borderWidth(), 2);
  EXPECT_FALSE(panel->hoverReadout()->isHidden());
  EXPECT_EQ(panel->hoverReadout()->text(), "632 Hz");
  panel->view()->spectrogram().HandleMouseExited();
  EXPECT_FALSE(panel->hoveredFrequency());
  EXPECT_EQ(panel->borderWidth(), 1);
  EXPECT_TRUE(panel->hoverReadout()->isHidden());
  // The emphasized labels of the axis reach the column.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return panel->frequencyLabels().size() == 3;
  }));
  // Read after the wait has succeeded, because the labels may arrive some event passes after the
  // panel is shown.
  EXPECT_EQ(panel->labelTexts()[1]->text(), "1000 Hz");
  EXPECT_EQ(panel->exportButton()->toolTip(), "Export spectrogram");
}

// One window at a time: a second request closes it; its close reports the panel's settings, and
// the close function reports the defaults even when the window is gone.
class SpectrogramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!listening_test::InRealWindow())
      GTEST_SKIP() << "runs on the display of SpectrogramWindowRealDisplayTest.ThePanelAndWindowTestsPassOnAnXServer";
    listening_test::Application();
  }
  // The open window is state shared by the whole process. One left behind would make the next
  // test's first request close it instead of opening its own, and its close report would reach a
  // fixture that is gone.
  void TearDown() override {
    if (QWidget* open = SpectrogramViewTools::openWindow()) open->close();
    QApplication::processEvents();
  }
  // The requests of a test share the same sinks and the same reports, so the length of reports
  // shows whether any of them reported. The returned function is the close function of that one
  // request.
  std::function<void()> Show(SpectrogramUISettings settings = {}) {
    return SpectrogramViewTools::showWithInitialUiSettings(
        settings, [this](SpectrogramViewTools::DataSink sink) { dataSink = std::move(sink); },
        [this](SpectrogramViewTools::SettingsSink sink) { settingsSink = std::move(sink); },
        [this](SpectrogramUISettings s) { reports.push_back(s); });
  }
  std::string OnDisplay(const std::string& command) {
    // A missing variable is replaced by an empty string, since a std::string must not be built
    // from a null pointer.
    const char* display = std::getenv("DISPLAY");
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + std::string(display ? display : "") + " " + command);
    EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
    return result.output;
  }
  SpectrogramViewTools::DataSink dataSink;
  SpectrogramViewTools::SettingsSink settingsSink;
  std::vector<SpectrogramUISettings> reports;
  ZqTestTempFolder folder;
};

TEST_F(SpectrogramWindowTest, ASecondRequestClosesTheWindowAndTheCloseFunctionReportsDefaults) {
  const std::function<void()> close = Show({200, 8000, 30.0, true, false});
  QWidget* window = SpectrogramViewTools::openWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Spectrogram");
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(dataSink) << "the panel registered its sink when shown";
  // This request closes the first window and opens none, so its settings of 300 and 9000 Hz must
  // not turn up in a report.
  const std::function<void()> second = Show({300, 9000, std::nullopt, true, false});
  EXPECT_EQ(SpectrogramViewTools::openWindow(), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (SpectrogramUISettings{200, 8000, 30.0, true, false}));
  second();
  EXPECT_EQ(reports.size(), 1u) << "the second request's function does nothing";
  // The window of the first request is already gone, yet its close function still adds a report,
  // with default settings instead of the 200 to 8000 Hz reported earlier.
  close();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], SpectrogramUISettings{}) << "the close function reports the defaults";

  Show();
  ASSERT_NE(SpectrogramViewTools::openWindow(), nullptr);
  SpectrogramViewTools::openWindow()->close();
  EXPECT_EQ(SpectrogramViewTools::openWindow(), nullptr) << "the close button clears the window";
  Show();
  EXPECT_NE(SpectrogramViewTools::openWindow(), nullptr) << "so the next request opens a new one";
}

TEST_F(SpectrogramWindowTest, ThePictureIsWrittenAsJpegOnlyForJpgNames) {
  ZQ_REQUIRE_TOOL("djpeg");
  ZQ_REQUIRE_TOOL("pngcheck");
  // exportPicture returns an error text, and an empty string stands for success.
  EXPECT_FALSE(SpectrogramViewTools::exportPicture((folder.Path() / "none.png").string()).empty());
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "none.png")) << "no window: nothing written";
  SpectrogramViewTools::takeSnapshot();
  QMessageBox* box = nullptr;
  // The message box is not returned by takeSnapshot, so it is looked up by object name among the
  // top-level widgets. That it can be found and closed here also means takeSnapshot does not wait
  // for the user.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "spectrogramExportError" && widget->isVisible())
      box = static_cast<QMessageBox*>(widget);
  }
  ASSERT_NE(box, nullptr) << "the user is told";
  box->close();

  Show();
  QWidget* window = SpectrogramViewTools::openWindow();
  ASSERT_NE(window, nullptr);
  struct Case {
    std::string name;
    bool jpeg;
  };
  // The choice goes by the exact ending: .jpg gives a JPEG, while .jpeg and the upper-case .JPG
  // give a PNG under that name.
  for (const Case& c : {Case{"a.jpg", true}, Case{"b.png", false}, Case{"c.jpeg", false}, Case{"d.JPG", false}}) {
    const std::filesystem::path path = folder.Path() / c.name;
    ASSERT_EQ(SpectrogramViewTools::exportPicture(path.string()), "") << c.name;
    std::ifstream file(path, std::ios::binary);
    // 24 bytes reach just to the end of the height in a PNG: 8 of signature, 4 of chunk length, 4
    // of chunk type, then width at 16 and height at 20.
    std::vector<unsigned char> head(24);
    file.read(reinterpret_cast<char*>(head.data()), 24);
    if (c.jpeg) {
      EXPECT_EQ(head[0], 0xFF) << c.name;
      EXPECT_EQ(head[1], 0xD8) << c.name;
      // djpeg writes a header with width and height as text before the pixels, and 20 bytes are
      // enough to hold it. The pipe's exit code is that of head, so the size in the output is what
      // shows that the picture was decoded.
      const auto result = zqtest::Run("djpeg -pnm " + zqtest::Quoted(path.string()) + " | head -c 20");
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_NE(result.output.find(std::to_string(window->width()) + " " + std::to_string(window->height())),
                std::string::npos)
          << result.output;
    } else {
      EXPECT_EQ(head[1], 'P') << c.name;
      // PNG stores its numbers with the highest byte first.
      const auto number = [&](int at) {
        return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
      };
      EXPECT_EQ(number(16), window->width());
      EXPECT_EQ(number(20), window->height());
      EXPECT_EQ(zqtest::Run("pngcheck -q " + zqtest::Quoted(path.string())).exitCode, 0);
    }
  }
  // A folder that does not exist: nothing written, nothing left over.
  const std::filesystem::path missing = folder.Path() / "missing" / "e.png";
  EXPECT_NE(SpectrogramViewTools::exportPicture(missing.string()), "");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++files;
  }
  // The four pictures of the loop are expected; none.png and the file in the missing folder must
  // not have added anything.
  EXPECT_EQ(files, 4u) << "no temporary file is left";
}

// A tone of 6.4 to 6.7 kHz at 80 dB draws its rows in the map's last colour: read back by PIL
// from the exported picture at the tone's row. A click of xdotool on "Logarithmic scale" reaches
// the view.
TEST_F(SpectrogramWindowTest, AToneShowsInTheExportedPictureAndTheSwitchFollowsTheMouse) {
  ZQ_REQUIRE_TOOL("xdotool");
  Show({20, 20000, 50.0, false, false});
  QWidget* window = SpectrogramViewTools::openWindow();
  ASSERT_NE(window, nullptr);
  auto* panel = window->findChild<SpectrogramPanelView*>();
  ASSERT_NE(panel, nullptr);
  // Waits for the window to be exposed, since drawing and the later mouse click need it on the
  // screen, and for both sinks.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return window->windowHandle() != nullptr && window->windowHandle()->isExposed() && dataSink && settingsSink;
  }));
  // 513 bins of 46.875 Hz; no weighting; the view spans 20 to 20000 Hz linearly.
  std::vector<float> values(513 * 100, 1e-15f);
  for (int row = 0; row < 100; ++row) {
    // A row is stored with its highest frequency first, so bin 137 lies at index 375. Bins 137 to
    // 143 span 6422 to 6703 Hz and stand 60 dB above the background of 1e-15.
    for (int bin = 137; bin <= 143; ++bin) values[static_cast<size_t>(row) * 513 + (512 - bin)] = 1e-9f;
  }
  settingsSink(20.0f, 20000.0f, -1);
  dataSink(SpectrogramData::Create(values.data(), values.size(), 513, 48000.0, {}));
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return panel->view()->spectrogram().GetData() != nullptr;
  }));
  // The frame that the data asked for may already have been drawn in the pass that delivered it;
  // one more request is drawn after it in any case.
  const uint64_t drawn = panel->view()->framesDrawn();
  panel->view()->requestRedraw();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return panel->view()->framesDrawn() > drawn;
  }));
  EXPECT_EQ(panel->spectrogramSettings().soundWeighting, SoundWeighting::unsupported);
  EXPECT_FALSE(panel->spectrogramSettings().logarithmicScale);
  const std::filesystem::path path = folder.Path() / "tone.png";
  ASSERT_EQ(SpectrogramViewTools::exportPicture(path.string()), "");
  const QPoint origin = panel->view()->mapTo(window, QPoint(0, 0));
  // The picture covers the whole window, so the view's origin is added. 6590 Hz lies well inside
  // the tone's band, and on the linear axis it is 0.329 of the way up, about 67 percent of the
  // view's height from the top.
  const int y = origin.y() + static_cast<int>((1.0 - (6590.0 - 20.0) / 19980.0) * panel->view()->height());
  const int x = origin.x() + panel->view()->width() / 2;
  const auto map = ZQLThemeManager::currentTheme().heatmapColormap();
  ASSERT_TRUE(map && map->size() == 5);
  const ZQLColor last = (*map)[4];
  const std::string script =
      "from PIL import Image\n"
      "import sys\n"
      "p = Image.open(sys.argv[1]).convert('RGB').getpixel((int(sys.argv[2]), int(sys.argv[3])))\n"
      "want = [float(v) * 255 for v in sys.argv[4:7]]\n"
      "assert all(abs(a - b) <= 4 for a, b in zip(p, want)), (p, want)\n";
  const std::filesystem::path scriptPath = folder.Path() / "pixel.py";
  // The temporary stream is closed at the end of this statement, so the script is completely
  // written before Python starts.
  std::ofstream(scriptPath) << script;
  const zqtest::CommandResult check =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(scriptPath.string()) + " " + zqtest::Quoted(path.string()) +
                  " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(last.red) + " " +
                  std::to_string(last.green) + " " + std::to_string(last.blue));
  EXPECT_EQ(check.exitCode, 0) << check.output;

  QCheckBox* logarithmic = panel->logarithmicSwitch();
  // The point lies near the left end of the check box, where its indicator is, and is converted to
  // screen coordinates for xdotool.
  const QPoint at = logarithmic->mapToGlobal(QPoint(8, logarithmic->height() / 2));
  OnDisplay("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  // The window was opened with the linear scale, so a logarithmic one can come only from the
  // click, which travels through the X server and needs events processed to arrive.
  EXPECT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return panel->view()->spectrogram().GetSettings().logarithmicScale;
  })) << "the click reaches the switch and the view";
}

}  // namespace

}  // namespace spectrogram_panel_view_test
