/*
 * Keeps one strip per beam of the session's signal path, along with the order, names and selection
 * of the strips and the controls for beam type and temporary listening. Signal path events may
 * arrive on another thread: the handlers take what they need there and dispatch the strip and
 * widget work to the main queue. A beam's strip is created in elementAdded and dropped in
 * elementWillBeRemoved. Soloing one beam mutes the others, and ending the solo restores each
 * strip's own mute choice. The two listen buttons change the selected beam while held and put its
 * saved state back on release.
 */
#include <shell/listening/ZQLBeamformerListController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerController.h>
#include <shell/widgets/ZQLButton.h>
#include <shell/widgets/ZQLToggleButton.h>

#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include <exception>
#include <optional>

namespace {

QColor ToQColor(const ZqColor& color) {
  return QColor::fromRgbF(color.Red(), color.Green(), color.Blue(), color.Alpha());
}

// The point of "main", or of the first other key for the secondary point.
std::optional<ZqPoint3<float>> FocalPoint(const std::shared_ptr<ZqSceneState>& state, bool secondary) {
  const auto spatial = std::dynamic_pointer_cast<SpatialControllerState>(state);
  if (!spatial) return std::nullopt;
  for (const auto& [key, point] : spatial->GetPoints()) {
    if ((key == "main") != secondary) return point.point;
  }
  return std::nullopt;
}

}  // namespace

ZQLBeamformerListController::ZQLBeamformerListController() = default;

// Signals are disconnected before the strips and the view go, so no slot is called through them on
// a half-destroyed list.
ZQLBeamformerListController::~ZQLBeamformerListController() {
  mConnectionList.clear();
  {
    std::lock_guard<std::mutex> lock(mBeamConnectionsMutex);
    mBeamformerConnections.clear();
  }
  mBeamformerControllers.clear();
  delete mView.data();
}

// Falls back to opaque orange when no colour block is set.
ZqColor ZQLBeamformerListController::colorForBeam(const std::string& beamKey) const {
  return mBeamColorBlock ? mBeamColorBlock(beamKey) : ZqColor(1.0f, 0.5f, 0.0f, 1.0f);
}

// Builds the panel once. trackView has to be set before this call, because the add button is
// connected here and a later track view would not be wired up.
void ZQLBeamformerListController::awakeFromNib() {
  if (mInitialized) return;
  mInitialized = true;
  mView = new QWidget();
  mView->setObjectName("ZQLBeamformerListController");
  mBeamTypePopup = new QComboBox(mView);
  mBeamTypePopup->setObjectName("beamTypePopup");
  const std::pair<const char*, int32_t> items[] = {{"Regular beam", ZqBeam::DAS},
                                                   {"Adaptive noise cancelling", ZqBeam::ANC},
                                                   {"Noise cancelling with noise beam", ZqBeam::AEB},
                                                   {"Single microphone", ZqBeam::SM},
                                                   {"Stereo microphone", ZqBeam::STEREO},
                                                   {"Omni beam", ZqBeam::OB}};
  // Each entry carries its beam type as item data. Lookups go by that value and not by row, so the
  // entries can be reordered freely.
  for (const auto& [title, tag] : items) mBeamTypePopup->addItem(title, tag);
  // The popup shrinks to the panel's width; its list still shows the whole titles.
  mBeamTypePopup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  mBeamTypePopup->setMinimumContentsLength(10);
  mBeamTypePopup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  mSingleMicListenButton = new ZQLButton(mView);
  mSingleMicListenButton->setObjectName("singleMicListenButton");
  mSingleMicListenButton->setText("Mic");
  mSingleMicListenButton->setToolTip(
      "Hold to listen to one microphone of the array; release it with Ctrl held to keep listening until "
      "the next click");
  mNoiseBeamListenButton = new ZQLButton(mView);
  mNoiseBeamListenButton->setObjectName("noiseBeamListenButton");
  mNoiseBeamListenButton->setText("Noise");
  mNoiseBeamListenButton->setToolTip("Hold to listen at the beam's noise point");
  auto* layout = new QHBoxLayout(mView);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(mBeamTypePopup, 1);
  layout->addWidget(mSingleMicListenButton);
  layout->addWidget(mNoiseBeamListenButton);
  // activated fires only for a choice made by the user. SelectPopupTag can therefore change the
  // current index without setting the type on the beam again.
  connect(mBeamTypePopup, QOverload<int>::of(&QComboBox::activated), this, [this] { beamTypeChanged(); });
  // Delete in the window removes the selected beam, as its strip's Delete button does; a text
  // field with the focus keeps the key for itself.
  auto* remove = new QShortcut(QKeySequence::Delete, mView);
  remove->setObjectName("deleteSelectedBeamShortcut");
  remove->setContext(Qt::WindowShortcut);
  connect(remove, &QShortcut::activated, this, [this] { deleteSelectedBeam(); });

  if (trackView != nullptr) {
    connect(trackView->addBeamButton(), &QPushButton::pressed, this, [this] { addNewPressed(); });
  }
  const std::weak_ptr<ZQLBeamformerListController> weak = weak_from_this();
  mSingleMicListenButton->setPushDownBlock([weak](bool pushed) {
    if (const auto self = weak.lock()) self->SingleMicPushed(pushed);
  });
  // Stays hidden until a selected beam's type calls for it; ShowNoiseBeamButtonFor decides.
  mNoiseBeamListenButton->hide();
  mNoiseBeamListenButton->setPushDownBlock([weak](bool pushed) {
    if (const auto self = weak.lock()) self->NoiseBeamPushed(pushed);
  });
}

