#include <shell/listening/ZQLAudioStackController.h>

#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerController.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/listening/ZQLBeamformerSettingsController.h>
#include <shell/listening/ZQLListeningSpectrumPlotController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLFlippedView.h>
#include <shell/widgets/ZQLQtTheme.h>
#include <shell/widgets/ZQLSimpleColorView.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/settings/ProcessingSettings.h>
#include <core/signalpath/SignalPath.h>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int kWarningHeight = 24;
constexpr int kPrivacyHeight = 81;
// Four strips side by side, 1 point apart and from the edges.
constexpr int kPanelWidth = 4 * 85 + 1;
// Below its wanted height the stack scrolls and the strips shorten to their minimum.
constexpr int kPanelMinimumHeight = 360;
// The row of the spectrum's frequency resolution under its plot: one line of its caption font.
constexpr int kResolutionFontPixels = 10;
constexpr int kResolutionRowHeight = 12;
// The stack's room over the strips: the beam list's controls, the beam settings and the opened
// equaliser with a spectrum plot of about 190 points and its resolution row under them.
constexpr int kWantedStackHeight = 440 + kResolutionRowHeight;

// The row under the spectrum plot that shows its frequency resolution, right-aligned in a small
// caption font.
QLabel* MakeResolutionLabel(const ZQLAppTheme& theme) {
  auto* label = new QLabel();
  label->setObjectName("plotResolutionLabel");
  QFont font = label->font();
  font.setPixelSize(kResolutionFontPixels);
  label->setFont(font);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setContentsMargins(4, 0, 6, 0);
  label->setFixedHeight(std::max(kResolutionRowHeight, QFontMetrics(font).height()));
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, ZQLQtTheme::Color(theme.zqlViewBackgroundColor()));
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

}  // namespace

