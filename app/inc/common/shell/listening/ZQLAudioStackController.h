#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <memory>

class CameraLens;
class QLabel;
class QVBoxLayout;
class QWidget;
class SignalPath;
class ZQLAudioTracksView;
class ZQLBeamformerController;
class ZQLBeamformerListController;
class ZQLBeamformerSettingsController;
class ZQLParametricEqualizerController;
class ZQLSimpleColorView;
class ZQLListeningSpectrumPlotController;
class ZQLMeasuremntSpectrumPlotController;
class ZQLSpectrumPlotView;
class ZqBeam;

// The listening panel beside the sound map: the beam tracks view with the beam list's tabs and
// strips and, between them, the selected beam's focal distance, equaliser and spectrum. It
// decides the selected beam: every request ends in its beam-selected signal, which updates the
// strip selection, the focal distance, the spectrum and the equaliser, in this order, and then
// the other subscribers. A strip over the panel warns when the audio output cannot keep up with
// real time, a dark overlay covers it while the output is muted for speech. Main thread; the
// engine's reports move here from their threads.
class ZQLAudioStackController : public ZQLSubController, public std::enable_shared_from_this<ZQLAudioStackController> {
 public:
  static constexpr const char* kWarningText =
      "Not able to process audio in realtime. Choose simpler processing setup or use scene export to get full "
      "audio quality.";
  static constexpr int kWarningShown = 0;
  static constexpr int kWarningHidden = -24;
  static constexpr int kPrivacyShown = 0;
  static constexpr int kPrivacyHidden = -81;

  ZQLAudioStackController();
  ~ZQLAudioStackController() override;

  // Once: builds the panel and its sub-controllers and routes the selection.
  void awakeFromNib();
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;

  // Emits the beam-selected signal with the beam (empty for none), on the caller's thread.
  void setSelectedBeam(std::shared_ptr<ZqBeam> beam);
  ZqScopedConnection connectToBeamSelectedChanged(std::function<void(std::shared_ptr<ZqBeam>)> slot);
  std::shared_ptr<ZQLBeamformerController> selectedBeamController() const;
  void setCameraLens(std::shared_ptr<const CameraLens> lens);

  // The real-time warning (true: processing does not keep up) and the speech overlay.
  void showRealtimeWarning(bool warning);
  void showPrivacyOverlay(bool muted);

  QWidget* view() const;
  const std::shared_ptr<ZQLBeamformerListController>& beamformerListController() const {
    return mBeamformerListController;
  }
  ZQLBeamformerSettingsController* beamformerSettingsController() const { return mBeamformerSettingsController; }
  // The equaliser panel; null once the window holding it is gone.
  ZQLParametricEqualizerController* parametericEqualizerController() const { return mParametericEqualizerController; }
  const std::shared_ptr<ZQLMeasuremntSpectrumPlotController>& spectrumPlotController() const {
    return mSpectrumPlotController;
  }
  // The plot of that controller, under the equaliser; null once the window holding it is gone.
  ZQLSpectrumPlotView* spectrumPlotView() const { return mSpectrumPlotView; }
  // The listening beam's spectrum with the equaliser's audition, under the spectrum plot.
  const std::shared_ptr<ZQLListeningSpectrumPlotController>& listeningSpectrumPlotController() const {
    return mListeningSpectrumPlotController;
  }
  ZQLAudioTracksView* tracksView() const { return mTracksView; }
  ZQLSimpleColorView* warningView() const { return mWarningView; }
  QLabel* warningLabelToUser() const { return mWarningLabelToUser; }
  int warningViewOffset() const { return mWarningViewOffset; }
  ZQLSimpleColorView* privacyView() const { return mPrivacyView; }
  int privacyViewBottom() const { return mPrivacyViewBottom; }

 private:
  class Panel;
  void RouteSelection(const std::shared_ptr<ZqBeam>& beam);

  bool mInitialized = false;
  ZqSignal<void(std::shared_ptr<ZqBeam>)> mSelectedBeamSignal;
  ZqScopedConnection mBeamToSubviewsConnection;
  ZqScopedConnection mEndpointWarningConnection;
  ZqScopedConnection mMutingStatusConnection;
  std::shared_ptr<SignalPath> mSignalPath;
  std::shared_ptr<ZQLBeamformerListController> mBeamformerListController;
  ZQLParametricEqualizerController* mParametericEqualizerController = nullptr;
  std::shared_ptr<ZQLMeasuremntSpectrumPlotController> mSpectrumPlotController;
  ZQLSpectrumPlotView* mSpectrumPlotView = nullptr;
  std::shared_ptr<ZQLListeningSpectrumPlotController> mListeningSpectrumPlotController;
  Panel* mPanel = nullptr;
  ZQLBeamformerSettingsController* mBeamformerSettingsController = nullptr;
  ZQLAudioTracksView* mTracksView = nullptr;
  ZQLSimpleColorView* mWarningView = nullptr;
  QLabel* mWarningLabelToUser = nullptr;
  ZQLSimpleColorView* mPrivacyView = nullptr;
  QVBoxLayout* mStackView = nullptr;
  int mWarningViewOffset = kWarningHidden;
  int mPrivacyViewBottom = kPrivacyHidden;
};