// The session and its signal path resource must not be null, as both are used unchecked. The
// signal path may be null, and then only source changes are followed.
void ZQLBeamformerListController::setSession(std::shared_ptr<Session> session, ZqEngine*) {
  mSession = std::move(session);
  mSignalPathResource = mSession->GetSessionResource<SignalPathSessionResource>();
  mSignalPath = mSignalPathResource->GetSignalPath();
  // The slots capture a strong pointer, so the list stays alive until clearSession drops the
  // connections. Releasing the owner's pointer alone does not destroy it.
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  mConnectionList.push_back(mSignalPathResource->ConnectToSelectedSourceChangedSignal(
      [self](const ZqKeyValueList&) { self->sourceChanged(); }));
  if (!mSignalPath) return;
  mConnectionList.push_back(ZqScopedConnection::Create(mSignalPath->ConnectToProcessingElementAddedSignal(
      [self](std::shared_ptr<ZqBeam> beam) { self->elementAdded(beam); })));
  mConnectionList.push_back(ZqScopedConnection::Create(mSignalPath->ConnectToProcessingElementWillBeRemovedSignal(
      [self](std::shared_ptr<ZqBeam> beam) { self->elementWillBeRemoved(beam); })));
  mConnectionList.push_back(ZqScopedConnection::Create(mSignalPath->ConnectToProcessingElementRemovedSignal(
      [self](std::shared_ptr<ZqBeam> beam) { self->elementRemoved(beam); })));
}

// Has to be called to release the list, and the caller should hold its own shared_ptr meanwhile,
// since dropping the slots may give up the last other reference to this object.
void ZQLBeamformerListController::clearSession() {
  // The list's own connections hold it; moving them out first lets their slots finish.
  std::list<ZqScopedConnection> connections = std::move(mConnectionList);
  mConnectionList.clear();
  connections.clear();
  {
    // The beam handlers change this map on whichever thread the signal arrives, hence the lock
    // here and in them.
    std::lock_guard<std::mutex> lock(mBeamConnectionsMutex);
    mBeamformerConnections.clear();
  }
  mSession.reset();
  mSignalPathResource.reset();
  mSignalPath.reset();
}

// Works out on the calling thread whether a synced source of the selection has a microphone array
// group, then refreshes the controls on the main queue. A missing resource, selection or
// synchronizer counts as no audio.
void ZQLBeamformerListController::sourceChanged() {
  bool hasAudio = false;
  const std::shared_ptr<SignalPathSessionResource> resource = mSignalPathResource;
  const std::shared_ptr<SourceSelection> selected = resource ? resource->GetSelectedResource() : nullptr;
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      selected ? selected->GetStreamDataSynchronizer() : nullptr;
  if (synchronizer) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (synced.source && synced.source->HasInputStreamGroupOfType("MicrophoneArray")) {
        hasAudio = true;
        break;
      }
    }
  }
  mHasAudio = hasAudio;
  const std::weak_ptr<ZQLBeamformerListController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
    const auto self = weak.lock();
    if (!self || !self->mView) return;
    self->updateAddBeamButton();
    self->mSingleMicListenButton->setHidden(!self->mHasAudio);
    // Both conditions matter: the popup stays off while events are disabled, even if audio has
    // just become available.
    self->mBeamTypePopup->setEnabled(!self->mDisableEvents && self->mHasAudio);
    self->mNoiseBeamListenButton->hide();
  });
}

