/*
 * Drives the parametric equalizer panel and checks that its widgets and the beam's filter
 * configuration stay in step, in both directions. Changes made in the configuration, also from
 * another thread, are followed by Drain() before the handles, curve and menus are read; drags,
 * popovers and menu actions go the other way and are checked in the configuration. The preset
 * tests work on the engine's preset manager and answer the panel's sheets and alerts by calling
 * their buttons. The last test has scipy recompute the drawn curve from the live effect's own
 * coefficients.
 */
#include "EqualizerPanelFixture.h"

#include <shell/listening/ZQLUserDefaults.h>

#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/signal/ZqScopedConnection.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zqlparametric_equalizer_controller_test {

namespace {

using equalizer_test::EqualizerPanelTest;
using Presets = ParametricEqualizerPresetManager;

std::shared_ptr<EqPeakFilter> Peak(double frequencyHz, double gainDb) {
  auto peak = std::make_shared<EqPeakFilter>(frequencyHz);
  peak->SetGain(gainDb);
  return peak;
}

// Drags far beyond the limits and reads what the filters kept. A peak ends at 10000 Hz and 21 dB,
// a high shelf at 15000 Hz and 20 dB either way, so the limits belong to the filter type and not
// to the plot.
TEST_F(EqualizerPanelTest, DraggedHandlesStopAtTheirFiltersLimits) {
  // The handles then sit on the plot (the low-pass would pull the high shelf's plateau below it).
  config->GetHighpassFilter()->SetEnabled(false);
  config->GetLowpassFilter()->SetEnabled(false);
  auto peak = Peak(1000.0, 6.0);
  config->AddPassbandFilter(peak);
  auto shelf = std::make_shared<EqHighShelfFilter>(3000.0);
  config->AddPassbandFilter(shelf);
  Drain();
  // The handles are laid out again before each drag, so that the drag begins where the handle now
  // is and not where the drag before it began.
  view->layoutHandles();
  Drag(HandleOf(peak), {{5000.0, 20.0}, {40000.0, 39.0}});
  EXPECT_DOUBLE_EQ(peak->GetAnchorFrequency(), 10000.0);
  EXPECT_DOUBLE_EQ(peak->GetGain(), 21.0);
  view->layoutHandles();
  Drag(HandleOf(shelf), {{19000.0, 39.0}});
  EXPECT_DOUBLE_EQ(shelf->GetAnchorFrequency(), 15000.0);
  EXPECT_DOUBLE_EQ(shelf->GetGain(), 20.0);
  view->layoutHandles();
  // The same shelf is pulled to the other end to show that the gain has a lower limit as well.
  Drag(HandleOf(shelf), {{19000.0, -79.0}});
  EXPECT_DOUBLE_EQ(shelf->GetGain(), -20.0);
  EXPECT_EQ(view->selectedHandle(), nullptr) << "a drag leaves no handle selected";
}

TEST_F(EqualizerPanelTest, APeakFollowsTheCursorsMovementNotTheCursor) {
  auto peak = Peak(1000.0, 6.0);
  config->AddPassbandFilter(peak);
  Drain();
  const auto controller = eq->controllerForFilter(peak);
  ASSERT_NE(controller, nullptr);
  ZQLDecibelFrequencyPlotBox& box = view->plotBox();
  // The cursor takes hold 3 dB above the handle's centre and moves up by 4 dB, so the peak goes
  // from 6 to 10 dB. If it jumped to the cursor it would end at 13 dB.
  const double above = HandleOf(peak)->gainPositionInDb() + 3.0;
  controller->dragStart(box.pointForFrequency(1000.0, above));
  controller->dragged(box.pointForFrequency(1000.0, above + 4.0));
  controller->dragEnd(box.pointForFrequency(1000.0, above + 4.0));
  // The small tolerances allow for the way from hertz and decibels to a point on the plot and
  // back.
  EXPECT_NEAR(peak->GetGain(), 10.0, 1e-9);
  EXPECT_NEAR(peak->GetAnchorFrequency(), 1000.0, 1e-6);
}

TEST_F(EqualizerPanelTest, ACutoffHandleMovesOnlyItsFrequency) {
  auto highpass = config->GetHighpassFilter();
  const int sections = highpass->GetCascadingFactor();
  // The drag also goes up to 30 dB, but a cutoff filter has no gain to set: only the frequency may
  // follow, and the slope, held as the number of cascaded sections, must stay.
  Drag(HandleOf(highpass), {{300.0, 30.0}});
  // One percent, here 3 Hz, allows for the handle landing on a position of the plot.
  EXPECT_NEAR(highpass->GetAnchorFrequency(), 300.0, 300.0 * 0.01);
  EXPECT_EQ(highpass->GetCascadingFactor(), sections);
}

TEST_F(EqualizerPanelTest, APressWithoutMovementTogglesTheSelectionAndCallsNoDrag) {
  auto peak = Peak(1000.0, -4.0);
  config->AddPassbandFilter(peak);
  Drain();
  const double before = peak->GetGain();
  ZQLParametricEqualizerHandle* handle = HandleOf(peak);
  // The press and release points are given in the window's coordinates, so the handle's centre is
  // mapped there first.
  const QPointF centre = handle->mapTo(handle->window(), QPointF(handle->rect().center()));
  // Press and release at the same point count as a click and not as a drag: the first click
  // selects the handle and opens its popover, the second ends the selection, and the gain stays as
  // it was.
  handle->pressAt(centre);
  handle->releaseAt(centre);
  EXPECT_EQ(view->selectedHandle(), handle);
  EXPECT_TRUE(eq->controllerForFilter(peak)->handleSelected());
  ASSERT_NE(eq->controllerForFilter(peak)->filterPopover(), nullptr);
  EXPECT_EQ(eq->controllerForFilter(peak)->filterPopover()->objectName(), "ZQLEqPeakFilter");
  handle->pressAt(centre);
  handle->releaseAt(centre);
  EXPECT_EQ(view->selectedHandle(), nullptr);
  EXPECT_DOUBLE_EQ(peak->GetGain(), before);
  // The popover closed by a click elsewhere ends the selection too.
  handle->pressAt(centre);
  handle->releaseAt(centre);
  ASSERT_TRUE(eq->controllerForFilter(peak)->isPopoverShown());
  eq->controllerForFilter(peak)->filterPopover()->hide();
  EXPECT_EQ(view->selectedHandle(), nullptr);
  EXPECT_FALSE(eq->controllerForFilter(peak)->handleSelected());
}

TEST_F(EqualizerPanelTest, ThePopoversRemoveAPeakAndSetACutoffsSlopeAndSwitch) {
  auto peak = Peak(1000.0, 6.0);
  config->AddPassbandFilter(peak);
  Drain();
  view->selectHandle(HandleOf(peak));
  QWidget* popover = eq->controllerForFilter(peak)->filterPopover();
  ASSERT_NE(popover, nullptr);
  // The click removes the filter from the configuration; after Drain() the panel must have dropped
  // the controller that belonged to it as well.
  popover->findChild<QPushButton*>("filterRemoveButton")->click();
  Drain();
  const auto filters = config->GetPassbandFilters();
  EXPECT_EQ(std::find(filters.begin(), filters.end(), peak), filters.end());
  EXPECT_EQ(eq->controllerForFilter(peak), nullptr);

  const auto lowpass = eq->lowpassController();
  view->selectHandle(lowpass->primaryHandle());
  ASSERT_NE(lowpass->filterPopover(), nullptr);
  EXPECT_EQ(lowpass->filterPopover()->objectName(), "ZQLEqLowpassFilter");
  EXPECT_EQ(eq->highpassController()->popoverName(), std::string("ZQLEqHighpassFilter"));
  // The slider's value is the cascading factor itself: 3 on the slider means three sections.
  lowpass->filterWidenessSlider()->setValue(3);
  EXPECT_EQ(config->GetLowpassFilter()->GetCascadingFactor(), 3);
  // The switch is compared with the state found before the click, so the test does not depend on
  // how the low-pass starts out.
  const bool enabled = config->GetLowpassFilter()->IsEnabled();
  lowpass->filterEnableButton()->click();
  EXPECT_EQ(config->GetLowpassFilter()->IsEnabled(), !enabled);
  // A change elsewhere shows in the open popover.
  config->GetLowpassFilter()->SetCascadingFactor(9);
  Drain();
  EXPECT_EQ(lowpass->filterWidenessSlider()->value(), 9);
}

TEST_F(EqualizerPanelTest, ModesOffAndNoiseSuppressionEmptyTheCurveAndDisableTheHandles) {
  config->AddPassbandFilter(Peak(1000.0, 6.0));
  Drain();
  eq->setMode(ZQLParametricEqualizerController::kModeEqualizer);
  Drain();
  ASSERT_EQ(view->responseCurveFrequencies().size(), 256u);
  // The first point lies at 0.0002 of the sample rate, 8.82 Hz at 44100 Hz. A curve that kept
  // normalised frequencies would have 0.0002 here.
  EXPECT_NEAR(view->responseCurveFrequencies().front(), 0.0002 * 44100.0, 1e-3) << "frequencies in Hz";
  std::vector<int> modes{ZQLParametricEqualizerController::kModeOff};
  // The suppression mode can only be tried where the panel offers it; the off mode is tried in any
  // case.
  if (eq->offersNoiseSuppression()) modes.push_back(ZQLParametricEqualizerController::kModeNoiseSuppression);
  for (const int mode : modes) {
    eq->setMode(mode);
    Drain();
    EXPECT_EQ(eq->getCurrentMode(), mode);
    // The mode constants are also the positions in the popup, so adding or reordering entries
    // there changes what a mode means.
    EXPECT_EQ(eq->eqModePopop()->currentIndex(), mode);
    EXPECT_TRUE(view->responseCurveValues().empty()) << mode;
    EXPECT_TRUE(eq->responseCurve().first.empty()) << mode;
    for (const auto& handle : view->handles()) EXPECT_FALSE(handle->isEnabledFilter()) << mode;
    EXPECT_TRUE(eq->presetPopop()->isHidden()) << mode;
    EXPECT_TRUE(eq->presetActionControl()->isHidden()) << mode;
    // Both modes switch the equalizer configuration off; noise suppression does not run alongside
    // it.
    EXPECT_EQ(config->IsEnabled(), false) << mode;
  }
  // The filters were kept while the curve was empty, so going back draws all 256 points again and
  // makes the plot editable.
  eq->setMode(ZQLParametricEqualizerController::kModeEqualizer);
  Drain();
  EXPECT_EQ(view->responseCurveValues().size(), 256u);
  EXPECT_TRUE(view->editable());
  EXPECT_FALSE(node->GetNoiseSuppressionConfig().enabled);
}

TEST_F(EqualizerPanelTest, NoiseSuppressionIsOfferedWhereverTheOutputRunsIt) {
  ZQ_REQUIRE_PROVIDED(rig.model, ZqNoiseSuppressionModelResources::kNotWritten);
  ASSERT_TRUE(node->HasNoiseSuppression());
  ASSERT_EQ(eq->eqModePopop()->count(), 3);
  eq->eqModePopop()->setCurrentIndex(2);
  // The handler is called by hand after the index is set, in place of a user's choice in the
  // popup.
  eq->eqModeChanged();
  Drain();
  EXPECT_TRUE(node->GetNoiseSuppressionConfig().enabled);
  EXPECT_FALSE(config->IsEnabled());
  EXPECT_EQ(eq->shownView(), eq->noiseSuppressionView());
  EXPECT_FALSE(eq->noiseSuppressionSlider()->isHidden());
  // The slider counts in percent and the node takes a fraction, so 40 becomes 0.4. The high-pass
  // part of the settings must stay off and at 0.
  eq->noiseSuppressionSlider()->setValue(40);
  Drain();
  const OutputEffectNode::NoiseSuppressionConfig settings = node->GetNoiseSuppressionConfig();
  EXPECT_TRUE(settings.enabled);
  EXPECT_FLOAT_EQ(settings.amount, 0.4f);
  EXPECT_FALSE(settings.highpassEnabled);
  EXPECT_EQ(settings.highpassCutoff, 0.0f);
  EXPECT_EQ(eq->noiseSuppressionSlider()->value(), 40);
  EXPECT_EQ(eq->noiseSuppressionTextField()->text(), "40%");
  // From an engine thread: a strength of 0.29.
  std::thread([&] { node->SetNoiseSuppressionConfig({true, 0.29f, false, 0.0f}); }).join();
  Drain();
  EXPECT_EQ(eq->noiseSuppressionSlider()->value(), 29);
  EXPECT_EQ(eq->noiseSuppressionTextField()->text(), "29%");
  EXPECT_EQ(eq->eqModePopop()->currentIndex(), 2);
  // Choosing the equaliser again switches the suppression off.
  eq->setMode(ZQLParametricEqualizerController::kModeEqualizer);
  Drain();
  EXPECT_FALSE(node->GetNoiseSuppressionConfig().enabled);
  EXPECT_EQ(eq->shownView(), eq->equalizerView());
}

TEST_F(EqualizerPanelTest, AddingAPeakAddsItToTheBeamAndSelectsItsHandle) {
  const size_t before = config->GetPassbandFilters().size();
  eq->addPeakAtFrequency(1000.0);
  const auto filters = config->GetPassbandFilters();
  ASSERT_EQ(filters.size(), before + 1);
  std::shared_ptr<EqFilter> added;
  for (const auto& filter : filters) {
    // The new filter is recognised by its type and its exact frequency, because the beam may
    // already hold other passband filters.
    if (filter->GetFilterType() == std::string("EqPeakFilter") && filter->GetAnchorFrequency() == 1000.0)
      added = filter;
  }
  ASSERT_NE(added, nullptr);
  const auto peak = std::dynamic_pointer_cast<EqPeakFilter>(added);
  EXPECT_TRUE(peak->IsEnabled());
  // A new peak starts at 3 dB with a Q of 1, so it is audible and visible at once.
  EXPECT_DOUBLE_EQ(peak->GetGain(), 3.0);
  EXPECT_DOUBLE_EQ(peak->GetQ(), 1.0);
  // No Drain() comes before this: the handle exists and is selected by the time
  // addPeakAtFrequency() returns.
  EXPECT_EQ(view->selectedHandle(), HandleOf(added));
}

TEST_F(EqualizerPanelTest, TheAsymptoteSumsTheEnabledFiltersWithItsSide) {
  // All filters are switched off or removed first, so the sum starts at 0 dB and whatever follows
  // comes from the one shelf.
  config->GetHighpassFilter()->SetEnabled(false);
  config->GetLowpassFilter()->SetEnabled(false);
  config->RemoveAllPassbandFilters();
  Drain();
  for (const double f : {20.0, 1000.0, 20000.0}) EXPECT_EQ(eq->asymtoticGainValueForFrequency(f, 0), 0.0);
  auto shelf = std::make_shared<EqHighShelfFilter>(1000.0);
  shelf->SetGain(6.0);
  config->AddPassbandFilter(shelf);
  Drain();
  struct Case {
    double frequencyHz;
    int64_t side;
    double gainDb;
  };
  // The shelf of 6 dB at 1000 Hz counts as a step: 0 dB below and 6 dB above. Only at the corner
  // itself does the side matter, where side 0 includes the step and side 1 leaves it out. At 500
  // and 2000 Hz both sides agree.
  for (const Case& c : {Case{1000.0, 1, 0.0}, Case{1000.0, 0, 6.0}, Case{500.0, 0, 0.0}, Case{500.0, 1, 0.0},
                        Case{2000.0, 0, 6.0}, Case{2000.0, 1, 6.0}}) {
    EXPECT_DOUBLE_EQ(eq->asymtoticGainValueForFrequency(c.frequencyHz, c.side), c.gainDb)
        << c.frequencyHz << " Hz, side " << c.side;
  }
  EXPECT_DOUBLE_EQ(HandleOf(shelf)->gainPositionInDb(), 6.0) << "a high shelf's handle sits on its plateau";
}

TEST_F(EqualizerPanelTest, FilterChangesFromAnEngineThreadMoveTheHandleOnTheMainThread) {
  auto peak = Peak(1000.0, 6.0);
  config->AddPassbandFilter(peak);
  Drain();
  // Both setters run on another thread, which is joined before Drain(), so the handle is checked
  // against the final values and not against a state between the two.
  std::thread([&] {
    peak->SetAnchorFrequency(2000.0);
    peak->SetGain(-3.0);
  }).join();
  Drain();
  EXPECT_DOUBLE_EQ(HandleOf(peak)->frequencyPositionInHz(), 2000.0);
  // A peak's handle sits at its own gain on top of the asymptote of the enabled filters at its
  // frequency, so the expected height is -3 dB plus that sum.
  EXPECT_DOUBLE_EQ(HandleOf(peak)->gainPositionInDb(), -3.0 + eq->asymtoticGainValueForFrequency(2000.0, 1));
}

TEST_F(EqualizerPanelTest, AFilterOfAnUnknownTypeIsRefused) {
  // The low-pass has a controller of its own in the panel, lowpassController(), and addFilter()
  // does not take it as one more filter.
  EXPECT_EQ(ZqErrorText([&] { eq->addFilter(std::make_shared<EqLowpassFilter>(3000.0)); }),
            "-[ZQLParametricEqualizerController addFilter:]: Unknown filter type EqLowpassFilter");
}

TEST_F(EqualizerPanelTest, ResetLeavesNoHandlesAndHidesThePresetControls) {
  config->AddPassbandFilter(Peak(1000.0, 6.0));
  Drain();
  // Takes away the handles, the curve and the preset controls but keeps the beam pointer, which
  // the noise suppression still works with.
  eq->reset();
  EXPECT_TRUE(view->handles().empty());
  EXPECT_TRUE(eq->presetPopop()->isHidden());
  EXPECT_FALSE(eq->presetActionImportMenuItem()->isEnabled());
  EXPECT_TRUE(view->responseCurveValues().empty());
  EXPECT_EQ(eq->beam(), beam) << "the beam stays for noise suppression";
}

// Presets.

TEST_F(EqualizerPanelTest, SaveAsProposesTheFirstFreeUserFilterName) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  ASSERT_NE(presets, nullptr);
  // With "User filter" and "User filter 1" taken, the first free proposal is "User filter 2".
  presets->StoreEqualizerConfigAsUserPreset("User filter", config);
  presets->StoreEqualizerConfigAsUserPreset("User filter 1", config);
  eq->setSignalPath(Path(), beam);
  // Moves the configuration away from the two presets just stored from it, so it counts as edited
  // and can be saved.
  config->AddPassbandFilter(Peak(700.0, 5.0));
  Drain();
  EXPECT_TRUE(eq->presetActionSaveAsMenuItem()->isEnabled()) << "an edited configuration can be saved";
  eq->saveAsPresetAction();
  ZQLValidatedTextAlertController* sheet = eq->textInputController();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->textField()->text(), "User filter 2");
  EXPECT_EQ(sheet->titleLabel()->text(), "Create new EQ user filter preset");
  EXPECT_EQ(sheet->descriptionLabel()->text(), "Enter filter preset name");
  EXPECT_EQ(sheet->okButton()->text(), "Create");
  sheet->okButtonAction();
  Drain();
  EXPECT_EQ(presets->GetPresetNames(Presets::UserPreset).count("User filter 2"), 1u);
  EXPECT_EQ(eq->lastUserSelectedPreset(), (Presets::PresetIdentifier{Presets::UserPreset, "User filter 2"}));
  EXPECT_EQ(eq->presetPopop()->currentText(), "User filter 2");
  EXPECT_TRUE(eq->presetActionDeleteMenuItem()->isEnabled());
  // Right after saving, the configuration equals the preset and there is nothing to save. Deleting
  // is possible, as the selected preset is a user's.
  EXPECT_FALSE(eq->presetActionSaveAsMenuItem()->isEnabled());
}

