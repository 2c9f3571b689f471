#pragma once

#include <shell/glue/ZQLSubController.h>
#include <shell/listening/ZQLAudioTracksView.h>

#include <zqf/image/ZqColor.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QComboBox;
class SignalPath;
class SignalPathSessionResource;
class ZQLBeamformerController;
class ZQLButton;
class ZqBeam;
class ZqSceneState;

// The listening beams of the session's signal path in the window: one strip per beam in the
// tracks view, named "Beam 1", "Beam 2", ... in arrival order, the "+" button that adds a beam
// (at most four), the popup of the selected beam's type, the push buttons of single-microphone
// and noise-beam listening, and solo across the beams. Beams come and go only in the engine; the
// list follows the graph's signals (engine threads) and changes its views on the main thread.
class ZQLBeamformerListController : public QObject,
                                    public ZQLSubController,
                                    public std::enable_shared_from_this<ZQLBeamformerListController> {
  Q_OBJECT
 public:
  using BeamSelection = std::function<void(std::shared_ptr<ZqBeam>)>;
  using BeamColorSelection = std::function<ZqColor(const std::string& beamKey)>;

  static constexpr size_t kMaximumBeams = 4;

  ZQLBeamformerListController();
  ~ZQLBeamformerListController() override;

  // Once: builds the list's controls and wires the tracks view's "+" button.
  void awakeFromNib();
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;

  void setBeamSelectionFunction(BeamSelection selection) { mBeamSelectionBlock = std::move(selection); }
  void setBeamColorSelectionFunction(BeamColorSelection selection) { mBeamColorBlock = std::move(selection); }
  // The beam's colour; orange without a function.
  ZqColor colorForBeam(const std::string& beamKey) const;

  void addNewPressed();
  // Throws ZqException (Unsupported) "Could not create a beam" when the main source has neither array
  // audio nor an "OmniAudio" stream.
  void addRegularBeamformer();
  void beamTypeChanged();
  void setSelectedBeam(const std::shared_ptr<ZqBeam>& beam);
  std::shared_ptr<ZQLBeamformerController> selectedBeamController() const;
  // The Delete key: the selected beam goes, as with its strip's Delete button (nothing while
  // events are disabled or without a selected beam).
  void deleteSelectedBeam();
  std::shared_ptr<ZQLBeamformerController> singleMicBeamController() const;
  void setDisableEvents(bool disable);
  bool disableEvents() const { return mDisableEvents; }
  void savePreSingleMicState(const ZQLBeamformerController& strip);

  // Signal handlers, on the thread that fires them.
  void sourceChanged();
  void elementAdded(const std::shared_ptr<ZqBeam>& beam);
  void elementWillBeRemoved(const std::shared_ptr<ZqBeam>& beam);
  void elementRemoved(const std::shared_ptr<ZqBeam>& beam);
  void beamformerTypeChanged(int32_t type, const std::shared_ptr<ZqBeam>& beam);

  // Main thread.
  void updateAddBeamButton();
  void updateBeamOrder();
  void updateBeamNames();

  // The strips in key order, and the keys in arrival order.
  std::vector<std::shared_ptr<ZQLBeamformerController>> beamformerControllers() const;
  const std::vector<std::string>& beamOrder() const { return mBeamOrder; }
  bool hasAudio() const { return mHasAudio; }
  // Whether the key that keeps single-microphone listening on (Ctrl) is held; the application's
  // keyboard state unless replaced.
  void setLatchKeyHeld(std::function<bool()> held) { mLatchKeyHeld = std::move(held); }

  // Outlets: the tracks view is the audio stack's; the others are the list's own.
  QPointer<ZQLAudioTracksView> trackView;
  QWidget* view() const { return mView; }
  QComboBox* beamTypePopup() const { return mBeamTypePopup; }
  ZQLButton* singleMicListenButton() const { return mSingleMicListenButton; }
  ZQLButton* noiseBeamListenButton() const { return mNoiseBeamListenButton; }

 private:
  // Shows the noise-beam button for a selected beam of that listening method, hides it for the
  // others (a held button stays while the beam is a plain beam).
  void ShowNoiseBeamButtonFor(int32_t type, ZQLBeamformerController& strip);
  void SingleMicPushed(bool pushed);
  void NoiseBeamPushed(bool pushed);
  void SoloChanged(const std::shared_ptr<ZqBeam>& beam, bool solo);
  void SelectPopupTag(int32_t type);

  bool mInitialized = false;
  std::map<std::string, std::shared_ptr<ZQLBeamformerController>> mBeamformerControllers;
  std::vector<std::string> mBeamOrder;
  std::shared_ptr<Session> mSession;
  std::shared_ptr<SignalPathSessionResource> mSignalPathResource;
  std::shared_ptr<SignalPath> mSignalPath;
  std::list<ZqScopedConnection> mConnectionList;
  mutable std::mutex mBeamConnectionsMutex;
  std::map<std::string, std::list<ZqScopedConnection>> mBeamformerConnections;
  BeamSelection mBeamSelectionBlock;
  BeamColorSelection mBeamColorBlock;
  int32_t mBeamformerTypeBeforeSingleMic = 0;
  std::shared_ptr<ZqSceneState> mSpatialStateBeforeSingleMic;
  bool mWasSoloBeforeSingleMic = false;
  std::atomic<bool> mHasAudio{false};
  std::atomic<bool> mDisableEvents{false};
  std::function<bool()> mLatchKeyHeld;

  QPointer<QWidget> mView;
  QComboBox* mBeamTypePopup = nullptr;
  ZQLButton* mSingleMicListenButton = nullptr;
  ZQLButton* mNoiseBeamListenButton = nullptr;
};