// The shortcut obeys the same limits as the strip's own button, so a disabled strip can't be
// deleted from the keyboard.
void ZQLBeamformerListController::deleteSelectedBeam() {
  const std::shared_ptr<ZQLBeamformerController> strip = selectedBeamController();
  QPushButton* button = strip ? strip->deleteBeamButton() : nullptr;
  if (button == nullptr || !button->isEnabled() || mDisableEvents) return;
  strip->deleteBeamButtonClicked();
}

// addRegularBeamformer throws when no beam can be made. The exception is caught and logged here
// because Qt does not support exceptions leaving a slot.
void ZQLBeamformerListController::addNewPressed() {
  if (!mSignalPath || !mSignalPath->IsSignalPathUp()) return;
  try {
    addRegularBeamformer();
  } catch (const std::exception& error) {
    ZqPrintWarning("ZQLBeamformerListController: %s", error.what());
  }
}

void ZQLBeamformerListController::addRegularBeamformer() {
  if (!mSignalPath || !mSignalPath->IsSignalPathUp()) return;
  // With a strip selected, the new beam is a copy of its beam under a fresh identifier, and the
  // choice of source below is skipped.
  if (const std::shared_ptr<ZQLBeamformerController> strip = selectedBeamController()) {
    if (const std::shared_ptr<ZqBeam> beam = strip->beam()) {
      mSignalPath->CreateNewBeamIdenticalTo(mSignalPath->GenerateUniqueBeamIdentifier(), beam);
      return;
    }
  }
  const std::shared_ptr<StreamGroupSource> main = mSignalPathResource->GetMainStreamGroupSource();
  // No main source yields an empty identifier, which ends in the same exception as a source that
  // can't carry a beam.
  const StreamGroupSourceIdentifier identifier = main ? main->GetUniqueIdentifier() : StreamGroupSourceIdentifier();
  if (identifier.empty()) throw ZqException(ZqErrorKind::Unsupported, "Could not create a beam");
  const StreamDataSynchronizer* synchronizer = mSignalPath->GetDataSynchronizer();
  if (synchronizer == nullptr) throw ZqException(ZqErrorKind::Unsupported, "Could not create a beam");
  const SyncedSource synced = synchronizer->GetSyncedSourceWithUniqueIdentifier(identifier);
  const BeamformingComplexity complexity = DefaultBeamformingComplexityForPlatform();
  // The source decides the starting type: one with an array group gets a DAS beam, one that only
  // has an "OmniAudio" stream gets STEREO, and anything else is refused.
  if (synced.source && synced.source->GetArrayGroup()) {
    mSignalPath->CreateNewBeam(mSignalPath->GenerateUniqueBeamIdentifier(), identifier, complexity, ZqBeam::DAS, 1,
                               nullptr, {});
  } else if (synced.source && synced.source->GetInputStreamFor("Type", "OmniAudio")) {
    mSignalPath->CreateNewBeam(mSignalPath->GenerateUniqueBeamIdentifier(), identifier, complexity, ZqBeam::STEREO, 1,
                               nullptr, {});
  } else {
    throw ZqException(ZqErrorKind::Unsupported, "Could not create a beam");
  }
}