TEST_F(EqualizerPanelTest, PresetNamesAreCheckedBeforeTheyCanBeConfirmed) {
  eq->saveAsPresetAction();
  ZQLValidatedTextAlertController* sheet = eq->textInputController();
  ASSERT_NE(sheet, nullptr);
  struct Case {
    const char* name;
    bool valid;
    const char* message;
  };
  // Only a dot in first place is refused, so " .x" and "Bass." are valid. A colon or a slash is
  // refused wherever it stands.
  for (const Case& c :
       {Case{"", false, "Name can't be empty"}, Case{".hidden", false, "Name can't begin with \".\""},
        Case{"a:b", false, "Name can't contain \":\" or \"/\""},
        Case{"a/b", false, "Name can't contain \":\" or \"/\""}, Case{" .x", true, ""}, Case{"Bass.", true, ""}}) {
    sheet->textField()->setText(c.name);
    // QLineEdit emits textEdited only for typing and not for setText(), so the signal is sent by
    // hand to make the sheet check the name.
    emit sheet->textField()->textEdited(c.name);
    EXPECT_EQ(eq->isTextInputValid(c.name), c.valid) << c.name;
    EXPECT_EQ(sheet->errorLabel()->text().toStdString(), c.message) << c.name;
    EXPECT_EQ(sheet->okButton()->isEnabled(), c.valid) << c.name;
  }
  sheet->cancelButtonAction();
}

