#pragma once

#include <core/view/camera/CameraView.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/OpenGlTextRenderer.h>
#include <core/view/opengl/ZqOpenGlColor.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class BeamControlLayerController;
class OpenGlView;
class ZqBeam;
class ZqBeamColorState;
class ZqOpenGlTextureBase;
class ZqSpatialProcessingGraph;

// The listening beams of one listening graph over the camera picture. Every steerable point of
// every beam (its main point and, where it has one, its noise reference) is drawn as an image
// marker "beam-<point type>" (or, for arrays that cannot steer vertically, a vertical band of
// "beam-<point type>LineTile" tiles) at its direction in the picture, tinted with the beam's
// colour and more opaque the louder the beam plays (alpha 0.6 at -80 dB and below, 1 at -20 dB
// and above), with an optional text box beside it; a footer text may stand in the bottom-right
// corner. While no camera is connected only the camera view's idle picture is drawn, at alpha
// 0.25. A left click on the picture picks the nearest beam (beamSelectedSignal) and aims its
// nearest point at the click; dragging keeps aiming it, and a drag off the picture leaves the
// point at the picture's edge. A click beside the picture (where the view shows none of it) is
// taken and moves nothing. Following the graph, colours, selection and mouse logic live in the
// BeamControlLayerController the layer owns. Registers itself with its camera view.
//
// Threads: everything runs on the thread that draws the view (the one of GLInit). Beams added
// and removed, points moved, point sets changed, mutes switched, colour states set and lenses
// changed on other threads reach the layer at its next frame (see the controller). The
// lock guards the positions (the layout draws a copy), the palette, the extra texts, the footer,
// the texture cache and the drawing after the layout; SetBeamPositions, SetBeamColors,
// SetBeamExtraText and SetBottomRightFooterText take it. A beam's lock may be held while the layer's is taken (a beam
// changing its type hands its level texts on), never the other way round: the beams are read
// without the layer's lock. beamSelectedSignal is emitted without it, so that its receivers may
// call SetSelectedBeam.
class BeamControlLayer : public CameraViewLayer {
 public:
  // One steerable point of one beam.
  struct PositionDescription {
    // Array coordinates.
    ZqPoint3<float> position;
    // "RegularSteering", "AutoNoiseCancelling", "NoiseReferenceMain" or "NoiseReferenceNoise".
    std::string pointType;
    std::string beamKey;
    // "main" or "reference".
    std::string controllableKey;
    ZqOpenGlColor color;
    // The beam is muted and not soloed.
    bool hidden = false;
    bool selected = false;
  };
  using Palette = std::vector<std::pair<ZqOpenGlColor, std::string>>;
  // A beam key and the key of one of its points ("main", "reference").
  using PointKey = std::pair<std::string, std::string>;

  static constexpr float kMarkerWidthPoints = 110.0f;
  static constexpr float kMarkerHeightPoints = 92.0f;
  // Pixels, at every scale factor.
  static constexpr float kLineTileHeight = 144.0f;
  // The distance of the second point of a click, to the right of it: a beam's point nearer to
  // the click than that may take the selection.
  static constexpr float kPickRadiusPoints = 55.0f;
  // The level drawn for a beam without one.
  static constexpr float kDefaultLevelDb = -60.0f;

  // Blue, orange, green, red and pink, in that order.
  static Palette DefaultPalette();

  explicit BeamControlLayer(CameraView& cameraView);
  ~BeamControlLayer() override;
  BeamControlLayer(const BeamControlLayer&) = delete;
  BeamControlLayer& operator=(const BeamControlLayer&) = delete;

  // "com.brellix.videocamera.BeamControlLayer".
  std::string GetId() override;

  // Follows the graph from now on, with a new controller (and colour allocation); may be called
  // again with another graph.
  void InitializeBeamControlLayerController(std::shared_ptr<ZqSpatialProcessingGraph> graph);
  // The colours new beams get, with their names. Colours already given to beams stay.
  void SetBeamColors(Palette colors);
  // The palette as it is, for the controller (drawing thread).
  const Palette& GetBeamColors() const { return mPalette; }

  // These need a controller (InitializeBeamControlLayerController first).
  // The beam's colour, given it at the first request.
  ZqOpenGlColor GetColorForBeam(const std::string& beamKey);
  // The name of the first of the first five palette entries of the beam's colour; "unknown"
  // when none has it.
  std::string GetColorNameForBeam(const std::string& beamKey);
  bool HasVerticalSteering() const;
  // A copy of the colour allocation.
  std::shared_ptr<const ZqBeamColorState> GetState() const;
  // Takes the state's colour allocation; the drawn colours follow at the next change of a
  // position or a hidden flag.
  void SetState(std::shared_ptr<const ZqBeamColorState> state);
  // Makes the beam (null: none) the controller's selected one and marks its positions.
  void SetSelectedBeam(std::shared_ptr<ZqBeam> beam);

  // Beam key to level in dB (the controller refreshes them at every frame). No redraw.
  void SetPeakValues(const std::map<std::string, float>& levels);
  // Beam key to a text shown beside each of its markers; requests a redraw.
  void SetBeamExtraText(const std::map<std::string, std::string>& texts);
  // The texts last set, by beam key. Any thread.
  std::map<std::string, std::string> GetBeamExtraText() const;
  // Texts beside single points, in place of their beam's text; requests a redraw on a change.
  void SetPointExtraText(const std::map<PointKey, std::string>& texts);
  std::map<PointKey, std::string> GetPointExtraText() const;
  // The text drawn beside the point: its own, else its beam's, else empty. Any thread.
  std::string GetExtraTextForPoint(const PointKey& point) const;
  // Empty: no footer. No redraw.
  void SetBottomRightFooterText(std::string text);
  // A list equal to the current one in length, positions and hidden flags changes nothing;
  // otherwise it is taken and a redraw requested.
  void SetBeamPositions(const std::vector<PositionDescription>& positions);
  // A copy, under the lock. Any thread.
  std::vector<PositionDescription> GetBeamPositions() const;