// Connects to the beam's type changes at once, then creates the strip on the main queue. The order
// in the queued part matters: set up, load the view, hand it to the track view, add the key to the
// order, name the strips, and only then ask for selection.
void ZQLBeamformerListController::elementAdded(const std::shared_ptr<ZqBeam>& beam) {
  if (!beam) return;
  const std::string key = beam->Key();
  const std::weak_ptr<ZQLBeamformerListController> weakList = weak_from_this();
  // The list stores this connection, so the slot holds both the list and the beam weakly and keeps
  // neither alive.
  const std::weak_ptr<ZqBeam> weakBeam = beam;
  {
    std::lock_guard<std::mutex> lock(mBeamConnectionsMutex);
    mBeamformerConnections[key].push_back(
        beam->ConnectToBeamformerTypeChanged([weakList, weakBeam](ZqBeam::BeamformerType type) {
          const auto list = weakList.lock();
          const auto changed = weakBeam.lock();
          if (list && changed) list->beamformerTypeChanged(type, changed);
        }));
  }
  const QColor color = ToQColor(colorForBeam(key));
  // A strong pointer keeps the list alive until the queued work has run.
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, beam, key, color] {
    auto strip = std::make_shared<ZQLBeamformerController>();
    self->mBeamformerControllers[key] = strip;
    strip->setupForProcessingBeam(beam, color);
    const std::weak_ptr<ZQLBeamformerListController> weak = self;
    // Only asks the signal path to erase the beam. The strip goes away later through
    // elementWillBeRemoved, the same route as for a beam removed elsewhere.
    strip->setDeleteCallbackBlock([weak](std::shared_ptr<ZqBeam> erased) {
      const auto list = weak.lock();
      if (list && list->mSignalPath) list->mSignalPath->EraseBeam(erased);
    });
    strip->setSelectionRequestCallbackBlock([weak](std::shared_ptr<ZqBeam> selected) {
      const auto list = weak.lock();
      if (list && list->mBeamSelectionBlock) list->mBeamSelectionBlock(selected);
    });
    strip->setSoloChangedCallbackBlock([weak](std::shared_ptr<ZqBeam> soloed, bool solo) {
      if (const auto list = weak.lock()) list->SoloChanged(soloed, solo);
    });
    // view() and tabView() have nothing to hand to the track view before this call, and the colour
    // and beam it uses come from the setup above.
    strip->loadView();
    if (self->trackView != nullptr) {
      self->trackView->addBeamControls(strip->view(), strip->tabView(), strip.get(), strip->beamColor());
    }
    self->updateAddBeamButton();
    self->mBeamOrder.push_back(key);
    self->updateBeamOrder();
    self->updateBeamNames();
    // The strip is already in the map here, so a setSelectedBeam call made in response can find
    // it.
    if (self->mBeamSelectionBlock) self->mBeamSelectionBlock(beam);
    // Comes after loadView because the strip can only disable controls that exist.
    strip->setDisableEvents(self->mDisableEvents);
  });
}

// Undoes elementAdded while the beam is still usable: disconnects its type signal, ends its solo,
// then removes the strip on the main queue and moves the selection if needed.
void ZQLBeamformerListController::elementWillBeRemoved(const std::shared_ptr<ZqBeam>& beam) {
  if (!beam) return;
  const std::string key = beam->Key();
  {
    std::lock_guard<std::mutex> lock(mBeamConnectionsMutex);
    mBeamformerConnections.erase(key);
  }
  if (const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode()) {
    // Ending the solo while the strip still exists lets its signal reach SoloChanged, which
    // restores the other strips. Otherwise they would stay muted with their buttons disabled after
    // the soloed beam had gone.
    if (node->SoloEnabled()) node->SetSoloEnabled(false);
  }
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, key] {
    const auto found = self->mBeamformerControllers.find(key);
    // A beam that was there before the session was handed over has no strip.
    if (found == self->mBeamformerControllers.end()) return;
    // This copy keeps the strip alive past the erase. The track view uses the strip's address as
    // its key, so its controls are cleared while that address is still valid.
    const std::shared_ptr<ZQLBeamformerController> strip = found->second;
    if (self->trackView != nullptr) self->trackView->clearControlsForKey(strip.get());
    self->mBeamformerControllers.erase(found);
    const auto inOrder = std::find(self->mBeamOrder.begin(), self->mBeamOrder.end(), key);
    if (inOrder != self->mBeamOrder.end()) self->mBeamOrder.erase(inOrder);
    self->updateBeamOrder();
    self->updateBeamNames();
    // If another strip is still selected, the selection stays. If the removed one was selected,
    // the first strip in order takes over, and null reports that no beam is left.
    if (self->selectedBeamController() || !self->mBeamSelectionBlock) return;
    if (!self->mBeamOrder.empty()) {
      const auto first = self->mBeamformerControllers.find(self->mBeamOrder.front());
      self->mBeamSelectionBlock(first != self->mBeamformerControllers.end() ? first->second->beam() : nullptr);
    } else {
      self->mBeamSelectionBlock(nullptr);
    }
  });
}

// The add button depends on the signal path's beam count, so it is refreshed on this signal, after
// the removal, and not in elementWillBeRemoved.
void ZQLBeamformerListController::elementRemoved(const std::shared_ptr<ZqBeam>&) {
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self] { self->updateAddBeamButton(); });
}