TEST_F(EqualizerPanelTest, ExportingThenImportingAddsNothingAndTheFileReadsWithJq) {
  ZQ_REQUIRE_TOOL("jq");
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  config->AddPassbandFilter(Peak(120.0, 9.0));
  presets->StoreEqualizerConfigAsUserPreset("Bass", config);
  // Handing over the path again makes the panel look for a preset equal to the configuration. That
  // is how "Bass" becomes the selected preset without having been chosen in the menu.
  eq->setSignalPath(Path(), beam);
  Drain();
  EXPECT_EQ(eq->lastUserSelectedPreset(), (Presets::PresetIdentifier{Presets::UserPreset, "Bass"}));
  EXPECT_TRUE(eq->presetActionExportMenuItem()->isEnabled());
  const ZqTestTempFolder folder;
  const std::string file = (folder.Path() / "Bass.zqeqpresets").string();
  eq->exportPresetsToPath({"Bass"}, QString::fromStdString(file));
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "Preset sucessfully exported");
  EXPECT_EQ(eq->currentAlert()->informativeText().toStdString(), "1 preset was exported to " + file);
  eq->currentAlert()->close();
  // An outside reader checks the file's format: its name, version 1, "Bass" as the only preset,
  // and the gain of 9 dB of its first passband filter.
  const zqtest::CommandResult read = zqtest::Run(
      "jq -r '.Name, .Version, (.Presets | keys[]), .Presets.Bass.passbandFilters[0].gain' " + zqtest::Quoted(file));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  EXPECT_EQ(read.output, "EQ filter user presets\n1\nBass\n9\n");

  const std::set<std::string> before = presets->GetPresetNames(Presets::UserPreset);
  // The file holds just the preset that is already stored, so the import finds nothing new and the
  // set of names must stay the same.
  eq->importPresetsFromUrlList({QString::fromStdString(file)}, presets);
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "No presets to import");
  eq->currentAlert()->buttons().value(0)->click();
  Drain();
  EXPECT_EQ(presets->GetPresetNames(Presets::UserPreset), before);
}