// The panel's root view: the tracks view fills it below the warning strip, which hangs from its
// top edge by its offset; the privacy overlay rises from its bottom edge by its offset.
class ZQLAudioStackController::Panel : public QWidget {
 public:
  explicit Panel(ZQLAudioStackController& owner) : mOwner(owner) { setObjectName("ZQLAudioStackController"); }
  // The window that holds the panel may go first: the owner forgets the views.
  ~Panel() override {
    mOwner.mPanel = nullptr;
    mOwner.mBeamformerSettingsController = nullptr;
    mOwner.mParametericEqualizerController = nullptr;
    mOwner.mSpectrumPlotView = nullptr;
    mOwner.mTracksView = nullptr;
    mOwner.mWarningView = nullptr;
    mOwner.mWarningLabelToUser = nullptr;
    mOwner.mPrivacyView = nullptr;
    mOwner.mStackView = nullptr;
  }
  void Relayout() {
    // The strip pushes the tracks down instead of covering their top row ("+" and the strips'
    // tabs): a user can still add and pick beams while the processing is too slow.
    const int warningBottom = std::clamp(mOwner.mWarningViewOffset + kWarningHeight, 0, kWarningHeight);
    if (mOwner.mTracksView != nullptr) mOwner.mTracksView->setGeometry(rect().adjusted(0, warningBottom, 0, 0));
    if (mOwner.mWarningView != nullptr) {
      mOwner.mWarningView->setGeometry(0, mOwner.mWarningViewOffset, width(), kWarningHeight);
      mOwner.mWarningView->setVisible(mOwner.mWarningViewOffset > -kWarningHeight);
      mOwner.mWarningView->raise();
    }
    if (mOwner.mPrivacyView != nullptr) {
      mOwner.mPrivacyView->setGeometry(0, height() - kPrivacyHeight - mOwner.mPrivacyViewBottom, width(),
                                       kPrivacyHeight);
      mOwner.mPrivacyView->setVisible(mOwner.mPrivacyViewBottom > -kPrivacyHeight);
      mOwner.mPrivacyView->raise();
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Relayout();
  }

 private:
  ZQLAudioStackController& mOwner;
};

ZQLAudioStackController::ZQLAudioStackController()
    : mBeamformerListController(std::make_shared<ZQLBeamformerListController>()),
      mSpectrumPlotController(std::make_shared<ZQLMeasuremntSpectrumPlotController>()),
      mListeningSpectrumPlotController(std::make_shared<ZQLListeningSpectrumPlotController>()) {}

ZQLAudioStackController::~ZQLAudioStackController() {
  mBeamToSubviewsConnection = ZqScopedConnection();
  mEndpointWarningConnection = ZqScopedConnection();
  mMutingStatusConnection = ZqScopedConnection();
  // The strips' views lie in the tracks view; the list lets go of them first.
  mBeamformerListController->trackView = nullptr;
  mBeamformerListController.reset();
  delete mPanel;
}

QWidget* ZQLAudioStackController::view() const { return mPanel; }

void ZQLAudioStackController::awakeFromNib() {
  if (mInitialized) return;
  mInitialized = true;
  mPanel = new Panel(*this);
  mPanel->setFixedWidth(kPanelWidth);
  mPanel->setMinimumHeight(kPanelMinimumHeight);
  mPanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mPanel->setPalette(ZQLQtTheme::Palette(theme));
  mTracksView = new ZQLAudioTracksView(mPanel);
  mTracksView->setObjectName("tracksView");
  mTracksView->setBackgroundColor(ZQLQtTheme::Color(theme.zqlViewBackgroundColor()));
  mTracksView->setWantedScrollHeight(kWantedStackHeight);
  mBeamformerSettingsController = new ZQLBeamformerSettingsController();
  mWarningView = new ZQLSimpleColorView(mPanel);
  mWarningView->setObjectName("warningView");
  mWarningLabelToUser = new QLabel(mWarningView);
  mWarningLabelToUser->setObjectName("warningLabelToUser");
  mWarningLabelToUser->setWordWrap(true);
  auto* warningLayout = new QHBoxLayout(mWarningView);
  warningLayout->setContentsMargins(4, 0, 4, 0);
  warningLayout->addWidget(mWarningLabelToUser);
  mPrivacyView = new ZQLSimpleColorView(mPanel);
  mPrivacyView->setObjectName("privacyView");

  // The stack of the selected beam's panels in the scroll area.
  mParametericEqualizerController = new ZQLParametricEqualizerController();
  mSpectrumPlotView = new ZQLSpectrumPlotView();
  mSpectrumPlotController->plotView = mSpectrumPlotView;
  mSpectrumPlotController->plotResolutionLabel = MakeResolutionLabel(theme);
  mSpectrumPlotController->awakeFromNib();
  ZQLFlippedView* document = mTracksView->scrollContentContainer();
  mStackView = new QVBoxLayout(document);
  mStackView->setContentsMargins(0, 0, 0, 0);
  mStackView->setSpacing(0);
  mStackView->addWidget(mBeamformerSettingsController);
  // The listening spectrum with the equaliser's audition, folded unless the user opened it.
  mListeningSpectrumPlotController->awakeFromNib();
  mStackView->addWidget(mListeningSpectrumPlotController->panel());
  mStackView->addWidget(mParametericEqualizerController);
  // The plot takes the height the panels above leave, also what a folded equaliser gives back;
  // its frequency resolution in a small row under it.
  mStackView->addWidget(mSpectrumPlotView, 1);
  mStackView->addWidget(mSpectrumPlotController->plotResolutionLabel);

  // The list's own controls above the tracks.
  mBeamformerListController->trackView = mTracksView;
  mBeamformerListController->awakeFromNib();
  mStackView->insertWidget(0, mBeamformerListController->view());

  const std::weak_ptr<ZQLAudioStackController> weak = weak_from_this();
  mBeamformerListController->setBeamSelectionFunction([weak](std::shared_ptr<ZqBeam> beam) {
    if (const auto self = weak.lock()) self->setSelectedBeam(std::move(beam));
  });
  mBeamToSubviewsConnection = connectToBeamSelectedChanged([weak](std::shared_ptr<ZqBeam> beam) {
    if (const auto self = weak.lock()) self->RouteSelection(beam);
  });
  mPanel->Relayout();
}

void ZQLAudioStackController::RouteSelection(const std::shared_ptr<ZqBeam>& beam) {
  mBeamformerListController->setSelectedBeam(beam);
  if (mBeamformerSettingsController != nullptr) mBeamformerSettingsController->setSelectedBeam(beam);
  if (beam) {
    const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode();
    mSpectrumPlotController->setEqConfigToTrack(node ? node->GetParametricEqualizerConfig() : nullptr,
                                                mSignalPath ? mSignalPath->GetAudioEndpoint() : nullptr);
    mListeningSpectrumPlotController->setEqConfigToTrack(node ? node->GetParametricEqualizerConfig() : nullptr,
                                                         mSignalPath ? mSignalPath->GetAudioEndpoint() : nullptr);
    if (mParametericEqualizerController != nullptr) {
      mParametericEqualizerController->setSignalPath(mSignalPath, beam,
                                                     ProcessingSettings::Current().defaultEqualizerPreset);
    }
  } else {
    mSpectrumPlotController->setEqConfigToTrack(nullptr, nullptr);
    mSpectrumPlotController->reset();
    mListeningSpectrumPlotController->setEqConfigToTrack(nullptr, nullptr);
    if (mParametericEqualizerController != nullptr) mParametericEqualizerController->reset();
    mWarningViewOffset = kWarningHidden;
    if (mPanel != nullptr) mPanel->Relayout();
  }
}

void ZQLAudioStackController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSignalPath = session->GetSessionResource<SignalPathSessionResource>()->GetSignalPath();
  const std::weak_ptr<ZQLAudioStackController> weak = weak_from_this();
  if (AudioEndpoint* endpoint = engine != nullptr ? FindRole<AudioEndpoint>(*engine) : nullptr) {
    mEndpointWarningConnection =
        ZqScopedConnection::Create(endpoint->endpointWarningSignal.connect([weak](bool warning, double) {
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, warning] {
            if (const auto self = weak.lock()) self->showRealtimeWarning(warning);
          });
        }));
  }
  if (mSignalPath) {
    mMutingStatusConnection = ZqScopedConnection::Create(mSignalPath->ConnectToSpeechMutingStatus([weak](bool muted) {
      ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, muted] {
        if (const auto self = weak.lock()) self->showPrivacyOverlay(muted);
      });
    }));
  }
}