// Sends the strip addresses in display order, the same keys that addBeamControls received. Keys
// without a strip are skipped.
void ZQLBeamformerListController::updateBeamOrder() {
  if (trackView == nullptr) return;
  std::vector<QObject*> keys;
  for (const std::string& key : mBeamOrder) {
    const auto found = mBeamformerControllers.find(key);
    if (found != mBeamformerControllers.end()) keys.push_back(found->second.get());
  }
  trackView->setBeamsOrder(keys);
}

// Names follow the position in the order, so they shift when a beam goes: after the first of three
// is removed, "Beam 2" and "Beam 3" become "Beam 1" and "Beam 2".
void ZQLBeamformerListController::updateBeamNames() {
  int counter = 1;
  for (const std::string& key : mBeamOrder) {
    const auto found = mBeamformerControllers.find(key);
    if (found != mBeamformerControllers.end()) found->second->setBeamLabel(QString("Beam %1").arg(counter));
    ++counter;
  }
}

// With no beams the button is shown even without audio, at kMaximumBeams or more it is hidden, and
// in between it is shown only when there is microphone array audio.
void ZQLBeamformerListController::updateAddBeamButton() {
  if (trackView == nullptr) return;
  const size_t count = mSignalPath ? mSignalPath->BeamCount() : 0;
  bool hidden = false;
  if (count == 0) {
    hidden = false;
  } else if (count >= kMaximumBeams) {
    hidden = true;
  } else {
    hidden = !mHasAudio;
  }
  trackView->addBeamButton()->setHidden(hidden);
}

void ZQLBeamformerListController::SelectPopupTag(int32_t type) {
  if (!mView) return;
  const int index = mBeamTypePopup->findData(type);
  // A type without an entry gives index -1 and leaves the popup as it is; setting -1 would blank
  // it.
  if (index >= 0) mBeamTypePopup->setCurrentIndex(index);
}

void ZQLBeamformerListController::beamTypeChanged() {
  if (!mView) return;
  const std::shared_ptr<ZQLBeamformerController> strip = selectedBeamController();
  const std::shared_ptr<ZqBeam> beam = strip ? strip->beam() : nullptr;
  if (!beam) return;
  beam->SetBeamformerType(static_cast<ZqBeam::BeamformerType>(mBeamTypePopup->currentData().toInt()));
  // Reads the type back from the beam, so the strip's icon shows what the beam now uses.
  strip->setBeamType(beam->GetBeamformerType());
}

// The panel shows only the selected beam, so a type change on any other beam leaves these controls
// alone.
void ZQLBeamformerListController::beamformerTypeChanged(int32_t type, const std::shared_ptr<ZqBeam>& beam) {
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, type, beam] {
    std::shared_ptr<ZQLBeamformerController> strip;
    for (const auto& [key, candidate] : self->mBeamformerControllers) {
      if (candidate->isSelected() && candidate->beam() == beam) {
        strip = candidate;
        break;
      }
    }
    if (!strip || !self->mView) return;
    self->SelectPopupTag(type);
    if (type == ZqBeam::SM) self->mSingleMicListenButton->cell().setPressedColor(strip->beamColor());
    // The button looks pressed whenever the selected beam is in SM, including when that type came
    // from the popup.
    self->mSingleMicListenButton->setPushedState(type == ZqBeam::SM);
    self->ShowNoiseBeamButtonFor(type, *strip);
  });
}

// Hides the button for ANC and SM, and for DAS unless it is pushed. The exception is needed
// because NoiseBeamPushed itself switches the beam to DAS, and the button has to stay visible
// while it is held.
void ZQLBeamformerListController::ShowNoiseBeamButtonFor(int32_t type, ZQLBeamformerController& strip) {
  const bool hide =
      type == ZqBeam::ANC || type == ZqBeam::SM || (type == ZqBeam::DAS && !mNoiseBeamListenButton->getPushedState());
  if (hide) {
    mNoiseBeamListenButton->hide();
  } else {
    mNoiseBeamListenButton->cell().setPressedColor(strip.beamColor());
    mNoiseBeamListenButton->show();
  }
}

