// The number fields of the main window over the demo simulation, typed into with xdotool: the
// temperature and the distance over the picture, the beam panel's distance and the spectrogram
// window's frequency range each refuse "nan", "inf", "-inf", "1e400" and "0x10" and keep the value
// they had (in the environment, at the beam, in the spectrogram's range); the field shows that
// value again.
#include "ListeningDemoWindowFixture.h"

#include <shell/listening/SpectrogramPanelView.h>
#include <shell/listening/SpectrogramViewTools.h>
#include <shell/listening/ZQLAudioStackController.h>

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/session/UserEnvironment.h>

#include <QAction>
#include <QLineEdit>

#include <functional>
#include <string>
#include <vector>

namespace zqlmain_window_number_fields_test {

namespace {

using namespace demowindow;

const char* const kRefused[] = {"nan", "inf", "-inf", "1e400", "0x10"};

class ZQLMainWindowNumberFieldsTest : public DemoWindowTest {
 protected:
  // The visible field of that name below the widget.
  static QLineEdit* FieldIn(QWidget& parent, const char* name) {
    for (QLineEdit* field : parent.findChildren<QLineEdit*>(name)) {
      if (field->isVisible()) return field;
    }
    return nullptr;
  }
  // Types the text over the field's text and ends the edit with Return; the field is clicked
  // into unless it has the keys already.
  void TypeInto(QLineEdit& field, const std::string& text) {
    if (!field.hasFocus()) Click(field.mapToGlobal(field.rect().center()));
    ASSERT_TRUE(Settles([&] { return field.hasFocus(); })) << field.objectName().toStdString() << " takes the keys";
    Xdotool("key ctrl+a type --delay 5 -- " + zqtest::Quoted(text));
    ASSERT_TRUE(Settles([&] { return field.text().toStdString() == text; }));
    Xdotool("key Return");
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

}  // namespace

}  // namespace zqlmain_window_number_fields_test
