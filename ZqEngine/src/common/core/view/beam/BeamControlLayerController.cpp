/*
 * Keeps a layer of beam points on the camera picture in step with the beams of a processing graph,
 * and turns mouse presses and drags into new focal points. Graph signals queue changes,
 * RunBeamChanges applies them in order to mBeams, and UpdatePositions and UpdatePeakValues rebuild
 * the layer's data from that map. Calls from other threads leave a queue entry or a flag and ask
 * for a redraw; RunPendingWork carries them out later. mBeams, the selection and the colours have
 * no lock and belong to the drawing thread, while mQueueMutex guards the queued changes and the
 * pending colours.
 */
#include <core/view/beam/BeamControlLayerController.h>

#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlView.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/ZqColor.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

const ZqOpenGlColor BeamControlLayerController::kFallbackColor{0.6f, 0.6f, 0.6f, 1.0f};

namespace {

bool SameControllerColor(const ZqOpenGlColor& a, const ZqOpenGlColor& b) {
  return ZqColor(a.red, a.green, a.blue, a.alpha) == ZqColor(b.red, b.green, b.blue, b.alpha);
}

bool IsMuted(const ZqBeam& beam) {
  const std::shared_ptr<OutputEffectNode> node = beam.GetOutputEffectNode();
  return node && node->MuteEnabled();
}

std::shared_ptr<const CameraLens> LensOf(const BeamControlLayer& layer) {
  const std::shared_ptr<CameraImagePlane> plane = layer.GetCameraView().GetPrimaryCameraImagePlane();
  return plane ? plane->GetCameraLens() : nullptr;
}

// The point in camera space, moved along its ray to the depth of the click.
ZqPoint3<float> AtDepthOf(const CameraLens& lens, const SpatialControllable& controllable,
                          const ZqPoint3<float>& click) {
  // Scaling the whole vector keeps the ray and sets z to click.z, so the difference from the click
  // lies within one depth plane. With camera (1, 0, 2) and click.z 1 the factor is 0.5 and the
  // result (0.5, 0, 1).
  const ZqPoint3<float> camera = lens.ArrayToCamera(controllable.GetFocalPoint());
  return camera * (click.z / camera.z);
}

}  // namespace

BeamControlLayerController::BeamControlLayerController(std::shared_ptr<ZqSpatialProcessingGraph> graph,
                                                       BeamControlLayer* layer)
    : mGraph(std::move(graph)), mLayer(layer) {
  mGraphConnections.emplace_back(mGraph->ConnectToProcessingElementAddedSignal(
      [this](std::shared_ptr<ZqBeam> beam) { BeamChanged(std::move(beam), true); }));
  mGraphConnections.emplace_back(mGraph->ConnectToProcessingElementRemovedSignal(
      [this](std::shared_ptr<ZqBeam> beam) { BeamChanged(std::move(beam), false); }));
  // A change queued before the copy is taken finds its beam there (or not) and is dropped.
  mBeams = mGraph->CopyBeams();
  // A copy: a slot could change the map while it is walked.
  const std::map<std::string, std::shared_ptr<ZqBeam>> beams = mBeams;
  for (const auto& [key, beam] : beams) {
    BeamformerAdded(beam, beams.size());
  }
}

BeamControlLayerController::~BeamControlLayerController() = default;

std::shared_ptr<ZqBeam> BeamControlLayerController::SelectedBeam() const {
  const auto found = mBeams.find(mSelectedBeamKey);
  return found != mBeams.end() ? found->second : nullptr;
}

void BeamControlLayerController::SelectMainPointOf(const std::shared_ptr<ZqBeam>& beam) {
  // Cleared first, so that a null beam or one without a main point leaves the key empty, which
  // ends a drag in HandleMouse before it moves a point.
  mSelectedControllableKey.clear();
  if (!beam) {
    return;
  }
  const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
  if (controller && controller->HasMainControllable()) {
    mSelectedControllableKey = controller->GetMainControllable()->GetKey();
  }
}