void ZQLAudioStackController::clearSession() {
  mEndpointWarningConnection = ZqScopedConnection();
  mMutingStatusConnection = ZqScopedConnection();
  mSignalPath.reset();
}

void ZQLAudioStackController::setSelectedBeam(std::shared_ptr<ZqBeam> beam) { mSelectedBeamSignal(beam); }

ZqScopedConnection ZQLAudioStackController::connectToBeamSelectedChanged(
    std::function<void(std::shared_ptr<ZqBeam>)> slot) {
  return ZqScopedConnection::Create(mSelectedBeamSignal.connect(std::move(slot)));
}

std::shared_ptr<ZQLBeamformerController> ZQLAudioStackController::selectedBeamController() const {
  return mBeamformerListController->selectedBeamController();
}

void ZQLAudioStackController::setCameraLens(std::shared_ptr<const CameraLens> lens) {
  if (mBeamformerSettingsController != nullptr) mBeamformerSettingsController->setCameraLens(std::move(lens));
}

void ZQLAudioStackController::showRealtimeWarning(bool warning) {
  if (mWarningView == nullptr) return;
  mWarningLabelToUser->setText(kWarningText);
  QPalette palette = mWarningLabelToUser->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  mWarningLabelToUser->setPalette(palette);
  mWarningView->setBackgroundColor(QColor::fromRgbF(246.0 / 255, 225.0 / 256, 106.0 / 255, 1.0));
  mWarningViewOffset = warning ? kWarningShown : kWarningHidden;
  if (mPanel != nullptr) mPanel->Relayout();
}

void ZQLAudioStackController::showPrivacyOverlay(bool muted) {
  if (mPrivacyView == nullptr) return;
  if (muted) mPrivacyView->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6));
  mPrivacyViewBottom = muted ? kPrivacyShown : kPrivacyHidden;
  if (mPanel != nullptr) mPanel->Relayout();
}