TEST_F(EqualizerPanelTest, ImportListsTheNewPresetsAndTheInvalidFiles) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  const ZqTestTempFolder folder;
  const std::string good = (folder.Path() / "two.zqeqpresets").string();
  const std::string bad = (folder.Path() / "missing.zqeqpresets").string();
  {
    // Works on clones, so that the panel's own configuration is not changed by the filters added
    // here.
    auto a = config->Clone();
    a->AddPassbandFilter(Peak(300.0, 4.0));
    auto b = config->Clone();
    b->AddPassbandFilter(Peak(600.0, -4.0));
    const ZqTestTempFolder staging;
    // A second manager with its own user folder writes the file. The engine's manager therefore
    // knows neither "A" nor "B", and both count as new on import.
    Presets other(std::string(ZQ_SOURCE_DIR) + "/app/resources/eqpresets", (staging.Path() / "user").string());
    other.LoadPresets();
    other.StoreEqualizerConfigAsUserPreset("A", a);
    other.StoreEqualizerConfigAsUserPreset("B", b);
    other.ExportUserPresets(std::make_shared<ZqFileIoStream>(good, ZqStream::WriteTruncate), {"A", "B"});
  }
  // The second file does not exist. It must be listed as invalid without keeping the presets of
  // the first one from being imported.
  eq->importPresetsFromUrlList({QString::fromStdString(good), QString::fromStdString(bad)}, presets);
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "Import 2 new presets?");
  EXPECT_EQ(eq->currentAlert()->informativeText().toStdString(),
            "These presets will be imported: \"A\", \"B\"\n\nInvalid files: " + bad + "\n");
  eq->currentAlert()->buttons().value(0)->click();
  Drain();
  EXPECT_EQ(presets->GetPresetNames(Presets::UserPreset), (std::set<std::string>{"A", "B"}));
  const auto items = eq->presetMenuIdentifiers();
  // User presets come last in the menu, in the order of their names, so "B" is the final entry.
  EXPECT_EQ(items.back(), (Presets::PresetIdentifier{Presets::UserPreset, "B"}));
}

