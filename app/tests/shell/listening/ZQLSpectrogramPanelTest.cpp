// The spectrogram window: the history it is given shows as colour where its loud bin lies, the
// band of the data settings is marked, and closing the window reports its display settings once.
#include "ListeningPanelFixture.h"

#include <shell/listening/ZQLSpectrogramPanel.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

TEST(SpectrogramPanelTest, TheLoudBinShowsAtItsFrequencyAndClosingReportsTheSettings) {
  listening_test::Application();
  ZQLSpectrogramPanel panel;
  std::function<void(std::shared_ptr<const SpectrogramController::Spectrogram>)> feed;
  int closings = 0;
  SpectrogramController::DisplaySettings reported;
  SpectrogramController::PanelHandlers handlers;
  handlers.connectData = [&](std::function<void(std::shared_ptr<const SpectrogramController::Spectrogram>)> show) {
    feed = std::move(show);
    return ZqScopedConnection();
  };
  handlers.connectSettings = [](std::function<void(SpectrogramController::DataSettings)>) {
    return ZqScopedConnection();
  };
  handlers.closed = [&](SpectrogramController::DisplaySettings settings) {
    ++closings;
    reported = settings;
  };
  SpectrogramController::DisplaySettings settings;
  settings.logarithmic = false;
  settings.minimumHz = 0.0;
  settings.maximumHz = 24000.0;
  const std::function<void()> close = panel.open(settings, handlers);
  ASSERT_TRUE(feed);
  EXPECT_TRUE(panel.isVisible());
  // 8 rows of 129 bins (0 to 24 kHz): one loud bin at 6 kHz (bin 32) in every row.
  auto spectrogram = std::make_shared<SpectrogramController::Spectrogram>();
  spectrogram->bins = 129;
  spectrogram->sampleRate = 48000.0;
  spectrogram->values.assign(8 * 129, 1e-12f);
  for (int row = 0; row < 8; ++row) spectrogram->values[static_cast<size_t>(row) * 129 + (128 - 32)] = 1e-1f;
  feed(spectrogram);
  QApplication::processEvents();
  panel.resize(200, 120);
  const QImage image = panel.grab().toImage();
  // 6 kHz of 0 to 24 kHz lies a quarter up from the bottom.
  const int loudY = static_cast<int>(std::lround(120 * 0.75));
  const QColor loud = image.pixelColor(100, loudY);
  const QColor quiet = image.pixelColor(100, 20);
  EXPECT_GT(loud.red(), 200) << loudY;
  EXPECT_LT(quiet.red(), 60);
  close();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(closings, 1);
  EXPECT_FALSE(reported.logarithmic);
  EXPECT_EQ(reported.maximumHz, 24000.0);
  close();
  EXPECT_EQ(closings, 1) << "reported once";
}

}  // namespace
