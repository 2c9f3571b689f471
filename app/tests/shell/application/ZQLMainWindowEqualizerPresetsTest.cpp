// The equaliser presets of the main window over the demo simulation, with a user's preset folder
// that holds, beside a good preset, a file cut short and another program's JSON file: the
// listening panel's preset popup lists the factory presets and the good one, and a new preset is
// saved through the preset menu and its sheet, clicked and typed with xdotool.
#include "ListeningDemoWindowFixture.h"

#include <shell/controls/ZQLRangedSlider.h>
#include <shell/controls/ZQLValidatedTextAlertController.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>

#include "support/ZqTestTempFolder.h"

#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <modules/audio/AudioEngine.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>

#include <QAbstractAnimation>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zqlmain_window_equalizer_presets_test {

namespace {

using namespace demowindow;
using Presets = ParametricEqualizerPresetManager;

std::filesystem::path UserPresetFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "eqpresets";
}

class ZQLMainWindowEqualizerPresetsTest : public DemoWindowTest {
 protected:
  void SetUp() override {
    auto mine = ParametricEqualizerConfig::Create();
    auto peak = std::make_shared<EqPeakFilter>(700.0);
    peak->SetGain(4.0);
    mine->AddPassbandFilter(peak);
    const std::string good = ZqValue(mine->AsList()).ToJson(false);
    std::filesystem::create_directories(UserPresetFolder());
    ZqTestTempFolder::WriteFile(UserPresetFolder() / "Mine.json", good);
    ZqTestTempFolder::WriteFile(UserPresetFolder() / "Cut short.json", good.substr(0, good.size() / 3));
    ZqTestTempFolder::WriteFile(UserPresetFolder() / "Foreign.json", R"({"recentFiles": ["a.vel"]})");
    DemoWindowTest::SetUp();
  }
  std::optional<AudioEngine::EqualizerPresetFolders> PresetFolders() override {
    return AudioEngine::EqualizerPresetFolders{std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "eqpresets",
                                               UserPresetFolder()};
  }
};

TEST_F(ZQLMainWindowEqualizerPresetsTest, UnreadablePresetFilesLeaveTheOthersListedAndANewOneIsSaved) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 3));
    const auto main = Main(application);
    ASSERT_TRUE(main && main->audioStackController);
    ZQLParametricEqualizerController* equalizer = main->audioStackController->parametericEqualizerController();
    ASSERT_NE(equalizer, nullptr);
    const std::shared_ptr<Presets> presets = FindModule<AudioEngine>(*engine)->GetParametricEqualizerPresetManager();
    ASSERT_TRUE(presets) << "the engine keeps its presets";
    const std::set<std::string> factory = presets->GetPresetNames(Presets::SystemPreset);
    EXPECT_EQ(factory.count("Default band"), 1u);

    // The popup lists the factory presets, then the good user preset.
    QComboBox* popup = equalizer->presetPopop();
    ASSERT_TRUE(Settles([&] { return popup->isVisible(); })) << "the equaliser shows its presets";
    std::vector<std::string> listed;
    for (int i = 0; i < popup->count(); ++i) {
      if (!popup->itemText(i).isEmpty()) listed.push_back(popup->itemText(i).toStdString());
    }
    std::vector<std::string> expected(factory.begin(), factory.end());
    expected.push_back("Mine");
    EXPECT_EQ(listed, expected);

    // A band other than the preset's: the beam's equaliser then holds no preset's settings.
    QWidget* window = MainVideoView()->window();
    auto* slider = window->findChild<ZQLRangedSlider*>("frequencySlider");
    ASSERT_NE(slider, nullptr);
    const auto at = [&](double x) { return slider->mapToGlobal(QPoint(int(std::lround(x)), slider->height() / 2)); };
    Drag(at(slider->upperThumbCenterX()),
         at(slider->lowerThumbCenterX() + (slider->upperThumbCenterX() - slider->lowerThumbCenterX()) / 2));
    ASSERT_TRUE(Settles([&] { return equalizer->presetActionSaveAsMenuItem()->isEnabled(); }))
        << "an edited equaliser can be saved";

    // The preset menu's "Save filter preset…", and a name typed into its sheet.
    const auto settled = [&] {
      return equalizer->closingConstraint() == nullptr ||
             equalizer->closingConstraint()->state() != QAbstractAnimation::Running;
    };
    ASSERT_TRUE(Settles([&] { return main->audioStackController->selectedBeamController() != nullptr && settled(); }));
    if (equalizer->disclosureIsClosed()) {
      QToolButton* unfold = equalizer->disclosureButton();
      Click(unfold->mapToGlobal(unfold->rect().center()));
    }
    QToolButton* actions = equalizer->presetActionControl();
    ASSERT_TRUE(Settles([&] { return !equalizer->disclosureIsClosed() && actions->isVisible() && settled(); }))
        << "the panel unfolds with its preset menu: closed " << equalizer->disclosureIsClosed() << ", menu shown "
        << actions->isVisible();
    // The menu runs a loop of its own while it is open: its item is clicked from there.
    QMenu* menu = actions->menu();
    ASSERT_NE(menu, nullptr);
    QAction* saveAs = equalizer->presetActionSaveAsMenuItem();
    bool chosen = false;
    QTimer chooser;
    chooser.setInterval(20);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      if (!menu->isVisible() || menu->actionGeometry(saveAs).isEmpty()) return;
      chooser.stop();
      chosen = true;
      Click(menu->mapToGlobal(menu->actionGeometry(saveAs).center()));
    });
    chooser.start();
    Click(actions->mapToGlobal(actions->rect().center()));
    ASSERT_TRUE(Settles([&] { return chosen && !menu->isVisible(); })) << "the preset menu opens and closes";
    ZQLValidatedTextAlertController* sheet = nullptr;
    ASSERT_TRUE(Settles([&] {
      sheet = equalizer->textInputController();
      return sheet != nullptr && sheet->isVisible() && sheet->isActiveWindow();
    })) << "the sheet asks for a name";
    EXPECT_EQ(sheet->textField()->text().toStdString(), "User filter");
    sheet->textField()->setFocus();
    Xdotool("key ctrl+a");
    Xdotool("type --delay 5 'Narrow band'");
    ASSERT_TRUE(Settles([&] { return sheet->textField()->text() == "Narrow band"; }));
    QPushButton* create = sheet->okButton();
    Click(create->mapToGlobal(create->rect().center()));
    ASSERT_TRUE(Settles([&] { return presets->GetPresetNames(Presets::UserPreset).count("Narrow band") == 1; }))
        << "the sheet's Create saves the preset";
    EXPECT_EQ(presets->GetPresetNames(Presets::UserPreset), (std::set<std::string>{"Mine", "Narrow band"}));
    EXPECT_EQ(popup->currentText().toStdString(), "Narrow band");
    // Its file reads back as an equaliser configuration; the files the load left out are as they were.
    const auto saved = ZqJsonParser::ParseAsZqValue(
        std::make_shared<ZqFileIoStream>(UserPresetFolder() / "Narrow band.json", ZqStream::Read), -1);
    ASSERT_TRUE(saved && saved->GetValueType() == ZqValue::ZqValueType::KeyValueList);
    EXPECT_TRUE(
        ParametricEqualizerConfig::Create(saved->GetKeyValueList())
            ->GetHashValue()
            ->IsEqualTo(presets->GetEqualizerConfigForPreset({Presets::UserPreset, "Narrow band"})->GetHashValue()));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(UserPresetFolder() / "Foreign.json"), R"({"recentFiles": ["a.vel"]})");
  });
}

}  // namespace

}  // namespace zqlmain_window_equalizer_presets_test