// Applies one beam's solo to all strips. If A was muted by a click and B was not, soloing C mutes
// both; when the solo ends, A stays muted and B is heard again, because each strip's mutedByUser
// value is restored.
void ZQLBeamformerListController::SoloChanged(const std::shared_ptr<ZqBeam>& soloed, bool solo) {
  // Copies: switching solo and mute fires the strips' handlers at once, which may call here again.
  const auto strips = beamformerControllers();
  if (solo) {
    for (const auto& strip : strips) {
      const std::shared_ptr<ZqBeam> beam = strip->beam();
      const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
      if (!node) continue;
      if (beam != soloed) {
        node->SetSoloEnabled(false);
        node->SetMuteEnabled(true);
        // With both buttons off, no click can change the remembered mute choice while the solo
        // lasts. The soloed strip loses only its mute button, so the solo can still be ended
        // there.
        if (strip->soloButton() != nullptr) strip->soloButton()->setEnabled(false);
        if (strip->muteButton() != nullptr) strip->muteButton()->setEnabled(false);
      } else {
        node->SetMuteEnabled(false);
        if (strip->muteButton() != nullptr) strip->muteButton()->setEnabled(false);
      }
    }
  } else {
    for (const auto& strip : strips) {
      const std::shared_ptr<ZqBeam> beam = strip->beam();
      const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
      if (!node) continue;
      node->SetMuteEnabled(strip->mutedByUser());
      // A strip whose events are disabled keeps its buttons off; its own setDisableEvents turns
      // them on later.
      if (!strip->disableEvents()) {
        if (strip->muteButton() != nullptr) strip->muteButton()->setEnabled(true);
        if (strip->soloButton() != nullptr) strip->soloButton()->setEnabled(true);
      }
    }
  }
}

// Marks the strip of this beam as selected and clears the flag on the others, then matches the
// track view, popup and noise button to it. A null beam is ignored and leaves the old selection; a
// beam without a strip deselects them all.
void ZQLBeamformerListController::setSelectedBeam(const std::shared_ptr<ZqBeam>& beam) {
  if (!beam) return;
  const int32_t type = beam->GetBeamformerType();
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, beam, type] {
    for (const auto& [key, strip] : self->mBeamformerControllers) {
      if (strip->beam() == beam) {
        if (self->trackView != nullptr) self->trackView->selectBeamWithKey(strip.get());
        self->SelectPopupTag(type);
        // The noise button follows the newly selected beam's listening method.
        if (self->mView) self->ShowNoiseBeamButtonFor(type, *strip);
        strip->setSelected(true);
      } else {
        strip->setSelected(false);
      }
    }
  });
}

// Returns a copy in the map's order, which need not be the display order kept in mBeamOrder. The
// shared pointers keep the strips alive while the caller loops, even if the map changes.
std::vector<std::shared_ptr<ZQLBeamformerController>> ZQLBeamformerListController::beamformerControllers() const {
  std::vector<std::shared_ptr<ZQLBeamformerController>> strips;
  for (const auto& [key, strip] : mBeamformerControllers) strips.push_back(strip);
  return strips;
}

std::shared_ptr<ZQLBeamformerController> ZQLBeamformerListController::selectedBeamController() const {
  for (const auto& [key, strip] : mBeamformerControllers) {
    if (strip->isSelected()) return strip;
  }
  return nullptr;
}

// Finds the strip by its stored type and not by selection, so releasing the microphone button
// still reaches the right beam after another one has been selected.
std::shared_ptr<ZQLBeamformerController> ZQLBeamformerListController::singleMicBeamController() const {
  for (const auto& [key, strip] : mBeamformerControllers) {
    if (strip->beamType() == ZqBeam::SM) return strip;
  }
  return nullptr;
}

// The queued work reads the member again, so with several quick calls the strips and buttons end
// up with the latest value.
void ZQLBeamformerListController::setDisableEvents(bool disable) {
  mDisableEvents = disable;
  const std::shared_ptr<ZQLBeamformerListController> self = shared_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([self, disable] {
    for (const auto& [key, strip] : self->mBeamformerControllers) strip->setDisableEvents(self->mDisableEvents);
    if (!self->mView) return;
    self->mBeamTypePopup->setEnabled(!self->mDisableEvents && self->mHasAudio);
    self->mSingleMicListenButton->setEnabled(!self->mDisableEvents);
    // Enabling events again clears a pressed look left on the microphone button; the beam's type
    // is not touched here.
    if (!disable && self->mSingleMicListenButton->getPushedState()) {
      self->mSingleMicListenButton->setPushedState(false);
    }
  });
}

