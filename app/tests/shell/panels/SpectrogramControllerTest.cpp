// The spectrogram window's controller: the settings each opening passes, the history of the
// effect's spectra lent to the window's data sink (valid until released, never copied), the
// equaliser band and weighting reaching the settings sink, the close report, the pause, and
// nothing reaching a closed window or a destroyed controller.
#include <shell/panels/SpectrogramController.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace spectrogram_controller_test {

namespace {

// The window as the toolkit opens it: one at a time, a second request closes it.
struct FakeWindow {
  SpectrogramController::WindowOpener Opener() {
    return [this](SpectrogramUISettings settings, std::function<void(SpectrogramController::DataSink)> onData,
                  std::function<void(SpectrogramController::SettingsSink)> onSettings,
                  std::function<void(SpectrogramUISettings)> onClosed) -> std::function<void()> {
      if (open) {
        Close();
        return [] {};
      }
      ++openings;
      open = true;
      shownWith = settings;
      this->onData = std::move(onData);
      this->onSettings = std::move(onSettings);
      this->onClosed = onClosed;
      return [this, onClosed] {
        if (open) Close();
        onClosed(SpectrogramUISettings{});
      };
    };
  }
  // The panel comes on screen and registers its sinks.
  void Appear() {
    onData([this](std::shared_ptr<SpectrogramData> data) {
      if (latest) latest->onDataProcessed();
      latest = std::move(data);
      ++updates;
    });
    onSettings([this](float minimum, float maximum, int64_t weighting) {
      settings.emplace_back(minimum, maximum);
      lastWeighting = weighting;
    });
  }
  void Close() {
    open = false;
    if (latest) latest->onDataProcessed();
    onClosed(closeWith);
  }
  bool open = false;
  int openings = 0;
  int updates = 0;
  SpectrogramUISettings shownWith;
  SpectrogramUISettings closeWith;
  std::function<void(SpectrogramController::DataSink)> onData;
  std::function<void(SpectrogramController::SettingsSink)> onSettings;
  std::function<void(SpectrogramUISettings)> onClosed;
  std::shared_ptr<SpectrogramData> latest;
  std::vector<std::pair<float, float>> settings;
  int64_t lastWeighting = -100;
};

FFTCalculatorEffect::OutputData Spectrum(float loud = 1e-2f) {
  FFTCalculatorEffect::OutputData data;
  data.spectrum.assign(65, 1e-6f);
  data.spectrum[10] = loud;
  data.sampleRate = 48000.0;
  data.interval = ZqTimeInterval(125'000'000);
  data.valueCorrection = [](double v) { return v; };
  return data;
}

class SpectrogramControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { controller->setPanelOpener(window.Opener()); }
  void Show() {
    controller->ShowSpectrogram(effect, [this] { ++closedCalls; });
  }
  std::shared_ptr<FFTCalculatorEffect> effect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  FakeWindow window;
  std::unique_ptr<SpectrogramController> controller = std::make_unique<SpectrogramController>();
  int closedCalls = 0;
};

TEST_F(SpectrogramControllerTest, OpeningsPassTheDefaultsThenWhatTheLastWindowReported) {
  Show();
  ASSERT_EQ(window.openings, 1);
  EXPECT_EQ(window.shownWith, (SpectrogramUISettings{100, 20000, std::nullopt, true, false}));
  window.closeWith = {200, 8000, 35.0, false, true};
  window.Close();
  EXPECT_EQ(closedCalls, 1);
  EXPECT_FALSE(controller->IsShown());
  Show();
  EXPECT_EQ(window.shownWith, (SpectrogramUISettings{200, 8000, 35.0, false, true}));
  // A second request closes the window (a toggle); the close report arrives and is kept.
  window.closeWith.minFreq = 300;
  Show();
  EXPECT_EQ(window.openings, 2);
  EXPECT_FALSE(window.open);
  EXPECT_EQ(closedCalls, 2);
  EXPECT_FALSE(controller->IsShown());
  EXPECT_EQ(controller->GetUISettings().minFreq, 300);
}

