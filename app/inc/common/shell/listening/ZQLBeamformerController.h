#pragma once

#include <shell/widgets/ZQLSimpleColorView.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QWidget;
class ZQLKnobView;
class ZQLMeterView;
class ZQLToggleButton;
class ZqBeam;

// The strip of one listening beam: name, icon and colour tab, volume, pan with its text, solo,
// mute and phase invert, two peak meters and the delete button. User actions become calls on the
// beam's output node; every change the node reports, from any thread, is shown on the main
// thread. What solo does to other beams is the owner's (the solo closure). The strip holds its
// beam weakly: once the beam is gone every action does nothing. Main thread, except the handlers.
class ZQLBeamformerController : public QObject, public std::enable_shared_from_this<ZQLBeamformerController> {
  Q_OBJECT
 public:
  using BeamBlock = std::function<void(std::shared_ptr<ZqBeam>)>;
  using SoloBlock = std::function<void(std::shared_ptr<ZqBeam>, bool)>;

  static constexpr float kVolumeMinimum = -80;
  static constexpr float kVolumeMaximum = 80;

  ZQLBeamformerController();
  ~ZQLBeamformerController() override;

  // Once, before loadView: follows the beam's output node.
  void setupForProcessingBeam(const std::shared_ptr<ZqBeam>& beam, const QColor& color);
  // Builds the strip's views and shows the beam's state in them.
  void loadView();
  void setDeleteCallbackBlock(BeamBlock block) { mDeleteBlock = std::move(block); }
  void setSelectionRequestCallbackBlock(BeamBlock block) { mSelectionBlock = std::move(block); }
  void setSoloChangedCallbackBlock(SoloBlock block) { mSoloBlock = std::move(block); }

  void setBeamLabel(const QString& label);
  const QString& beamLabel() const { return mBeamLabel; }
  void setBeamType(int32_t type);
  int32_t beamType() const { return mBeamType; }
  const QColor& beamColor() const { return mBeamColor; }
  void setSelected(bool selected) { mSelected = selected; }
  bool isSelected() const { return mSelected; }
  bool mutedByUser() const { return mMutedByUser; }
  void setDisableEvents(bool disable);
  bool disableEvents() const { return mDisableEvents; }
  std::shared_ptr<ZqBeam> beam() const { return mProcessingBeam.lock(); }

  void updateControls();
  void requestSelectionIfNeeded();
  void setLabelForPanFloat(float pan);
  // "C", "<n>R" or "<n>L" with n the pan times 50, rounded half away from zero.
  static QString panText(float pan);
  // The icon's image name of a beam type; empty for the types without one.
  static QString iconNameForBeamType(int32_t type);

  // Engine side, any thread.
  void peakValueChanged(float left, float right);
  void volumeChanged(float dB);
  void phaseInvertChanged(bool inverted);
  void panningChanged(float pan);
  void soloChanged(bool solo);
  void muteChanged(bool mute);

  // Actions.
  void volumeSliderChanged();
  void panSliderChanged();
  void soloButtonClicked();
  void muteButtonClicked();
  void phaseInvertButtonClicked();
  void deleteBeamButtonClicked();

  // Views (after loadView).
  QWidget* view() const { return mView; }
  ZQLSimpleColorView* tabView() const { return mTabView; }
  QPushButton* deleteBeamButton() const { return mDeleteBeamButton; }
  QLabel* nameLabel() const { return mNameLabel; }
  ZQLMeterView* leftMeterView() const { return mLeftMeterView; }
  ZQLMeterView* rightMeterView() const { return mRightMeterView; }
  QLabel* beamIconView() const { return mBeamIconView; }
  QLabel* phaseInvertLabel() const { return mPhaseInvertLabel; }
  ZQLToggleButton* phaseInvertButton() const { return mPhaseInvertButton; }
  ZQLToggleButton* soloButton() const { return mSoloButton; }
  ZQLToggleButton* muteButton() const { return mMuteButton; }
  ZQLKnobView* panKnob() const { return mPanKnob; }
  QLabel* panText() const { return mPanText; }
  QSlider* volumeSlider() const { return mVolumeSlider; }

 private:
  // Runs the task on the main thread with this strip, if it still exists then.
  void OnMain(std::function<void(ZQLBeamformerController&)> task);

  std::weak_ptr<ZqBeam> mProcessingBeam;
  std::list<ZqScopedConnection> mBeamConnections;
  BeamBlock mDeleteBlock;
  BeamBlock mSelectionBlock;
  SoloBlock mSoloBlock;
  bool mSelected = false;
  bool mMutedByUser = false;
  bool mDisableEvents = false;
  int32_t mBeamType = 0;
  QColor mBeamColor;
  QString mBeamLabel;

  QPointer<ZQLSimpleColorView> mView;
  QPointer<ZQLSimpleColorView> mTabView;
  QPushButton* mDeleteBeamButton = nullptr;
  QLabel* mNameLabel = nullptr;
  // The name again at the top of the strip.
  QLabel* mStripNameLabel = nullptr;
  ZQLMeterView* mLeftMeterView = nullptr;
  ZQLMeterView* mRightMeterView = nullptr;
  QLabel* mBeamIconView = nullptr;
  QLabel* mPhaseInvertLabel = nullptr;
  ZQLToggleButton* mPhaseInvertButton = nullptr;
  ZQLToggleButton* mSoloButton = nullptr;
  ZQLToggleButton* mMuteButton = nullptr;
  ZQLKnobView* mPanKnob = nullptr;
  QLabel* mPanText = nullptr;
  QSlider* mVolumeSlider = nullptr;
};