// Remembers type, spatial state and solo for the later restore. There is one set of saved values,
// shared by both listen buttons, so callers skip the save while the beam is already in SM.
void ZQLBeamformerListController::savePreSingleMicState(const ZQLBeamformerController& strip) {
  const std::shared_ptr<ZqBeam> beam = strip.beam();
  if (!beam) return;
  mBeamformerTypeBeforeSingleMic = beam->GetBeamformerType();
  mSpatialStateBeforeSingleMic = beam->GetState(SpatialControllerState::kTypeName);
  const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode();
  mWasSoloBeforeSingleMic = node && node->SoloEnabled();
}

// A press solos the selected beam and switches it to SM; a release restores what was saved. With
// the latch key held on release nothing is restored, so a DAS beam stays in SM until the next
// click, whose release without the key brings DAS back.
void ZQLBeamformerListController::SingleMicPushed(bool pushed) {
  const bool latch =
      mLatchKeyHeld ? mLatchKeyHeld() : (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
  const std::shared_ptr<ZQLBeamformerController> strip = pushed ? selectedBeamController() : singleMicBeamController();
  const std::shared_ptr<ZqBeam> beam = strip ? strip->beam() : nullptr;
  const std::shared_ptr<OutputEffectNode> node = beam ? beam->GetOutputEffectNode() : nullptr;
  if (!beam) return;
  if (pushed) {
    // On the click that ends a latched listen the beam is already in SM. Saving then would
    // overwrite the original type with SM, and the release would have nothing to go back to.
    if (beam->GetBeamformerType() != ZqBeam::SM) savePreSingleMicState(*strip);
    if (node) node->SetSoloEnabled(true);
    beam->SetBeamformerType(ZqBeam::SM);
    strip->setBeamType(beam->GetBeamformerType());
  } else if (!latch) {
    if (node) node->SetSoloEnabled(mWasSoloBeforeSingleMic);
    beam->SetBeamformerType(static_cast<ZqBeam::BeamformerType>(mBeamformerTypeBeforeSingleMic));
    strip->setBeamType(beam->GetBeamformerType());
    if (mSpatialStateBeforeSingleMic) beam->SetStates({mSpatialStateBeforeSingleMic});
  }
  // Follows the beam's actual type and not the mouse, so the button stays pressed while listening
  // is latched.
  if (mView) mSingleMicListenButton->setPushedState(beam->GetBeamformerType() == ZqBeam::SM);
}

// While held, turns the selected beam into a soloed DAS beam aimed at its noise point; the release
// brings back type, solo and spatial state. An AEB beam, for example, becomes DAS with its main
// focal point moved to the secondary point, then AEB again with its old points.
void ZQLBeamformerListController::NoiseBeamPushed(bool pushed) {
  const std::shared_ptr<ZQLBeamformerController> strip = selectedBeamController();
  const std::shared_ptr<ZqBeam> beam = strip ? strip->beam() : nullptr;
  if (!beam) return;
  const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode();
  if (pushed) {
    if (beam->GetBeamformerType() != ZqBeam::SM) savePreSingleMicState(*strip);
    if (node) node->SetSoloEnabled(true);
    // Prefers the saved point that isn't "main" and falls back to the main point when there is no
    // other, so the beam then keeps its direction. The points come from the saved state, read
    // before the type changes.
    std::optional<ZqPoint3<float>> point = FocalPoint(mSpatialStateBeforeSingleMic, true);
    if (!point) point = FocalPoint(mSpatialStateBeforeSingleMic, false);
    beam->SetBeamformerType(ZqBeam::DAS);
    strip->setBeamType(beam->GetBeamformerType());
    const std::shared_ptr<SpatialController> spatial = beam->GetSpatialController();
    const std::shared_ptr<SpatialControllable> main =
        spatial && spatial->HasMainControllable() ? spatial->GetMainControllable() : nullptr;
    if (main && point) {
      main->SetFocalPoint(*point);
    } else if (!point) {
      ZqPrintWarning("ZQLBeamformerListController: no focal point saved to aim the noise beam at");
    }
  } else {
    if (node) node->SetSoloEnabled(mWasSoloBeforeSingleMic);
    beam->SetBeamformerType(static_cast<ZqBeam::BeamformerType>(mBeamformerTypeBeforeSingleMic));
    strip->setBeamType(beam->GetBeamformerType());
    // The press moved the main focal point, so restoring the type alone would leave the beam aimed
    // at the noise.
    if (mSpatialStateBeforeSingleMic) beam->SetStates({mSpatialStateBeforeSingleMic});
  }
  if (mView) mNoiseBeamListenButton->setPushedState(pushed);
}