void BeamControlLayerController::BeamChanged(std::shared_ptr<ZqBeam> beam, bool added) {
  // Queued also on the drawing thread, behind the changes other threads queued before.
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mBeamChanges.push_back({std::move(beam), added});
  }
  if (OnDrawingThread()) {
    RunBeamChanges();
  } else {
    RequestRedraw();
  }
}

void BeamControlLayerController::RunBeamChanges() {
  std::vector<BeamChange> changes;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    // Swapped out so that the lock is free while the changes run: a slot that leads back into
    // BeamChanged takes the same non-recursive mutex.
    changes.swap(mBeamChanges);
  }
  // Taken in order, the changes leave mBeams as the graph's map was after each of them.
  for (const BeamChange& change : changes) {
    const std::string key = change.beam->Key();
    if (change.added) {
      // A key already present came in with the constructor's copy or an earlier change; skipping
      // it keeps the slots from being connected twice.
      const auto [entry, inserted] = mBeams.try_emplace(key, change.beam);
      if (!inserted) {
        continue;
      }
      BeamformerAdded(change.beam, mBeams.size());
    } else {
      const auto found = mBeams.find(key);
      // The pointer is compared as well as the key: a late removal of an old beam must not take
      // out a newer beam that uses the same key.
      if (found == mBeams.end() || found->second != change.beam) {
        continue;
      }
      // Erased before the call, because BeamformerRemoved chooses the next selection from what is
      // left in mBeams.
      mBeams.erase(found);
      BeamformerRemoved(change.beam);
    }
  }
}

// Expects the beam to be in mBeams already; count includes it. A beam that is alone becomes the
// selected one if it has a point, while with more than one the key goes into mAddedBeams and
// RunPendingWork brings the beam onto the picture later. Without a controller neither happens.
void BeamControlLayerController::BeamformerAdded(const std::shared_ptr<ZqBeam>& beam, size_t count) {
  if (const std::shared_ptr<SpatialController> controller = beam->GetSpatialController()) {
    std::list<ZqScopedConnection>& connections = mBeamConnections[beam->Key()];
    connections.push_back(ZqScopedConnection::Create(
        controller->mFocalPointMoved.connect([this](SpatialController*) { PositionsChanged(); })));
    connections.push_back(ZqScopedConnection::Create(
        controller->mControllablesChanged.connect([this](SpatialController*) { PositionsChanged(); })));
    if (const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode()) {
      connections.push_back(node->ConnectToMuteEnabledChangedSignal([this](bool) { PositionsChanged(); }));
    }
    if (const std::shared_ptr<StreamGroupSource> source = beam->GetSelectedStreamGroupSource()) {
      // One value serves all beams: the beam added last with a selected source decides it.
      mVerticalSteering = source->HasVerticalSteering();
    }
    if (count == 1 && controller->GetSpatialControllableCount() > 0) {
      mSelectedBeamKey = beam->Key();
      SelectMainPointOf(beam);
    }
    if (count > 1) {
      mAddedBeams.insert(beam->Key());
      RequestRedraw();
    }
  }
  UpdatePositions();
  UpdatePeakValues();
}

void BeamControlLayerController::BeamformerRemoved(const std::shared_ptr<ZqBeam>& beam) {
  mBeamConnections.erase(beam->Key());
  mAddedBeams.erase(beam->Key());
  // Frees the colour, so that UpdatePositions below can give it to a beam still on the fallback
  // colour.
  mColorAllocation.erase(beam->Key());
  // A removed selection passes to the first remaining beam in key order, or is cleared together
  // with its point when none is left.
  if (beam->Key() == mSelectedBeamKey) {
    if (mBeams.empty()) {
      mSelectedBeamKey.clear();
      mSelectedControllableKey.clear();
    } else {
      mSelectedBeamKey = mBeams.begin()->first;
      SelectMainPointOf(mBeams.begin()->second);
    }
  }
  UpdatePositions();
  UpdatePeakValues();
}

