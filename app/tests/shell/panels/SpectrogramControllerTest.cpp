// The spectrogram window's controller: opening makes a calculator of the effect's spectra whose
// history reaches the panel, the data settings follow the equaliser and the weighting, closing
// from the panel keeps its display settings and runs the callback, and a pause reaches the
// calculator.
#include <shell/panels/SpectrogramController.h>

#include <core/visualization/spectrum/FFTCalculatorEffect.h>
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The panel as the window opens it.
struct FakePanel {
  SpectrogramController::PanelOpener Opener() {
    return [this](const SpectrogramController::DisplaySettings& settings,
                  SpectrogramController::PanelHandlers newHandlers) -> std::function<void()> {
      ++openings;
      shownWith = settings;
      handlers = std::move(newHandlers);
      data = handlers.connectData([this](std::shared_ptr<const SpectrogramController::Spectrogram> s) { latest = s; });
      settingsConnection = handlers.connectSettings([this](SpectrogramController::DataSettings s) {
        lastSettings = s;
        ++settingsUpdates;
      });
      return [this] { Close(); };
    };
  }
  void Close() {
    data = ZqScopedConnection();
    settingsConnection = ZqScopedConnection();
    auto closed = std::exchange(handlers.closed, nullptr);
    if (closed) closed(closeWith);
  }
  int openings = 0;
  SpectrogramController::DisplaySettings shownWith;
  SpectrogramController::DisplaySettings closeWith;
  SpectrogramController::PanelHandlers handlers;
  std::shared_ptr<const SpectrogramController::Spectrogram> latest;
  SpectrogramController::DataSettings lastSettings;
  int settingsUpdates = 0;
  ZqScopedConnection data;
  ZqScopedConnection settingsConnection;
};

FFTCalculatorEffect::OutputData Spectrum() {
  FFTCalculatorEffect::OutputData data;
  data.spectrum.assign(65, 1e-6f);
  data.spectrum[10] = 1e-2f;
  data.sampleRate = 48000.0;
  data.interval = ZqTimeInterval(125'000'000);
  data.valueCorrection = [](double v) { return v; };
  return data;
}

TEST(SpectrogramControllerTest, TheHistoryOfTheEffectsSpectraReachesThePanel) {
  SpectrogramController controller;
  FakePanel panel;
  controller.setPanelOpener(panel.Opener());
  const auto effect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  int closedCalls = 0;
  controller.ShowSpectrogram(effect, [&] { ++closedCalls; });
  ASSERT_EQ(panel.openings, 1);
  EXPECT_EQ(panel.shownWith.minimumHz, 100.0);
  EXPECT_EQ(panel.shownWith.maximumHz, 20000.0);
  EXPECT_TRUE(panel.shownWith.logarithmic);
  EXPECT_TRUE(controller.IsShown());
  effect->mOutputDataSignal(Spectrum());
  ASSERT_TRUE(panel.latest);
  EXPECT_EQ(panel.latest->bins, 65);
  EXPECT_EQ(panel.latest->sampleRate, 48000.0);
  ASSERT_GE(panel.latest->values.size(), 65u);
  // Newest row first, bins in descending order.
  EXPECT_FLOAT_EQ(panel.latest->values[64 - 10], 1e-2f);

  controller.SetSoundWeighting(2);
  EXPECT_EQ(panel.settingsUpdates, 1);
  EXPECT_EQ(panel.lastSettings.soundWeighting, 2);

  controller.SetPaused(true);
  EXPECT_TRUE(controller.calculator()->IsPaused());

  // The panel closes itself: its display settings are kept for the next opening.
  panel.closeWith.minimumHz = 250.0;
  panel.Close();
  EXPECT_EQ(closedCalls, 1);
  EXPECT_FALSE(controller.IsShown());
  EXPECT_EQ(controller.GetDisplaySettings().minimumHz, 250.0);
  panel.latest.reset();
  effect->mOutputDataSignal(Spectrum());
  EXPECT_FALSE(panel.latest) << "nothing reaches a closed panel";

  controller.ShowSpectrogram(effect, [&] { ++closedCalls; });
  EXPECT_EQ(panel.shownWith.minimumHz, 250.0);
  EXPECT_TRUE(controller.calculator()->IsPaused()) << "a paused controller makes a paused calculator";
  controller.CloseSpectrogram();
  EXPECT_EQ(closedCalls, 2) << "closing from the controller closes the panel, which reports back";
}

TEST(SpectrogramControllerTest, WithoutAWindowClosingRunsTheCallback) {
  SpectrogramController controller;
  const auto effect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  int closedCalls = 0;
  controller.ShowSpectrogram(effect, [&] { ++closedCalls; });
  EXPECT_TRUE(controller.IsShown());
  controller.CloseSpectrogram();
  EXPECT_EQ(closedCalls, 1);
  EXPECT_FALSE(controller.IsShown());
}

}  // namespace