TEST_F(EqualizerPanelTest, SavingAnEditedUserPresetAsksToOverwriteItAndSelectsItAgain) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  config->AddPassbandFilter(Peak(90.0, 6.0));
  presets->StoreEqualizerConfigAsUserPreset("Bass", config);
  eq->setSignalPath(Path(), beam);
  // Choosing the preset makes it the last one selected by the user, which the panel remembers
  // after the configuration is edited.
  eq->userPresetSelected("Bass");
  Drain();
  auto louder = Peak(2000.0, 2.0);
  config->AddPassbandFilter(louder);
  Drain();
  EXPECT_EQ(eq->presetPopop()->currentIndex(), -1) << "an edited configuration shows no preset";
  // The popup shows no preset, but "Bass" is still the last selected one, so it can be deleted and
  // its name is proposed for saving.
  EXPECT_TRUE(eq->presetActionDeleteMenuItem()->isEnabled());
  eq->saveAsPresetAction();
  ZQLValidatedTextAlertController* sheet = eq->textInputController();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->textField()->text(), "Bass");
  EXPECT_EQ(sheet->titleLabel()->text(), "Save EQ user filter preset");
  EXPECT_EQ(sheet->okButton()->text(), "Save");
  // Confirming the sheet with a name already in use stores nothing yet; it leads to a second
  // question, which has to be answered first.
  sheet->okButtonAction();
  Drain();
  QMessageBox* overwrite = eq->currentAlert();
  ASSERT_NE(overwrite, nullptr);
  EXPECT_EQ(overwrite->text(), "Overwrite existing user filter preset \"Bass\"?");
  EXPECT_EQ(overwrite->informativeText(), "You can't undo this action.");
  std::vector<Presets::PresetChange> changes;
  // Connected only now, so that the vector holds nothing but the changes of the overwrite. It is
  // declared after the vector and so disconnects before the vector is destroyed.
  const ZqScopedConnection watching = presets->ConnectToPresetChangedSignal(
      [&](Presets::PresetType, Presets::PresetChange change, const std::string&) { changes.push_back(change); });
  overwrite->buttons().value(0)->click();
  Drain();
  EXPECT_EQ(presets->GetEqualizerConfigForPreset({Presets::UserPreset, "Bass"})->GetPassbandFilters().size(),
            config->GetPassbandFilters().size());
  // Replaced in one step: its file is never gone, so a save cut short cannot lose it.
  EXPECT_EQ(changes, std::vector<Presets::PresetChange>{Presets::Overwritten});
  EXPECT_EQ(eq->presetPopop()->currentText(), "Bass");
}

