/*
 * Runs the mixer strip and the tab of one beam, keeping its widgets and the beam's output node in
 * step. User actions write to the node, and the node's change signals come back through OnMain to
 * update the widgets on the main queue. The beam is held weakly, so a handler that finds it gone
 * does nothing. setupForProcessingBeam has to run before loadView, which reads the beam and its
 * colour. Selection, solo and deletion are passed on to the owner through callback blocks.
 */
#include <shell/listening/ZQLBeamformerController.h>

#include <shell/controls/ZQLKnobView.h>
#include <shell/controls/ZQLMeterView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>
#include <shell/widgets/ZQLSimpleColorView.h>
#include <shell/widgets/ZQLToggleButton.h>

#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/view/image/ZqImageUtil.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <filesystem>

namespace {

// Turns a pan value into the number shown: 1.0 becomes 50 and 0.5 becomes 25.
constexpr float kPanTextScale = 50;
constexpr uint32_t kProductWithPhaseInvert = 3;
constexpr int kStripWidth = 84;
constexpr int kStripHeight = 380;
// With the meters still long enough to read.
constexpr int kStripMinimumHeight = 260;
constexpr int kKnobSize = 36;

// Returns the first candidate that both exists and decodes, so an unreadable file falls through to
// the next one. The error_code form of exists reports failure without throwing. A null image means
// nothing was found, and setBeamType then clears the icon.
QImage LoadNamedImage(const QString& name) {
  for (const std::filesystem::path& file : ZqImageUtil::CandidateFiles(name.toStdString(), false)) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) continue;
    QImage image(QString::fromStdString(file.string()));
    if (!image.isNull()) return image;
  }
  return {};
}

// A std::exception while asking for the product counts as "no", so building the strip goes on with
// the phase controls hidden.
bool ProductShowsPhaseInvert() {
  try {
    return ZqEngine::GetMainModule().GetProductId() == kProductWithPhaseInvert;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

ZQLBeamformerController::ZQLBeamformerController() = default;

// The connections go first, so that no node signal is delivered through them while the widgets are
// being deleted. The two views are separate top-level widgets and each takes its child controls
// with it; if loadView never ran, both pointers are null and delete does nothing.
ZQLBeamformerController::~ZQLBeamformerController() {
  mBeamConnections.clear();
  delete mTabView.data();
  delete mView.data();
}

// Runs the task on the main queue with a controller that is certain to be alive for its duration.
// Only a weak pointer is captured, so a task still queued when the strip is destroyed is dropped.
// The controller must be owned by a shared_ptr, since weak_from_this is empty otherwise and no
// task would ever run.
void ZQLBeamformerController::OnMain(std::function<void(ZQLBeamformerController&)> task) {
  std::weak_ptr<ZQLBeamformerController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, task = std::move(task)] {
    if (const auto self = weak.lock()) task(*self);
  });
}

// Stores the beam and colour even when there is no output node, in which case no signals are
// connected. Each call appends connections to the existing ones, so call it once per strip.
void ZQLBeamformerController::setupForProcessingBeam(const std::shared_ptr<ZqBeam>& beam, const QColor& color) {
  mProcessingBeam = beam;
  mBeamColor = color;
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node) return;
  // The slots hold the strip weakly: the strip owns the connections, and a strong capture would
  // keep it alive for as long as they exist.
  const std::weak_ptr<ZQLBeamformerController> weak = weak_from_this();
  mBeamConnections.push_back(node->ConnectToPeakValueChangedSignal([weak](float left, float right) {
    if (const auto self = weak.lock()) self->peakValueChanged(left, right);
  }));
  mBeamConnections.push_back(node->ConnectToVolumeChangedSignal([weak](float dB) {
    if (const auto self = weak.lock()) self->volumeChanged(dB);
  }));
  mBeamConnections.push_back(node->ConnectToPhaseInvertChangedSignal([weak](bool inverted) {
    if (const auto self = weak.lock()) self->phaseInvertChanged(inverted);
  }));
  mBeamConnections.push_back(node->ConnectToPanChangedSignal([weak](float pan) {
    if (const auto self = weak.lock()) self->panningChanged(pan);
  }));
  mBeamConnections.push_back(node->ConnectToSoloEnabledChangedSignal([weak](bool solo) {
    if (const auto self = weak.lock()) self->soloChanged(solo);
  }));
  mBeamConnections.push_back(node->ConnectToMuteEnabledChangedSignal([weak](bool mute) {
    if (const auto self = weak.lock()) self->muteChanged(mute);
  }));
  // Starts the user's own mute choice from the node's present state. The list controller puts this
  // value back when a solo ends, so it must not pick up mutes that a solo caused.
  mMutedByUser = node->MuteEnabled();
}