void BeamControlLayerController::UpdatePositions() {
  std::vector<BeamControlLayer::PositionDescription> positions;
  for (const auto& [key, beam] : mBeams) {
    const ZqOpenGlColor color = GetColorForBeam(key);
    const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
    const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode();
    if (!controller || !node) {
      continue;
    }
    // Solo overrides mute: a beam that is both muted and soloed stays visible.
    const bool hidden = node->MuteEnabled() && !node->SoloEnabled();
    for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
      BeamControlLayer::PositionDescription position;
      position.position = controllable->GetFocalPoint();
      position.pointType = controllable->GetPointTypeString();
      position.beamKey = key;
      position.controllableKey = controllable->GetKey();
      position.color = color;
      position.hidden = hidden;
      position.selected = key == mSelectedBeamKey;
      positions.push_back(std::move(position));
    }
  }
  mLayer->SetBeamPositions(positions);
}

// A beam keeps its colour until it is removed or TakeColorAllocation replaces the map. A new beam
// takes the first palette colour, in the layer's order, that no entry of mColorAllocation holds.
ZqOpenGlColor BeamControlLayerController::GetColorForBeam(const std::string& beamKey) {
  const auto allocated = mColorAllocation.find(beamKey);
  if (allocated != mColorAllocation.end()) {
    return allocated->second;
  }
  for (const auto& [color, name] : mLayer->GetBeamColors()) {
    const bool taken =
        std::any_of(mColorAllocation.begin(), mColorAllocation.end(),
                    [&, &color = color](const auto& entry) { return SameControllerColor(entry.second, color); });
    if (!taken) {
      mColorAllocation[beamKey] = color;
      return color;
    }
  }
  // The fallback is not stored, so the beam tries again at the next call. With two palette colours
  // and three beams the third is grey until one of the others is removed and its colour comes
  // free.
  return kFallbackColor;
}

void BeamControlLayerController::UpdatePeakValues() {
  std::map<std::string, float> levels;
  for (const auto& [key, beam] : mBeams) {
    // Beams without an output node get no entry. The louder of the node's two peaks counts: (0.2,
    // 0.5) gives 0.5.
    if (const std::shared_ptr<OutputEffectNode> node = beam->GetOutputEffectNode()) {
      const std::pair<float, float> peaks = node->GetPeakValues();
      levels[key] = std::max(peaks.first, peaks.second);
    }
  }
  mLayer->SetPeakValues(levels);
}

void BeamControlLayerController::ResetPositions() {
  const std::shared_ptr<const CameraLens> lens = LensOf(*mLayer);
  if (!lens) {
    return;
  }
  // A copy: moving a point may change the beams' lists through the slots.
  const std::map<std::string, std::shared_ptr<ZqBeam>> beams = mBeams;
  for (const auto& [key, beam] : beams) {
    const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
    if (!controller) {
      continue;
    }
    std::vector<std::shared_ptr<SpatialControllable>> controllables;
    for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
      controllables.push_back(controllable);
    }
    for (size_t k = 0; k < controllables.size(); ++k) {
      const float distance = lens->GetVantageDistance(controllables[k]->GetFocalPoint());
      // Point k goes sideways by k halves of its distance, so the points of one beam do not land
      // on each other: at distance 2 the first three go to (0, 0, 2), (1, 0, 2) and (2, 0, 2) in
      // camera space.
      controllables[k]->SetFocalPoint(
          lens->CameraToArray(ZqPoint3<float>(0.5f * static_cast<float>(k), 0.0f, 1.0f) * distance));
    }
  }
}

bool BeamControlLayerController::OnDrawingThread() const {
  // A default id means that no drawing thread is known yet; every caller then counts as being on
  // it and does its work at once.
  const std::thread::id drawing = mDrawingThread;
  return drawing == std::thread::id() || drawing == std::this_thread::get_id();
}

void BeamControlLayerController::RequestRedraw() const {
  if (OpenGlView* view = mLayer->GetCameraView().GetOpenGlView()) {
    view->RequestRedraw();
  }
}