TEST_F(EqualizerPanelTest, DeletingTheSelectedUserPresetLeavesNoSelection) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  config->AddPassbandFilter(Peak(90.0, 6.0));
  presets->StoreEqualizerConfigAsUserPreset("Bass", config);
  eq->setSignalPath(Path(), beam);
  Drain();
  ASSERT_TRUE(eq->presetActionDeleteMenuItem()->isEnabled());
  eq->presetActionDeleteMenuItem()->trigger();
  Drain();
  EXPECT_TRUE(presets->GetPresetNames(Presets::UserPreset).empty());
  // With the selected preset gone, the remembered identifier becomes a marker, a value that names
  // no preset.
  EXPECT_TRUE(ZQLParametricEqualizerController::isMarker(eq->lastUserSelectedPreset()));
  EXPECT_EQ(eq->presetPopop()->currentIndex(), -1);
  // Again with nothing left: no preset goes, nothing breaks.
  eq->deletePresetAction();
  EXPECT_TRUE(presets->GetPresetNames(Presets::UserPreset).empty());
}

TEST_F(EqualizerPanelTest, AnExportThatCannotBeWrittenShowsOnlyTheFailure) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  presets->StoreEqualizerConfigAsUserPreset("Bass", config);
  // The folder does not exist, so the file cannot even be opened; the alert must give a reason
  // along with the failure.
  eq->exportPresetsToPath({"Bass"}, "/nonexistent/folder/Bass.zqeqpresets");
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "Failed to export EQ filter user preset(s)");
  EXPECT_FALSE(eq->currentAlert()->informativeText().isEmpty());
  eq->currentAlert()->close();
}