// Builds both widget trees once; later calls return at once. The views are created without a
// parent, and the list controller hands them to the track view afterwards.
void ZQLBeamformerController::loadView() {
  if (mView) return;
  mView = new ZQLSimpleColorView();
  mView->setObjectName("ZQLBeamformerController");
  mView->setPalette(ZQLQtTheme::Palette(ZQLThemeManager::currentTheme()));
  mTabView = new ZQLSimpleColorView();
  mTabView->setObjectName("tabView");
  mTabView->setFixedSize(84, 22);
  mNameLabel = new QLabel(mTabView);
  mNameLabel->setObjectName("nameLabel");
  mBeamIconView = new QLabel(mTabView);
  mBeamIconView->setObjectName("beamIconView");
  mBeamIconView->setFixedSize(16, 16);
  auto* tabLayout = new QHBoxLayout(mTabView);
  tabLayout->setContentsMargins(3, 2, 3, 2);
  tabLayout->addWidget(mBeamIconView);
  tabLayout->addWidget(mNameLabel, 1);

  mStripNameLabel = new QLabel(mView);
  mStripNameLabel->setObjectName("stripNameLabel");
  mStripNameLabel->setAlignment(Qt::AlignCenter);
  mVolumeSlider = new QSlider(Qt::Vertical, mView);
  mVolumeSlider->setObjectName("volumeSlider");
  mPanKnob = new ZQLKnobView(mView);
  mPanKnob->setObjectName("panKnob");
  mPanKnob->setStyle(0);
  mPanKnob->setFixedSize(kKnobSize, kKnobSize);
  mPanText = new QLabel(mView);
  mPanText->setObjectName("panText");
  mPanText->setAlignment(Qt::AlignCenter);
  mSoloButton = new ZQLToggleButton(mView);
  mSoloButton->setObjectName("soloButton");
  mMuteButton = new ZQLToggleButton(mView);
  mMuteButton->setObjectName("muteButton");
  mPhaseInvertButton = new ZQLToggleButton(mView);
  mPhaseInvertButton->setObjectName("phaseInvertButton");
  mPhaseInvertLabel = new QLabel("Ø", mView);
  mPhaseInvertLabel->setObjectName("phaseInvertLabel");
  mLeftMeterView = new ZQLMeterView(mView);
  mLeftMeterView->setObjectName("leftMeterView");
  mLeftMeterView->setFixedWidth(6);
  mRightMeterView = new ZQLMeterView(mView);
  mRightMeterView->setObjectName("rightMeterView");
  mRightMeterView->setFixedWidth(6);
  mDeleteBeamButton = new QPushButton("Delete", mView);
  mDeleteBeamButton->setObjectName("deleteBeamButton");
  auto* layout = new QGridLayout(mView);
  layout->setContentsMargins(3, 3, 3, 3);
  layout->setVerticalSpacing(4);
  layout->addWidget(mStripNameLabel, 0, 0, 1, 2);
  layout->addWidget(mPanKnob, 1, 0, 1, 2, Qt::AlignHCenter);
  layout->addWidget(mPanText, 2, 0, 1, 2);
  layout->addWidget(new QLabel("S", mView), 3, 0);
  layout->addWidget(mSoloButton, 3, 1);
  layout->addWidget(new QLabel("M", mView), 4, 0);
  layout->addWidget(mMuteButton, 4, 1);
  layout->addWidget(mPhaseInvertLabel, 5, 0);
  layout->addWidget(mPhaseInvertButton, 5, 1);
  auto* meters = new QHBoxLayout();
  meters->addWidget(mVolumeSlider);
  meters->addWidget(mLeftMeterView);
  meters->addWidget(mRightMeterView);
  layout->addLayout(meters, 6, 0, 1, 2);
  // Only the row with the slider and meters stretches, so it absorbs the whole height difference
  // between the strip's minimum and maximum.
  layout->setRowStretch(6, 1);
  layout->addWidget(mDeleteBeamButton, 7, 0, 1, 2);
  // The frame shortens the strip from its full height down to its minimum when the stack above
  // needs the room.
  mView->setFixedWidth(kStripWidth);
  mView->setMinimumHeight(kStripMinimumHeight);
  mView->setMaximumHeight(kStripHeight);
  mView->resize(kStripWidth, kStripHeight);

  // Passing this as the context object ends these connections together with the controller, which
  // makes the plain this capture valid.
  connect(mVolumeSlider, &QSlider::valueChanged, this, [this] { volumeSliderChanged(); });
  connect(mPanKnob, &ZQLKnobView::action, this, [this] { panSliderChanged(); });
  connect(mSoloButton, &ZQLToggleButton::toggled, this, [this] { soloButtonClicked(); });
  connect(mMuteButton, &ZQLToggleButton::toggled, this, [this] { muteButtonClicked(); });
  connect(mPhaseInvertButton, &ZQLToggleButton::toggled, this, [this] { phaseInvertButtonClicked(); });
  connect(mDeleteBeamButton, &QPushButton::clicked, this, [this] { deleteBeamButtonClicked(); });

  // What awakeFromNib does with the loaded views.
  mVolumeSlider->setRange(static_cast<int>(kVolumeMinimum), static_cast<int>(kVolumeMaximum));
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  // Shows the beam's present values, because the node's signals report only later changes.
  if (const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock()) {
    if (const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode()) {
      volumeChanged(node->GetVolumeInDb());
      phaseInvertChanged(node->PhaseInverted());
    }
    setBeamType(beam->GetBeamformerType());
    updateControls();
  } else {
    // Without the blocker, setting the value could emit valueChanged and run the slider handler.
    const QSignalBlocker blocker(mVolumeSlider);
    mVolumeSlider->setValue(0);
  }
  // The views keep these blocks, so they hold the strip weakly. A click on the background of
  // either view asks for selection in the same way as moving the slider does.
  const std::weak_ptr<ZQLBeamformerController> weak = weak_from_this();
  auto clicked = [weak](ZQLSimpleColorView&, QMouseEvent&) {
    if (const auto self = weak.lock()) self->requestSelectionIfNeeded();
  };
  mTabView->setViewClickedBlock(clicked);
  mView->setViewClickedBlock(clicked);
  const bool phaseInvert = ProductShowsPhaseInvert();
  mPhaseInvertLabel->setVisible(phaseInvert);
  mPhaseInvertButton->setVisible(phaseInvert);
  mSoloButton->setSelectedColor(QColor(172, 144, 25));
  mMuteButton->setSelectedColor(QColor(191, 88, 86));
  updateControls();
  // Also covers a strip without a beam: a type set before the view existed was only stored, and
  // its icon is drawn here.
  setBeamType(mBeamType);
  QPalette palette = mDeleteBeamButton->palette();
  palette.setColor(QPalette::ButtonText, Qt::white);
  mDeleteBeamButton->setPalette(palette);
  mTabView->setBackgroundColor(mBeamColor);
  (void)theme;
}