void BeamControlLayerController::LensChanged() {
  if (OnDrawingThread()) {
    ResetPositions();
  } else {
    // A flag is enough, since ResetPositions reads the lens when it runs: several lens changes
    // before the next redraw end in one reset.
    mResetPending = true;
    RequestRedraw();
  }
}

void BeamControlLayerController::PositionsChanged() {
  if (OnDrawingThread()) {
    UpdatePositions();
  } else {
    mPositionsPending = true;
    RequestRedraw();
  }
}

// Replaces the whole map, not single entries. Beams that the new map does not name get a colour
// from GetColorForBeam in the UpdatePositions that follows.
void BeamControlLayerController::TakeColorAllocation(std::map<std::string, ZqOpenGlColor> allocation) {
  if (OnDrawingThread()) {
    mColorAllocation = std::move(allocation);
    UpdatePositions();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mPendingAllocation = std::move(allocation);
  }
  RequestRedraw();
}

// Has to run on the drawing thread, as it touches mBeams without a lock. The order matters: beam
// changes come first so that colours and resets meet the current beams, and new beams are brought
// onto the picture last, after a reset has moved their points.
void BeamControlLayerController::RunPendingWork() {
  RunBeamChanges();
  std::optional<std::map<std::string, ZqOpenGlColor>> allocation;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    allocation.swap(mPendingAllocation);
  }
  if (allocation) {
    mColorAllocation = std::move(*allocation);
    UpdatePositions();
  }
  // Exchanged before the work, so that a request made while it runs sets the flag again and is
  // served by the next call.
  if (mResetPending.exchange(false)) {
    ResetPositions();
  }
  if (mPositionsPending.exchange(false)) {
    UpdatePositions();
  }
  // Taken out first: moving a point comes back through the slots.
  const std::set<std::string> added = std::exchange(mAddedBeams, {});
  for (const std::string& key : added) {
    if (const auto found = mBeams.find(key); found != mBeams.end()) {
      BringOntoPicture(found->second);
    }
  }
}

void BeamControlLayerController::BringOntoPicture(const std::shared_ptr<ZqBeam>& beam) {
  const std::shared_ptr<CameraImagePlane> plane = mLayer->GetCameraView().GetPrimaryCameraImagePlane();
  const std::shared_ptr<const CameraLens> lens = plane ? plane->GetCameraLens() : nullptr;
  const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
  if (!lens || !controller) {
    return;
  }
  std::vector<std::shared_ptr<SpatialControllable>> controllables;
  for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
    controllables.push_back(controllable);
  }
  for (const std::shared_ptr<SpatialControllable>& controllable : controllables) {
    const ZqPoint3<float> camera = lens->ArrayToCamera(controllable->GetFocalPoint());
    if (plane->ShowsCameraPoint(camera)) {
      continue;
    }
    // Towards the picture's centre along the lens's picture coordinates, a tenth of the way at a
    // time, into the inner three quarters of the picture, clear of the controls along its edges;
    // a point behind the camera goes to the centre.
    ZqPoint2<float> at = camera.z > 0.0f ? lens->CameraToLensCoordinates(camera) : ZqPoint2<float>(0.0f, 0.0f);
    // Testing 4/3 of the position is what keeps the result within the inner three quarters. If the
    // picture ended at 1.0 and the point lay at 1.2, five steps would give 0.709, whose 4/3 is
    // 0.945. After 30 steps about 4 percent of the offset is left, so the loop ends even if no
    // test succeeds.
    for (int step = 0; step < 30 && !plane->ShowsCameraPoint(lens->LensToCameraCoordinates(at * (4.0f / 3.0f)));
         ++step) {
      at = at * 0.9f;
    }
    const ZqPoint3<float> direction = lens->LensToCameraCoordinates(at);
    const float distance = lens->GetVantageDistance(controllable->GetFocalPoint());
    // Scaled to unit length first, so that the direction changes and the distance stays: a
    // direction (0, 3, 4) has length 5 and at distance 10 becomes (0, 6, 8).
    controllable->SetFocalPoint(lens->CameraToArray(direction / direction.Abs() * distance));
  }
}