  // The markers' rectangles from the positions, through the lens of the primary image plane,
  // with the converter of the current frame; also whether the camera is connected.
  void UpdateLayout(CameraView::CameraToViewCoordinateConverter& converter);
  // The camera-space point under a pointer position (top-left origin) on the room plane, moved
  // onto the nearest edge of the view's limitation polygon when it lies outside it.
  ZqPoint3<float> GetCameraPointFromScreenPosition(int x, int y);
  // The camera connection is looked at again at the next frame.
  void ResetLayer() override;

  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  bool HandleMousePressed(MouseButton button, int x, int y) override;
  bool HandleMouseReleased(MouseButton button, int x, int y) override;
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override;
  void HandleMouseDragCancelled() override;
  bool HandleMouseScroll(MouseScrollDirection direction, int x, int y) override;

  // One marker (see the class comment) in view pixels, with its text box when extraText is not
  // empty: right of the marker, left of it where the view ends, and, where that box would cover
  // a box drawn before in the frame, right, left, under or over the marker, whichever is free. A marker image that
  // cannot be decoded throws ZqImageUtil's error; it is not tried again and draws nothing from then on.
  virtual void DrawBeam(ZqRectangle2<float> rectangle, float level, ZqOpenGlColor colour, const std::string& pointType,
                        bool drawAsLine, bool selected, std::string extraText);

  CameraView& GetCameraView() const { return mCameraView; }
  OpenGlView* GetOpenGlView() const { return mView; }
  // Null before InitializeBeamControlLayerController.
  std::shared_ptr<BeamControlLayerController> GetController() const { return mController; }
  // The marker rectangles of the last frame and whether its camera was connected, for tests.
  std::vector<ZqRectangle2<float>> GetMarkerRectangles() const;
  // The same with the point each stands for, in drawing order.
  std::vector<std::pair<PointKey, ZqRectangle2<float>>> GetPointMarkers() const;
  // The text boxes of the last frame, in drawing order.
  const std::vector<ZqRectangle2<float>>& GetTextBoxes() const { return mTextBoxes; }
  bool IsCameraConnected() const { return mCameraConnected; }

  // The beam display switch, on after construction: off, no marker is drawn and no mouse
  // event is taken (they go on to the layers below); the idle picture and the footer stay.
  // The thread that draws the view.
  void SetBeamDisplayEnabled(bool enabled);
  bool IsBeamDisplayEnabled() const { return mBeamDisplayEnabled; }

  // Whether a new lens of the camera puts every beam back in front of it, on after construction.
  // A layer that only shows beams the user aims in another view (an exporter's) turns it off:
  // its own view's lens then leaves them where they are. Any thread.
  void SetResetsBeamsOnLensChange(bool resets) { mResetsBeamsOnLensChange = resets; }
  bool ResetsBeamsOnLensChange() const { return mResetsBeamsOnLensChange; }

  // Emitted with the beam a press picks; the receiver is expected to make it the selected beam
  // (SetSelectedBeam) before returning.
  ZqSignal<void(std::shared_ptr<const ZqBeam>)> beamSelectedSignal;

 private:
  struct DrawRecord {
    ZqRectangle2<float> rectangle;
    ZqOpenGlColor color;
    std::string pointType;
    std::string beamKey;
    std::string controllableKey;
    bool drawAsLine = false;
    bool hidden = false;
    bool selected = false;
  };

  bool HandleLeftMouse(MouseButton button, int x, int y, bool dragging);
  // Whether the picture shows the spot under the pointer position (top-left origin).
  bool ShowsPictureAt(int x, int y) const;
  // The last position of the way from the last aimed position to (x, y) that still lies on the
  // picture, found by halving the way.
  std::pair<int, int> LastOnPicture(int x, int y) const;
  void DrawIdlePicture(float viewWidth, float viewHeight);
  void DrawFooter(float viewWidth);

  CameraView& mCameraView;
  OpenGlView* mView = nullptr;
  std::thread::id mDrawingThread;
  std::shared_ptr<BeamControlLayerController> mController;
  ZqScopedConnection mLensConnection;
  std::vector<PositionDescription> mPositions;
  mutable std::mutex mMutex;
  std::map<std::string, float> mPeakLevels;
  std::map<std::string, std::string> mExtraTexts;
  std::map<PointKey, std::string> mPointTexts;
  Palette mPalette;
  std::vector<DrawRecord> mDrawRecords;
  // The text boxes drawn so far in this frame.
  std::vector<ZqRectangle2<float>> mTextBoxes;
  std::map<std::string, std::shared_ptr<ZqOpenGlTextureBase>> mTextures;
  bool mCameraConnected = false;
  // The press began on the picture; the drag aims only then. The last position aimed at.
  bool mAiming = false;
  int mAimedX = 0;
  int mAimedY = 0;
  std::atomic<bool> mBeamDisplayEnabled{true};
  std::atomic<bool> mResetsBeamsOnLensChange{true};
  std::string mFooterText;
  OpenGlTextRenderer mFooterRenderer;
  OpenGlTextRenderer mExtraTextRenderer;
};