// The text reaches the labels only once loadView has built them; the list controller names its
// strips after loading them.
void ZQLBeamformerController::setBeamLabel(const QString& label) {
  mBeamLabel = label;
  if (mView && mNameLabel != nullptr) mNameLabel->setText(label);
  if (mView && mStripNameLabel != nullptr) mStripNameLabel->setText(label);
}

// An empty name means the type has no icon. Types not listed here get the regular steering icon.
QString ZQLBeamformerController::iconNameForBeamType(int32_t type) {
  switch (type) {
    case ZqBeam::ANC:
      return "beam-AutoNoiseCancelling";
    case ZqBeam::AEB:
      return "beam-NoiseReferenceMain";
    case ZqBeam::SM:
    case ZqBeam::STEREO:
    case ZqBeam::OB:
      return {};
    default:
      return "beam-RegularSteering";
  }
}

// Remembers the type even without a view, since singleMicBeamController in the list looks strips
// up by it. With a view, it also redraws the icon in the beam's colour.
void ZQLBeamformerController::setBeamType(int32_t type) {
  mBeamType = type;
  if (!mView || mBeamIconView == nullptr) return;
  const QString name = iconNameForBeamType(type);
  QImage image = name.isEmpty() ? QImage() : LoadNamedImage(name);
  if (image.isNull()) {
    mBeamIconView->clear();
    return;
  }
  // Tinting needs an alpha channel: SourceAtop keeps the icon's own alpha and replaces its colour,
  // so transparent pixels stay transparent and only the shape takes the beam colour.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(image.rect(), mBeamColor);
  // The painter has to finish before the image is read for the pixmap.
  painter.end();
  mBeamIconView->setPixmap(
      QPixmap::fromImage(image).scaled(mBeamIconView->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The flag is kept even without a view. The list controller also reads it when a solo ends, so
// that it doesn't re-enable buttons on a disabled strip.
void ZQLBeamformerController::setDisableEvents(bool disable) {
  mDisableEvents = disable;
  if (!mView) return;
  for (QWidget* control : std::initializer_list<QWidget*>{mPanKnob, mSoloButton, mMuteButton, mPhaseInvertButton,
                                                          mVolumeSlider, mDeleteBeamButton}) {
    if (control != nullptr) control->setEnabled(!disable);
  }
}

// Copies pan, solo and mute from the node into the widgets. Volume and phase are not included;
// loadView sets those through their change handlers.
void ZQLBeamformerController::updateControls() {
  const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock();
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node || !mView) return;
  if (mPanKnob != nullptr) {
    mPanKnob->setFloatValue(node->GetPanValue());
    setLabelForPanFloat(node->GetPanValue());
  }
  if (mSoloButton != nullptr) mSoloButton->setSelected(node->SoloEnabled());
  if (mMuteButton != nullptr) mMuteButton->setSelected(node->MuteEnabled());
}

// Only asks the owner to select this beam. The selected flag changes when the owner calls back
// with setSelected, and a strip already selected asks nothing.
void ZQLBeamformerController::requestSelectionIfNeeded() {
  if (!mSelectionBlock || mSelected) return;
  if (const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock()) mSelectionBlock(beam);
}

QString ZQLBeamformerController::panText(float pan) {
  // In single precision: 0.01 * 50 is then exactly one half, which rounds away from zero.
  const float scaled = pan * kPanTextScale;
  const long n = std::lround(scaled);
  if (n == 0) return "C";
  return n > 0 ? QString("%1R").arg(n) : QString("%1L").arg(-n);
}

void ZQLBeamformerController::setLabelForPanFloat(float pan) {
  if (mView && mPanText != nullptr) mPanText->setText(panText(pan));
}

// A peak above 0 on either channel tints the whole strip with the translucent critical colour, and
// the next report with both channels at or below 0 removes the tint.
void ZQLBeamformerController::peakValueChanged(float left, float right) {
  OnMain([left, right](ZQLBeamformerController& self) {
    if (!self.mView) return;
    if (left > 0 || right > 0) {
      QColor critical = ZQLQtTheme::Color(ZQLThemeManager::currentTheme().meterViewCriticalColor());
      critical.setAlphaF(0.4);
      self.mView->setBackgroundColor(critical);
    } else {
      self.mView->setBackgroundColor(Qt::transparent);
    }
    self.mLeftMeterView->setFloatValue(left);
    self.mRightMeterView->setFloatValue(right);
  });
}

void ZQLBeamformerController::volumeChanged(float dB) {
  OnMain([dB](ZQLBeamformerController& self) {
    if (!self.mView) return;
    // Blocking the signal stops an echo: a node volume of -6.4 dB sets the slider to -6, and
    // volumeSliderChanged would otherwise write -6 back to the node and ask for selection.
    const QSignalBlocker blocker(self.mVolumeSlider);
    self.mVolumeSlider->setValue(static_cast<int>(std::lround(dB)));
  });
}

void ZQLBeamformerController::phaseInvertChanged(bool inverted) {
  OnMain([inverted](ZQLBeamformerController& self) {
    if (self.mView) self.mPhaseInvertButton->setSelected(inverted);
  });
}

void ZQLBeamformerController::panningChanged(float pan) {
  OnMain([pan](ZQLBeamformerController& self) {
    if (!self.mView) return;
    self.mPanKnob->setFloatValue(pan);
    self.setLabelForPanFloat(pan);
  });
}

void ZQLBeamformerController::soloChanged(bool solo) {
  OnMain([solo](ZQLBeamformerController& self) {
    // The owner is told before the view check, so a solo change still mutes the other beams when
    // this strip has no view.
    if (self.mSoloBlock) {
      if (const std::shared_ptr<ZqBeam> beam = self.mProcessingBeam.lock()) self.mSoloBlock(beam, solo);
    }
    if (self.mView) self.mSoloButton->setSelected(solo);
  });
}

// Leaves mMutedByUser alone, because this signal also arrives when the list controller mutes the
// strip for another beam's solo.
void ZQLBeamformerController::muteChanged(bool mute) {
  OnMain([mute](ZQLBeamformerController& self) {
    if (self.mView) self.mMuteButton->setSelected(mute);
  });
}

void ZQLBeamformerController::volumeSliderChanged() {
  if (!mView) return;
  const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock();
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node) return;
  node->SetVolumeInDb(static_cast<float>(mVolumeSlider->value()), true);
  requestSelectionIfNeeded();
}

void ZQLBeamformerController::panSliderChanged() {
  if (!mView) return;
  const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock();
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node) return;
  node->SetPanValue(mPanKnob->floatValue());
  // The label shows the value read back from the node, so it follows what the node holds and not
  // the knob's raw position.
  setLabelForPanFloat(node->GetPanValue());
  requestSelectionIfNeeded();
}

// Flips the node's state and nothing else. The node's change signal then brings soloChanged, which
// updates the button and tells the list controller to mute or restore the other strips.
void ZQLBeamformerController::soloButtonClicked() {
  const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock();
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node) return;
  node->SetSoloEnabled(!node->SoloEnabled());
}

void ZQLBeamformerController::muteButtonClicked() {
  const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock();
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node) return;
  node->SetMuteEnabled(!node->MuteEnabled());
  // Records the result of a click only, which is what separates the user's mute from one imposed
  // by a solo.
  mMutedByUser = node->MuteEnabled();
}

void ZQLBeamformerController::phaseInvertButtonClicked() {
  const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock();
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!node) return;
  node->SetPhaseInverted(!node->PhaseInverted());
  requestSelectionIfNeeded();
}

// Hands the beam to the owner and leaves the strip in place; the list controller takes the strip
// down when the signal path announces the removal. Its Delete shortcut also ends up here.
void ZQLBeamformerController::deleteBeamButtonClicked() {
  if (!mDeleteBlock) return;
  if (const std::shared_ptr<ZqBeam> beam = mProcessingBeam.lock()) mDeleteBlock(beam);
}
