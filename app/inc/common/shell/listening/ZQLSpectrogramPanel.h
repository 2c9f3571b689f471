#pragma once

#include <shell/panels/SpectrogramController.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QWidget>

#include <memory>

// The spectrogram window: the history of the listening beam's spectra, time from right (now) to
// left, frequency upwards on a logarithmic or linear axis between the display settings' limits,
// the level in colour; the band of the data settings is outlined. Closing the window reports its
// display settings. Main thread; the history and the settings arrive from any thread.
class ZQLSpectrogramPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLSpectrogramPanel(QWidget* parent = nullptr);
  ~ZQLSpectrogramPanel() override;

  // Shows the panel with those settings and handlers (again, when it is open: the new handlers
  // replace the old ones); returns what closes it.
  std::function<void()> open(const SpectrogramController::DisplaySettings& settings,
                             SpectrogramController::PanelHandlers handlers);
  std::shared_ptr<const SpectrogramController::Spectrogram> spectrogram() const { return mSpectrogram; }
  SpectrogramController::DataSettings dataSettings() const { return mDataSettings; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  SpectrogramController::DisplaySettings mDisplay;
  SpectrogramController::DataSettings mDataSettings;
  SpectrogramController::PanelHandlers mHandlers;
  std::shared_ptr<const SpectrogramController::Spectrogram> mSpectrogram;
  ZqScopedConnection mDataConnection;
  ZqScopedConnection mSettingsConnection;
};
