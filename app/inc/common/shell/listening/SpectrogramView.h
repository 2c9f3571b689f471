#pragma once

#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SpectrogramViewContent;

// The live spectrogram in the window: an OpenGL view (3.3 core, the application's GL lock) whose
// content draws the history. A timer at the screen's refresh rate stands for the display link:
// each tick draws a frame only when new data or changed settings asked for one. The reports (the
// labelled frequencies and the hovered one) arrive on the main thread. Main thread.
class SpectrogramView : public ZQLCocoaOpenGlView {
  Q_OBJECT

 public:
  explicit SpectrogramView(QWidget* parent = nullptr);
  ~SpectrogramView() override;

  // Equal settings change nothing; others rebuild the labels and ask for a redraw.
  void updateSettings(const SpectrogramSettings& settings);
  // The matrix held before is released; the same one again changes nothing.
  void setData(std::shared_ptr<SpectrogramData> data);
  void setOnHoveredCallback(std::function<void(std::optional<FrequencyPosition>)> callback);
  void setOnFrequenciesCallback(std::function<void(std::vector<FrequencyPosition>)> callback);
  SpectrogramViewContent& spectrogram() const { return *mSpectrogram; }
  // Ticks of the refresh timer so far.
  int refreshTicks() const { return mRefreshTicks; }

 private:
  void displayLinkTick();

  SpectrogramViewContent* mSpectrogram;  // owned by the base as its content
  QTimer mDisplayLink;
  int mRefreshTicks = 0;
};