// Each update lends the newest history, newest row first with bins descending; the record stays
// as it was while held, and the window's release lets its block be filled again.
TEST_F(SpectrogramControllerTest, TheHistoryIsLentToTheDataSinkUntilReleased) {
  Show();
  window.Appear();
  effect->mOutputDataSignal(Spectrum(1e-2f));
  ASSERT_TRUE(window.latest);
  EXPECT_EQ(window.latest->bins(), 65);
  EXPECT_EQ(window.latest->samplerate(), 48000.0);
  EXPECT_EQ(window.latest->rows(), 399u);
  EXPECT_FLOAT_EQ(window.latest->data()[64 - 10], 1e-2f);
  const std::shared_ptr<SpectrogramData> held = window.latest;
  const float* heldValues = held->data();
  EXPECT_EQ(window.latest->suggestedDynamicGain().has_value(), true);
  effect->mOutputDataSignal(Spectrum(2e-2f));
  ASSERT_NE(window.latest, held);
  EXPECT_FLOAT_EQ(window.latest->data()[64 - 10], 2e-2f);
  EXPECT_FLOAT_EQ(window.latest->data()[65 + 64 - 10], 1e-2f) << "the older row scrolled back";
  effect->mOutputDataSignal(Spectrum(3e-2f));
  // Two spectra came since the held block was filled: only they are written, in front of it.
  EXPECT_EQ(window.latest->data() + 2 * 65, heldValues) << "the released block is filled again, not a new one";
  EXPECT_FLOAT_EQ(window.latest->data()[64 - 10], 3e-2f);
  EXPECT_EQ(window.updates, 3);
}

TEST_F(SpectrogramControllerTest, TheBandAndTheWeightingReachTheSettingsSinkOnceConnected) {
  Show();
  const auto config = ParametricEqualizerConfig::Create();
  config->GetHighpassFilter()->SetCutoffFrequency(31.5);
  config->GetLowpassFilter()->SetCutoffFrequency(16000.0);
  controller->OnEqualizerConfigChanged(config);
  EXPECT_TRUE(window.settings.empty()) << "before the panel connected";
  window.Appear();
  controller->SetSoundWeighting(2);
  ASSERT_EQ(window.settings.size(), 1u);
  EXPECT_FLOAT_EQ(window.settings[0].first, static_cast<float>(config->GetHighpassFilter()->GetCutoffFrequency()));
  EXPECT_FLOAT_EQ(window.settings[0].second, static_cast<float>(config->GetLowpassFilter()->GetCutoffFrequency()));
  EXPECT_EQ(window.lastWeighting, 2);
  controller->SetSoundWeighting(2);
  EXPECT_EQ(window.settings.size(), 2u) << "emitted unchanged too";
}

TEST_F(SpectrogramControllerTest, AfterTheCloseNothingReachesTheWindowAndPauseDoesNothing) {
  controller->SetPaused(true);
  Show();
  ASSERT_NE(controller->calculator(), nullptr);
  EXPECT_FALSE(controller->calculator()->IsPaused()) << "a new window's calculator runs";
  controller->SetPaused(true);
  EXPECT_TRUE(controller->calculator()->IsPaused());
  controller->SetPaused(false);
  window.Appear();
  window.onData([](std::shared_ptr<SpectrogramData>) {});
  effect->mOutputDataSignal(Spectrum());
  EXPECT_EQ(window.updates, 1) << "two sinks, both fed";
  controller->CloseSpectrogram();
  EXPECT_EQ(closedCalls, 2) << "the close function reports after the window's own report";
  EXPECT_EQ(controller->GetUISettings(), SpectrogramUISettings{});
  EXPECT_EQ(controller->calculator(), nullptr);
  effect->mOutputDataSignal(Spectrum());
  controller->SetSoundWeighting(1);
  controller->SetPaused(true);
  EXPECT_EQ(window.updates, 1);
  EXPECT_EQ(window.settings.size(), 0u);
  window.onData([](std::shared_ptr<SpectrogramData>) { FAIL() << "no calculator: nothing connects"; });
  effect->mOutputDataSignal(Spectrum());
  window.onClosed({});
  EXPECT_EQ(closedCalls, 3) << "a close report always runs the callback";
}

// Destroying the controller closes its window first; the window's report and later spectra reach
// nothing, and a lent record stays readable.
TEST_F(SpectrogramControllerTest, DestroyingTheControllerClosesTheWindowFirst) {
  Show();
  window.Appear();
  effect->mOutputDataSignal(Spectrum());
  const std::shared_ptr<SpectrogramData> lent = window.latest;
  window.latest.reset();
  controller.reset();
  EXPECT_FALSE(window.open);
  EXPECT_EQ(closedCalls, 0) << "the report of a closing controller runs nothing";
  effect->mOutputDataSignal(Spectrum());
  EXPECT_EQ(window.updates, 1);
  EXPECT_FLOAT_EQ(lent->data()[64 - 10], 1e-2f);
}

TEST(SpectrogramControllerWithoutWindowTest, ClosingRunsTheCallback) {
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

}  // namespace spectrogram_controller_test
