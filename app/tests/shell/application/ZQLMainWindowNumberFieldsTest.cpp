// The number fields of the main window over the demo simulation, typed into with xdotool: the
// temperature and the distance over the picture, the beam panel's distance and the spectrogram
// window's frequency range each refuse "nan", "inf", "-inf", "1e400" and "0x10" and keep the value
// they had (in the environment, at the beam, in the spectrogram's range); the field shows that
// value again. The range editors' milliseconds fields read such a text as no fraction: that end
// of the range falls on its whole second and the field shows ".000".
#include "ListeningDemoWindowFixture.h"

#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/browser/panes/ZQLTimeRangeExportPanel.h>
#include <shell/listening/SpectrogramPanelView.h>
#include <shell/listening/SpectrogramViewTools.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/session/FileSessionResource.h>
#include <core/session/UserEnvironment.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zqlmain_window_number_fields_test {

namespace {

using namespace demowindow;

const char* const kRefused[] = {"nan", "inf", "-inf", "1e400", "0x10"};

constexpr int64_t kSecondNs = 1'000'000'000;
constexpr int64_t kHalfSecondNs = kSecondNs / 2;

// A range's start and end in nanoseconds since 1970.
using NsRange = std::pair<int64_t, int64_t>;

class ZQLMainWindowNumberFieldsTest : public DemoWindowTest {
 protected:
  // The visible field of that name below the widget.
  static QLineEdit* FieldIn(QWidget& parent, const char* name) {
    for (QLineEdit* field : parent.findChildren<QLineEdit*>(name)) {
      if (field->isVisible()) return field;
    }
    return nullptr;
  }
  // Types the text over the field's text and ends the edit with the key (Return, or Tab, which
  // takes the keys elsewhere); the field is clicked into unless it has the keys already.
  void TypeInto(QLineEdit& field, const std::string& text, const char* endKey = "Return") {
    if (!field.hasFocus()) Click(field.mapToGlobal(field.rect().center()));
    ASSERT_TRUE(Settles([&] { return field.hasFocus(); })) << field.objectName().toStdString() << " takes the keys";
    Xdotool("key ctrl+a type --delay 5 -- " + zqtest::Quoted(text));
    ASSERT_TRUE(Settles([&] { return field.text().toStdString() == text; }));
    Xdotool(std::string("key ") + endKey);
  }
  // Each refused text typed into the field leaves the stored value and puts it back in the field.
  void ExpectRefused(QLineEdit& field, const std::function<double()>& stored, const char* what) {
    const double before = stored();
    const QString shown = field.text();
    for (const char* text : kRefused) {
      ASSERT_NO_FATAL_FAILURE(TypeInto(field, text));
      EXPECT_TRUE(Settles([&] { return field.text() == shown; }, std::chrono::seconds(10)))
          << what << " after \"" << text << "\" shows " << field.text().toStdString();
      EXPECT_EQ(stored(), before) << what << " after \"" << text << "\"";
    }
  }
  // Each refused text typed into a milliseconds field of a range editor whose side shows the whole
  // second `second`, each after ".500", which puts the side half a second past it: the text puts
  // the side back on the second, the field shows ".000", its stepper 0, and the other side stays.
  // `range` reads the range the editor's owner holds; `endKey` ends each edit.
  void ExpectNoFraction(QWidget& editor, bool startSide, int64_t second, const std::function<NsRange()>& range,
                        const char* endKey, const char* what) {
    auto* field = editor.findChild<QLineEdit*>(startSide ? "selectionStartMillisField" : "selectionEndMillisField");
    auto* stepper =
        editor.findChild<QDoubleSpinBox*>(startSide ? "selectionStartMillisStepper" : "selectionEndMillisStepper");
    ASSERT_TRUE(field != nullptr && stepper != nullptr);
    const auto side = [&] { return startSide ? range().first : range().second; };
    const auto other = [&] { return startSide ? range().second : range().first; };
    const int64_t kept = other();
    for (const char* text : kRefused) {
      ASSERT_NO_FATAL_FAILURE(TypeInto(*field, ".500", endKey));
      ASSERT_TRUE(Settles([&] { return side() == second + kHalfSecondNs && field->text() == ".500"; },
                          std::chrono::seconds(10)))
          << what << " takes \".500\": " << side() - second << " ns past its second, shows "
          << field->text().toStdString();
      ASSERT_NO_FATAL_FAILURE(TypeInto(*field, text, endKey));
      EXPECT_TRUE(Settles([&] { return side() == second && field->text() == ".000"; }, std::chrono::seconds(10)))
          << what << " after \"" << text << "\": " << side() - second << " ns past its second, shows "
          << field->text().toStdString();
      EXPECT_EQ(other(), kept) << what << " after \"" << text << "\" moved the other end";
      EXPECT_TRUE(std::isfinite(stepper->value()) && stepper->value() == 0.0)
          << what << "'s stepper after \"" << text << "\": " << stepper->value();
    }
  }
};

TEST_F(ZQLMainWindowNumberFieldsTest, EveryNumberFieldRefusesNonFiniteAndHexadecimalNumbers) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 2)) << "the live map";
    const auto main = Main(application);
    QWidget* window = MainVideoView()->window();
    QWidget* environment = window->findChild<QWidget*>("environmentBar");
    ASSERT_NE(environment, nullptr);
    const auto user = GetSession()->GetSessionResource<UserEnvironment>();
    const auto stored = [&](const char* key) {
      return [user, key] { return user->GetEnvironmentValue(key).GetDouble(); };
    };

    QLineEdit* temperature = FieldIn(*environment, "temperatureLabel");
    ASSERT_NE(temperature, nullptr);
    ExpectRefused(*temperature, stored(ZQLCocoaControlViewController::kTemperatureKey), "the temperature");
    EXPECT_EQ(main->lastTemperature(), ZQLCocoaControlViewController::kDefaultTemperature);

    QLineEdit* distance = FieldIn(*environment, "distanceLabel");
    ASSERT_NE(distance, nullptr);
    ExpectRefused(*distance, stored(ZQLCocoaControlViewController::kDistanceKey), "the distance");

    QLineEdit* beamDistance = FieldIn(*main->audioStackController->view(), "distanceLabel");
    ASSERT_NE(beamDistance, nullptr);
    const auto point = Listening()->GetBeams().begin()->second->GetSpatialController()->GetMainControllable();
    ExpectRefused(
        *beamDistance, [&] { return double(point->GetFocalPoint().z); }, "the beam's distance");

    // The spectrogram window of the listening beam: its range is whole hertz.
    QAction* showSpectrogram = nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
      if (action->text() == "Show Spectrogram") showSpectrogram = action;
    }
    ASSERT_NE(showSpectrogram, nullptr);
    showSpectrogram->trigger();
    SpectrogramPanelView* panel = nullptr;
    ASSERT_TRUE(Settles(
        [&] {
          QWidget* shown = SpectrogramViewTools::openWindow();
          panel = shown != nullptr ? shown->findChild<SpectrogramPanelView*>() : nullptr;
          return panel != nullptr && panel->isVisible() && panel->minimumField()->isEnabled() &&
                 panel->maximumField()->isEnabled();
        },
        std::chrono::seconds(30)))
        << "the spectrogram window with its range fields";
    ExpectRefused(
        *panel->minimumField(), [panel] { return double(panel->minFreqInt()); }, "the spectrogram's lowest frequency");
    ExpectRefused(
        *panel->maximumField(), [panel] { return double(panel->maxFreqInt()); }, "the spectrogram's highest frequency");
  });
}