// A press (dragging false) picks a beam and one of its points and then moves that point to the
// click at once; a drag skips the picking and goes on with the stored keys. Both points are in
// camera space, and radiusPoint serves the press alone, as the edge of a grab circle around the
// click.
void BeamControlLayerController::HandleMouse(bool dragging, ZqPoint3<float> clickPoint, ZqPoint3<float> radiusPoint) {
  // The press picks among the beams the graph has now.
  RunBeamChanges();
  const std::shared_ptr<const CameraLens> lens = LensOf(*mLayer);
  if (mBeams.empty() || !lens) {
    return;
  }
  if (!dragging) {
    const std::shared_ptr<ZqBeam> selected = SelectedBeam();
    const std::shared_ptr<SpatialController> selectedController = selected ? selected->GetSpatialController() : nullptr;
    // The grab radius applies while the selected beam has a point to move and is not muted.
    // Otherwise a press anywhere can pick another beam.
    const bool movable =
        selectedController && selectedController->GetSpatialControllableCount() > 0 && !IsMuted(*selected);
    const double radius = (clickPoint - radiusPoint).Abs();
    double best = std::numeric_limits<double>::max();
    std::shared_ptr<ZqBeam> candidate;
    // A copy: the selection's receiver may change the graph.
    const std::map<std::string, std::shared_ptr<ZqBeam>> beams = mBeams;
    for (const auto& [key, beam] : beams) {
      const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
      if (IsMuted(*beam) || !controller) {
        continue;
      }
      for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
        const double distance = (clickPoint - AtDepthOf(*lens, *controllable, clickPoint)).Abs();
        if (movable && (distance >= radius || distance >= best)) {
          continue;
        }
        best = distance;
        if (beam != selected) {
          candidate = beam;
        }
        break;
      }
    }
    // With no candidate and a movable selection the press goes on: the selected beam's nearest
    // point jumps to the click, even from outside the radius.
    if (candidate) {
      mLayer->beamSelectedSignal(candidate);
    } else if (!movable) {
      return;
    }
    // Whichever beam the receiver made the selected one.
    const std::shared_ptr<ZqBeam> picked = SelectedBeam();
    const std::shared_ptr<SpatialController> controller = picked ? picked->GetSpatialController() : nullptr;
    mSelectedControllableKey.clear();
    if (controller && controller->GetSpatialControllableCount() > 0) {
      std::shared_ptr<SpatialControllable> nearest = controller->HasMainControllable()
                                                         ? controller->GetMainControllable()
                                                         : *controller->GetSpatialControllables().begin();
      double nearestDistance = (clickPoint - AtDepthOf(*lens, *nearest, clickPoint)).Abs();
      for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
        const double distance = (clickPoint - AtDepthOf(*lens, *controllable, clickPoint)).Abs();
        // Strictly nearer, so at equal distance the point where the search starts, the main one if
        // there is one, keeps the grab.
        if (controllable != nearest && distance < nearestDistance) {
          nearest = controllable;
          nearestDistance = distance;
        }
      }
      mSelectedControllableKey = nearest->GetKey();
    }
  }
  if (mSelectedControllableKey.empty()) {
    return;
  }
  // Both keys are resolved again on each event, since the beam or the point may have gone between
  // press and drag; the event then does nothing.
  const std::shared_ptr<ZqBeam> beam = SelectedBeam();
  const std::shared_ptr<SpatialController> controller = beam ? beam->GetSpatialController() : nullptr;
  if (!controller) {
    return;
  }
  std::shared_ptr<SpatialControllable> target;
  for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
    if (controllable->GetKey() == mSelectedControllableKey) {
      target = controllable;
    }
  }
  if (!target) {
    return;
  }
  const float distance = lens->GetVantageDistance(target->GetFocalPoint());
  // The click gives the direction and the old vantage distance the length, so a drag changes where
  // the beam points, not how far.
  target->SetFocalPoint(lens->CameraToArray(clickPoint / clickPoint.Abs() * distance));
}