// The file is finished inside the export: data that cannot reach the disk is a failure, never
// reported as exported.
TEST_F(EqualizerPanelTest, AnExportWhoseDataCannotBeWrittenOutIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  presets->StoreEqualizerConfigAsUserPreset("Bass", config);
  // On Linux /dev/full can be opened, but writing to it fails with a full disk. Data this small
  // may sit in a buffer until the file is flushed, so the export must finish the file before it
  // reports the outcome.
  eq->exportPresetsToPath({"Bass"}, "/dev/full");
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "Failed to export EQ filter user preset(s)");
  eq->currentAlert()->close();
}

TEST_F(EqualizerPanelTest, ExportingSeveralPresetsSaysPresetsWere) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  for (const char* name : {"A", "B", "C"}) presets->StoreEqualizerConfigAsUserPreset(name, config);
  const ZqTestTempFolder folder;
  const std::string file = (folder.Path() / "all.zqeqpresets").string();
  // Three presets instead of one change both texts to the plural, "Presets" in the heading and
  // "were" in the message.
  eq->exportPresetsToPath({"A", "B", "C"}, QString::fromStdString(file));
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "Presets sucessfully exported");
  EXPECT_EQ(eq->currentAlert()->informativeText().toStdString(), "3 presets were exported to " + file);
  eq->currentAlert()->close();
}

TEST_F(EqualizerPanelTest, FilesOfAnUnknownVersionAreNamedAndNothingIsImported) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  const ZqTestTempFolder folder;
  const std::string newer = (folder.Path() / "newer.zqeqpresets").string();
  // The name is right and the preset list is well formed; only version 7, where an export writes
  // 1, gives a reason to refuse the file.
  std::ofstream(newer) << R"({"Name": "EQ filter user presets", "Version": 7, "Presets": {}})";
  eq->importPresetsFromUrlList({QString::fromStdString(newer)}, presets);
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "No presets to import");
  EXPECT_EQ(eq->currentAlert()->informativeText().toStdString(),
            "Files with unrecognized version format: " + newer + "\n" + "\n\n");
  eq->currentAlert()->buttons().value(0)->click();
  Drain();
  EXPECT_TRUE(presets->GetPresetNames(Presets::UserPreset).empty());
}

TEST_F(EqualizerPanelTest, ClearingAllUserPresetsKeepsASelectedFactoryPreset) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  presets->StoreEqualizerConfigAsUserPreset("One", config);
  eq->systemPresetSelected("Speech");
  Drain();
  eq->clearUserPresetsAction();
  ASSERT_NE(eq->currentAlert(), nullptr);
  EXPECT_EQ(eq->currentAlert()->text(), "Are you sure you want to clear all user presets?");
  // The first button confirms. Only user presets are cleared, so "Speech", a factory preset, stays
  // selected and shown.
  eq->currentAlert()->buttons().value(0)->click();
  Drain();
  EXPECT_TRUE(presets->GetPresetNames(Presets::UserPreset).empty());
  EXPECT_EQ(eq->presetPopop()->currentText(), "Speech");
}

TEST_F(EqualizerPanelTest, AConfigurationEqualToAFactoryAndAUserPresetShowsTheFactoryOne) {
  const std::shared_ptr<Presets> presets = rig.audioEngine->GetParametricEqualizerPresetManager();
  eq->systemPresetSelected("Speech");
  Drain();
  // Stores the unchanged "Speech" configuration under a user name, so that two presets equal the
  // current one.
  presets->StoreEqualizerConfigAsUserPreset("Mine", config);
  // The search for an equal preset starts again here, and the factory one must win over "Mine".
  // That is why deleting is disabled, while clearing stays possible because a user preset exists.
  eq->setSignalPath(Path(), beam);
  Drain();
  EXPECT_EQ(eq->lastUserSelectedPreset(), (Presets::PresetIdentifier{Presets::SystemPreset, "Speech"}));
  EXPECT_EQ(eq->presetPopop()->currentText(), "Speech");
  EXPECT_FALSE(eq->presetActionDeleteMenuItem()->isEnabled());
  EXPECT_TRUE(eq->presetClearPresetsMenuItem()->isEnabled());
}

TEST_F(EqualizerPanelTest, ThePanelsOpenStateIsTheUserDefault) {
  eq->show();
  const bool closed = eq->disclosureIsClosed();
  eq->toggleDisclosure();
  // The panel may need several rounds of events to open or close, so the test keeps running them
  // until the state has changed.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return eq->disclosureIsClosed() != closed;
  }));
  // The key stores the opposite of closed. A panel that was closed is open after the toggle, so
  // the key holds true, which is the old value of closed.
  EXPECT_EQ(ZQLUserDefaults::boolForKey(ZQLParametricEqualizerController::kExpandedKey, closed), closed);
  // A second panel without a signal path must come up in the state the first one was left in; the
  // user default is the only thing the test gives them in common.
  auto* another = new ZQLParametricEqualizerController();
  another->show();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return another->disclosureIsClosed() == !closed;
  }));
  delete another;
  eq->hide();
}