// The playback bar's range editor over a paused recording, then the source browser's time-range
// export: in both, the table typed into the start's and the end's milliseconds field.
TEST_F(ZQLMainWindowNumberFieldsTest, TheRangeEditorsReadWhatIsNoFractionOfASecondAsZero) {
  RunWindow([&](ZQLCocoaApplication& application) {
    const QPoint row = ShowTheDemoRecording(application);
    Xdotool("mousemove " + std::to_string(row.x()) + " " + std::to_string(row.y()) + " click --repeat 2 1");
    const auto file = GetSession()->GetSessionResource<FileSessionResource>();
    ASSERT_TRUE(Settles([&] { return file->GetPlaybackState() == FileSessionResource::kPlaying; }));
    // Paused, the picture stands still while the fields are typed into.
    ClickMenuItem("Playback", "Pause");
    ASSERT_TRUE(Settles([&] { return file->GetPlaybackState() != FileSessionResource::kPlaying; }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto timeline =
        root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
    ASSERT_NE(timeline, nullptr);
    ZQLTimelineOverlayView* overlay = timeline->overlayView();
    QWidget* window = MainVideoView()->window();
    auto* edit = window->findChild<QToolButton*>("editSelectionButton");
    ASSERT_TRUE(overlay != nullptr && edit != nullptr);
    // The recording's range reaches the timeline a moment after it opens.
    ASSERT_TRUE(Settles([&] {
      return edit->isEnabled() && edit->isVisible() && overlay->startTimestamp() && overlay->endTimestamp() &&
             overlay->endTimestamp()->nanoSecondsSince1970() - overlay->startTimestamp()->nanoSecondsSince1970() >
                 3 * kSecondNs;
    })) << "the recording, over 3 s long, is open and its marker area can be edited";
    // Two whole seconds inside the recording; the marker area starts and ends half a second past them.
    const int64_t first = overlay->startTimestamp()->nanoSecondsSince1970() / kSecondNs * kSecondNs + kSecondNs;
    const int64_t second = first + kSecondNs;
    overlay->setSelectedAreaStart(ZQLStreamTimestamp(first + kHalfSecondNs),
                                  ZQLStreamTimestamp(second + kHalfSecondNs));
    const auto area = [overlay] {
      return NsRange{overlay->selectedAreaStart().nanoSecondsSince1970(),
                     overlay->selectedAreaEnd().nanoSecondsSince1970()};
    };

    QWidget* popover = OpenTheRangeEditor(*edit);
    ASSERT_NE(popover, nullptr) << "the range editor opens";
    ASSERT_NO_FATAL_FAILURE(ExpectNoFraction(*popover, true, first, area, "Return", "the marker area's start"));
    ASSERT_NO_FATAL_FAILURE(ExpectNoFraction(*popover, false, second, area, "Return", "the marker area's end"));
    EXPECT_EQ(area(), (NsRange{first, second}));
    EXPECT_TRUE(popover->isVisible()) << "the editor stays open while it is typed into";
    auto* done = popover->findChild<QToolButton*>("selectionEditPopoverCloseButton");
    ASSERT_NE(done, nullptr);
    Click(done->mapToGlobal(done->rect().center()));
    ASSERT_TRUE(Settles([&] { return !popover->isVisible(); }));

    // The time-range export opens on the marker area. Its edits end with Tab: Return, as in any
    // dialog, would also press its default button, "Export".
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    QPushButton* exportRange = pane->exportTimeRangeMenuItem();
    ASSERT_TRUE(Settles([&] { return exportRange->isEnabled() && exportRange->isVisible(); }));
    Click(exportRange->mapToGlobal(exportRange->rect().center()));
    ZQLTimeRangeExportPanel* panel = pane->timeRangeExportPanel();
    ASSERT_TRUE(Settles([&] { return panel->isVisible(); })) << "the export panel opens";
    const auto exported = [panel] {
      return NsRange{panel->activeRangeStart().GetNanoSeconds(), panel->activeRangeEnd().GetNanoSeconds()};
    };
    ASSERT_EQ(exported(), (NsRange{first, second}));
    ASSERT_NO_FATAL_FAILURE(ExpectNoFraction(*panel, true, first, exported, "Tab", "the exported range's start"));
    ASSERT_NO_FATAL_FAILURE(ExpectNoFraction(*panel, false, second, exported, "Tab", "the exported range's end"));
    // Tab has taken the keys on to the end's stepper, which takes a typed fraction once it is whole.
    auto* stepper = panel->findChild<QDoubleSpinBox*>("selectionEndMillisStepper");
    ASSERT_NE(stepper, nullptr);
    ASSERT_TRUE(Settles([&] { return stepper->hasFocus(); }, std::chrono::seconds(10)));
    Xdotool("key ctrl+a type --delay 5 -- 0.25");
    Xdotool("key Tab");
    EXPECT_TRUE(Settles(
        [&] {
          return exported() == NsRange{first, second + kSecondNs / 4};
        },
        std::chrono::seconds(10)))
        << "the end " << exported().second - second << " ns past its second";
    EXPECT_EQ(panel->findChild<QLineEdit*>("selectionEndMillisField")->text().toStdString(), ".250");
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
      if (button->text() == "Cancel") Click(button->mapToGlobal(button->rect().center()));
    }
    ASSERT_TRUE(Settles([&] { return !panel->isVisible(); }));
    EXPECT_EQ(area(), (NsRange{first, second})) << "the export's editor keeps to its panel";
  });
}

}  // namespace

}  // namespace zqlmain_window_number_fields_test
