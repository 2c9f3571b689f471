#pragma once

#include <core/view/opengl/ZqOpenGlColor.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class BeamControlLayer;
class ZqBeam;
class ZqSpatialProcessingGraph;

// Keeps a BeamControlLayer in step with one listening graph: it follows the graph's beams being
// added and removed and each beam's moved points, changed point sets and mute, and after each
// change hands the layer the list of positions again. It gives each beam a colour of the
// layer's palette by beam key (the lowest palette entry no beam has; a freed colour goes to the
// next new beam; a beam for which none is free is drawn in kFallbackColor and keeps no entry),
// holds the selected beam and point that the mouse aims, refreshes the beams' peak levels for
// each frame and, after the camera's lens changed, puts every beam's points straight ahead of
// the camera again (at their former distances). A beam added beside others whose points lie
// off the picture at the next frame (a copy of a beam near the picture's edge is placed beside
// it) gets them moved onto the picture, so that its marker shows at once.
//
// The layer creates it and is its only owner. No thread of its own: it runs on the layer's
// drawing thread and follows the graph's beams in a map of its own, from a locked copy taken at
// construction and the beam signals since, taken in order. A beam added or removed, a
// point moved, a point set changed, a mute switched, a colour allocation taken or a lens
// changed on another thread (a played scene edits the beams on the audio thread, a
// noise-cancelling beam places its reference on its worker, session commands run on pool
// threads, the camera changes its lens on its stream's thread) only marks or queues the work;
// the layer runs it at its next frame (RunPendingWork), for which a redraw is requested. The
// queue's lock is taken last and held for nothing else.
class BeamControlLayerController {
 public:
  // Opaque mid grey.
  static const ZqOpenGlColor kFallbackColor;

  // Connects to the graph's beam-added and beam-removed signals, then takes the graph's beams
  // in key order as added.
  BeamControlLayerController(std::shared_ptr<ZqSpatialProcessingGraph> graph, BeamControlLayer* layer);
  ~BeamControlLayerController();
  BeamControlLayerController(const BeamControlLayerController&) = delete;
  BeamControlLayerController& operator=(const BeamControlLayerController&) = delete;

  // Hands the layer a position per steerable point of every beam with a spatial controller and
  // an output node, in beam and point key order, each with its beam's colour (given here when
  // new), its hidden flag (muted, not soloed) and whether its beam is selected.
  void UpdatePositions();
  ZqOpenGlColor GetColorForBeam(const std::string& beamKey);
  // Every beam's level: the larger of its output's two peak values, in dB.
  void UpdatePeakValues();
  // Every beam's points look straight ahead of the lens, the k-th (in key order) half a unit to
  // the side for each k, at their former distances from the lens's vantage point.
  void ResetPositions();
  // The slot of the camera's lens changes: ResetPositions now on the drawing thread, else at
  // the next frame. Any thread.
  void LensChanged();
  // The slot of moved points, changed point sets and mute switches: UpdatePositions now on the
  // drawing thread, else at the next frame. Any thread.
  void PositionsChanged();
  // The thread that draws the layer; before it is known every thread counts as that thread.
  void SetDrawingThread(std::thread::id thread) { mDrawingThread = thread; }
  // Runs what other threads asked for, and brings the points of beams added since the last
  // frame onto the picture; the layer calls it at the start of every frame.
  void RunPendingWork();
  // Moves the beam's points that the picture does not show towards its centre into its inner
  // three quarters, each at its distance from the lens's vantage point. Nothing without a lens.
  void BringOntoPicture(const std::shared_ptr<ZqBeam>& beam);
  // A press (dragging false) picks a beam and its point nearest to the click; press and drag
  // aim the selected point at the click. clickPoint and radiusPoint are camera-space points on
  // the room plane under the pointer and 55 points to its right.
  void HandleMouse(bool dragging, ZqPoint3<float> clickPoint, ZqPoint3<float> radiusPoint);

  const std::string& GetSelectedBeamKey() const { return mSelectedBeamKey; }
  void SetSelectedBeamKey(std::string key) { mSelectedBeamKey = std::move(key); }
  const std::string& GetSelectedControllableKey() const { return mSelectedControllableKey; }
  bool HasVerticalSteering() const { return mVerticalSteering; }
  const std::map<std::string, ZqOpenGlColor>& GetColorAllocation() const { return mColorAllocation; }
  // Takes the allocation and hands the layer its positions again: now on the drawing thread,
  // else at the next frame. Any thread.
  void TakeColorAllocation(std::map<std::string, ZqOpenGlColor> allocation);

 private:
  // A beam the graph added or removed.
  struct BeamChange {
    std::shared_ptr<ZqBeam> beam;
    bool added = false;
  };
  // The slot of the graph's beam signals: queues the change, and runs the queue on the drawing
  // thread.
  void BeamChanged(std::shared_ptr<ZqBeam> beam, bool added);
  // The queued changes, in order (drawing thread).
  void RunBeamChanges();
  // The first beam added to an empty graph (count, the beams after it, is 1) becomes the
  // selected beam with its main point. A later beam's points are brought onto the picture at
  // the next frame.
  void BeamformerAdded(const std::shared_ptr<ZqBeam>& beam, size_t count);
  // Frees the beam's colour; a removed selected beam hands the selection to the first beam left.
  void BeamformerRemoved(const std::shared_ptr<ZqBeam>& beam);
  std::shared_ptr<ZqBeam> SelectedBeam() const;
  // The selected point becomes the main point of the beam (empty without one).
  void SelectMainPointOf(const std::shared_ptr<ZqBeam>& beam);

  std::shared_ptr<ZqSpatialProcessingGraph> mGraph;
  // The graph's beams as the changes taken so far left them (drawing thread).
  std::map<std::string, std::shared_ptr<ZqBeam>> mBeams;
  std::list<ZqScopedConnection> mGraphConnections;
  BeamControlLayer* mLayer;
  std::string mSelectedBeamKey;
  std::string mSelectedControllableKey;
  bool mVerticalSteering = true;
  std::map<std::string, ZqOpenGlColor> mColorAllocation;
  std::map<std::string, std::list<ZqScopedConnection>> mBeamConnections;
  bool OnDrawingThread() const;
  void RequestRedraw() const;

  std::atomic<std::thread::id> mDrawingThread{};
  std::atomic<bool> mResetPending{false};
  std::atomic<bool> mPositionsPending{false};
  // Keys of beams added beside others since the last frame.
  std::set<std::string> mAddedBeams;
  std::mutex mQueueMutex;
  std::vector<BeamChange> mBeamChanges;
  std::optional<std::map<std::string, ZqOpenGlColor>> mPendingAllocation;
};