// The drawn curve against scipy's response of the beam's own sections.
TEST_F(EqualizerPanelTest, TheDrawnResponseIsTheBeamsSectionsResponse) {
  // Switches both cutoffs on, so that with the peak and the low shelf four stages are live, each
  // kind of slope adding to the curve.
  config->GetHighpassFilter()->SetEnabled(true);
  config->GetLowpassFilter()->SetEnabled(true);
  config->GetHighpassFilter()->SetCutoffFrequency(120.0);
  config->GetLowpassFilter()->SetCutoffFrequency(9000.0);
  config->AddPassbandFilter(Peak(1000.0, 8.0));
  auto shelf = std::make_shared<EqLowShelfFilter>(300.0);
  shelf->SetGain(-6.0);
  config->AddPassbandFilter(shelf);
  eq->setMode(ZQLParametricEqualizerController::kModeEqualizer);
  Drain();
  std::shared_ptr<ParametricEqualizerEffect> live;
  // The coefficients come from the effect that the output node really runs and not from the
  // configuration, so the drawn curve is compared with what is applied to the sound.
  for (const auto& effect : node->GetAudioEffects()) {
    if (auto equalizer = std::dynamic_pointer_cast<ParametricEqualizerEffect>(effect)) live = equalizer;
  }
  ASSERT_NE(live, nullptr);
  const auto stages = live->GetEnabledStageFilters();
  ASSERT_EQ(stages.size(), 4u);
  std::ostringstream json;
  // 17 significant digits bring a double back unchanged, so writing the numbers as text adds no
  // error to the comparison.
  json.precision(17);
  json << "{\"fs\": 44100, \"frequencies\": [";
  const auto& frequencies = view->responseCurveFrequencies();
  const auto& gains = view->responseCurveValues();
  ASSERT_EQ(frequencies.size(), 256u);
  for (size_t i = 0; i < frequencies.size(); ++i) json << (i ? ", " : "") << frequencies[i];
  json << "], \"gains\": [";
  for (size_t i = 0; i < gains.size(); ++i) json << (i ? ", " : "") << gains[i];
  json << "], \"stages\": [";
  for (size_t s = 0; s < stages.size(); ++s) {
    const ZqVector<float> b = stages[s]->GetFeedforwardCoefficients();
    const ZqVector<float> a = stages[s]->GetFeedbackCoefficients();
    // The cascading factor is passed along as k; the script repeats the section k times, because
    // the coefficients describe a single pass.
    json << (s ? ", " : "") << "{\"k\": " << stages[s]->GetCascadingFactor() << ", \"b\": [";
    for (int i = 0; i < b.Size(); ++i) json << (i ? ", " : "") << b[i];
    json << "], \"a\": [";
    for (int i = 0; i < a.Size(); ++i) json << (i ? ", " : "") << a[i];
    json << "]}";
  }
  json << "]}";
  const ZqTestTempFolder folder;
  const std::string input = (folder.Path() / "response.json").string();
  // The temporary stream is destroyed at the end of the statement, which writes out and closes the
  // file before Python opens it. The script below is written in the same way.
  std::ofstream(input) << json.str();
  const std::string script = folder.Path() / "check.py";
  // The script multiplies all sections into one response and prints two numbers: how many points
  // lie above -80 dB, and the largest difference in dB among them. Points further down are left
  // out, and the floor of 1e-300 keeps the logarithm away from zero.
  std::ofstream(script) << R"(import json, sys
import numpy as np
from scipy import signal
d = json.load(open(sys.argv[1]))
sos = []
for s in d["stages"]:
    b = np.array(s["b"], dtype=float); a = np.array(s["a"], dtype=float)
    for _ in range(s["k"]):
        sos.extend(signal.tf2sos(b, a))
w, h = signal.sosfreqz(np.array(sos), worN=np.array(d["frequencies"]), fs=d["fs"])
ref = 20 * np.log10(np.maximum(np.abs(h), 1e-300))
drawn = np.array(d["gains"])
shown = ref > -80
print("%d %.6f" % (shown.sum(), np.max(np.abs(drawn[shown] - ref[shown]))))
)";
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(script) + " " + zqtest::Quoted(input));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream numbers(result.output);
  int compared = 0;
  // Starts out huge, so that output without readable numbers cannot pass as a small difference.
  double worst = 1e9;
  numbers >> compared >> worst;
  // More than 150 of the 256 points must have been compared, or a small difference would say
  // little about the curve as a whole.
  EXPECT_GT(compared, 150) << result.output;
  EXPECT_LT(worst, 0.05) << result.output;
}

}  // namespace

}  // namespace zqlparametric_equalizer_controller_test
