/*
 * Draws the beams' markers with their texts, the idle picture and the footer over the camera view,
 * and turns left mouse presses and drags into camera points for the controller. Setters store
 * positions, levels and texts under mMutex. For a frame, GLDraw lets the controller do its work,
 * projects the positions into mDrawRecords and then draws them with the lock held. Calls into the
 * controller are made without that lock, since it reads beams that have locks of their own. GLInit
 * must come before GLDraw, because it sets the view that drawing and texture loading use.
 */
#include <core/view/beam/BeamControlLayer.h>

#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/view/beam/BeamControlLayerController.h>
#include <core/view/beam/ZqBeamColorState.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/ZqGlRoundedBox.h>
#include <core/view/opengl/ZqOpenGlRectangularTexture.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqLine3.h>
#include <zqf/geometry/ZqPlane3.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPolygon.h>
#include <zqf/image/ZqColor.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace {

const ZqOpenGlColor kTextBoxColor{0.0f, 0.0f, 0.0f, 0.5f};
const ZqOpenGlColor kFooterTextColor{1.0f, 1.0f, 1.0f, 0.5f};
// DefaultPalette has five entries; GetColorNameForBeam looks no further, even when SetBeamColors
// has set a longer palette.
constexpr size_t kNamedPaletteEntries = 5;

ZqOpenGlColor Packed(unsigned int rgba) { return ZqOpenGlColor(ZqColor(rgba)); }

bool SameColor(const ZqOpenGlColor& a, const ZqOpenGlColor& b) {
  return ZqColor(a.red, a.green, a.blue, a.alpha) == ZqColor(b.red, b.green, b.blue, b.alpha);
}

// Place and visibility decide, index by index. Lists that differ only in colour, type or selection
// count as the same, and the same points in another order do not.
bool SamePositions(const std::vector<BeamControlLayer::PositionDescription>& a,
                   const std::vector<BeamControlLayer::PositionDescription>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].position != b[i].position || a[i].hidden != b[i].hidden) {
      return false;
    }
  }
  return true;
}

// Even-odd crossings of a ray from the point towards +x, the last vertex joined to the first.
bool InsidePolygon(const std::vector<ZqPoint2<float>>& vertices, ZqPoint2<float> p) {
  bool inside = false;
  // For an empty list j wraps around, but the loop never runs and the point counts as outside.
  for (size_t i = 0, j = vertices.size() - 1; i < vertices.size(); j = i++) {
    const ZqPoint2<float>& a = vertices[i];
    const ZqPoint2<float>& b = vertices[j];
    // The first test holds only for an edge with one end above p.y and the other not, so the
    // division never sees b.y equal to a.y. For the edge (4, 0) to (4, 2) and p = (1, 1) the
    // crossing lies at x = 4, right of p, and flips the result.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// The point of the edge a -> b nearest to p, and its distance.
std::pair<ZqPoint2<float>, float> NearestOnEdge(ZqPoint2<float> a, ZqPoint2<float> b, ZqPoint2<float> p) {
  // A positive product means that p lies beyond b in the direction of the edge, so the corner
  // itself is nearest; the next test does the same for a.
  if ((p - b) * (b - a) > 0.0f) {
    return {b, p.DistanceTo(b)};
  }
  if ((p - a) * (a - b) > 0.0f) {
    return {a, p.DistanceTo(a)};
  }
  const ZqPoint2<float> edge = b - a;
  const float length = edge.Abs();
  // The share of the edge at which the foot of the perpendicular lies. For a = (0, 0), b = (4, 0)
  // and p = (1, 3) it is 4 / 16 = 0.25, which gives the foot (1, 0) and the distance 12 / 4 = 3.
  const float along = ((p - a) * edge) / (length * length);
  const ZqPoint2<float> foot = a + edge * along;
  return {foot, std::fabs(edge ^ (p - a)) / length};
}

// Restores the projection and the blending a draw changed, also when it leaves by an exception.
class DrawScope {
 public:
  explicit DrawScope(CameraView& view) : mView(view) {}
  ~DrawScope() {
    glDisable(GL_POLYGON_SMOOTH);
    glDisable(GL_BLEND);
    mView.PopOrthogonal2dProjection();
  }
  // A copy would pop the projection a second time.
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;

 private:
  CameraView& mView;
};

}  // namespace

BeamControlLayer::Palette BeamControlLayer::DefaultPalette() {
  return {{Packed(0x3EAED7FF), "Blue"},
          {Packed(0xFBB648FF), "Orange"},
          {Packed(0xB7E843FF), "Green"},
          {Packed(0xFB4D48FF), "Red"},
          {Packed(0xC53C71FF), "Pink"}};
}

BeamControlLayer::BeamControlLayer(CameraView& cameraView)
    : mCameraView(cameraView),
      mPalette(DefaultPalette()),
      mFooterRenderer("LucidaGrande-Bold", 16),
      mExtraTextRenderer("LucidaGrande-Bold", 10) {
  mCameraView.RegistrerLayer(*this, GetId());
}

BeamControlLayer::~BeamControlLayer() = default;

std::string BeamControlLayer::GetId() { return "com.brellix.videocamera.BeamControlLayer"; }

void BeamControlLayer::InitializeBeamControlLayerController(std::shared_ptr<ZqSpatialProcessingGraph> graph) {
  // The records and the lens connection belong to the old controller and go before it does.
  mDrawRecords.clear();
  mLensConnection = ZqScopedConnection();
  mController.reset();
  mController = std::make_shared<BeamControlLayerController>(std::move(graph), this);
  // With the view already set up, GLInit will not come again to pass the thread on, so the new
  // controller gets it here; otherwise GLInit does it.
  if (mView != nullptr) {
    mController->SetDrawingThread(mDrawingThread);
  }
  // The slot holds the controller weakly, because a shared pointer in it would keep the controller
  // alive for as long as the connection exists.
  const std::weak_ptr<BeamControlLayerController> weak = mController;
  // The controller is the layer's: while it lives, so does the layer.
  ZqSlot<void()> slot([this, weak] {
    // Read each time the signal fires, so the setting can change without connecting again.
    if (!mResetsBeamsOnLensChange) {
      return;
    }
    if (const std::shared_ptr<BeamControlLayerController> controller = weak.lock()) {
      controller->LensChanged();
    }
  });
  slot.track_foreign(weak);
  mLensConnection = ZqScopedConnection::Create(mCameraView.lensUpdatedSignal.connect(slot));
  mCameraConnected = false;
}

void BeamControlLayer::SetBeamColors(Palette colors) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPalette = std::move(colors);
}

// Needs the controller, so InitializeBeamControlLayerController must have run before; the same
// holds for the name, the steering query and the state.
ZqOpenGlColor BeamControlLayer::GetColorForBeam(const std::string& beamKey) {
  return mController->GetColorForBeam(beamKey);
}

std::string BeamControlLayer::GetColorNameForBeam(const std::string& beamKey) {
  const ZqOpenGlColor color = GetColorForBeam(beamKey);
  // The name is found by comparing colours, so with two equal entries the first one's name is
  // returned, and a colour that is not among the named entries gives "unknown".
  for (size_t i = 0; i < std::min(kNamedPaletteEntries, mPalette.size()); ++i) {
    if (SameColor(mPalette[i].first, color)) {
      return mPalette[i].second;
    }
  }
  return "unknown";
}

bool BeamControlLayer::HasVerticalSteering() const { return mController->HasVerticalSteering(); }

std::shared_ptr<const ZqBeamColorState> BeamControlLayer::GetState() const {
  ZqBeamColorState::ColorAllocation allocation;
  for (const auto& [key, color] : mController->GetColorAllocation()) {
    allocation[key] = ZqColor(color.red, color.green, color.blue, color.alpha);
  }
  return std::make_shared<const ZqBeamColorState>(std::move(allocation));
}

// Counterpart of GetState: converts the stored colours back to drawing colours and hands the whole
// allocation to the controller. The state may not be null.
void BeamControlLayer::SetState(std::shared_ptr<const ZqBeamColorState> state) {
  std::map<std::string, ZqOpenGlColor> allocation;
  for (const auto& [key, color] : state->GetColorAllocation()) {
    allocation[key] = ZqOpenGlColor(color);
  }
  mController->TakeColorAllocation(std::move(allocation));
}

void BeamControlLayer::SetSelectedBeam(std::shared_ptr<ZqBeam> beam) {
  // Without the layer's lock: reading the beams takes their locks, which a beam changing its
  // type holds while its level texts reach the layer.
  mController->SetSelectedBeamKey(beam ? beam->Key() : std::string());
  mController->UpdatePositions();
  if (!beam) {
    return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // Every point of the beam is marked, as several points can share one beam key and differ in
  // their controllable key.
  for (PositionDescription& position : mPositions) {
    position.selected = position.beamKey == beam->Key();
  }
  if (mView != nullptr) {
    mView->RequestRedraw();
  }
}

// Asks for no redraw: the levels show in whichever frame is drawn next.
void BeamControlLayer::SetPeakValues(const std::map<std::string, float>& levels) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPeakLevels = levels;
}

void BeamControlLayer::SetBeamExtraText(const std::map<std::string, std::string>& texts) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The level texts come with every audio block: only a change is worth a frame.
  if (texts == mExtraTexts) {
    return;
  }
  mExtraTexts = texts;
  if (mView != nullptr) {
    mView->RequestRedraw();
  }
}

std::map<std::string, std::string> BeamControlLayer::GetBeamExtraText() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mExtraTexts;
}

void BeamControlLayer::SetPointExtraText(const std::map<PointKey, std::string>& texts) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (texts == mPointTexts) {
    return;
  }
  mPointTexts = texts;
  if (mView != nullptr) {
    mView->RequestRedraw();
  }
}

std::map<BeamControlLayer::PointKey, std::string> BeamControlLayer::GetPointExtraText() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPointTexts;
}

// A point's own text wins over its beam's text, even when it is empty; with neither, the result is
// empty. GLDraw chooses in the same order, so a change here belongs there too.
std::string BeamControlLayer::GetExtraTextForPoint(const PointKey& point) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (const auto own = mPointTexts.find(point); own != mPointTexts.end()) {
    return own->second;
  }
  const auto beam = mExtraTexts.find(point.first);
  return beam != mExtraTexts.end() ? beam->second : std::string();
}

// Like the peak levels, the footer waits for the next frame instead of requesting one.
void BeamControlLayer::SetBottomRightFooterText(std::string text) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFooterText = std::move(text);
}

void BeamControlLayer::SetBeamDisplayEnabled(bool enabled) {
  // Storing and comparing in one atomic step means that of two threads setting the same new value
  // only one asks for a redraw.
  if (mBeamDisplayEnabled.exchange(enabled) == enabled) {
    return;
  }
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
}

void BeamControlLayer::SetBeamPositions(const std::vector<PositionDescription>& positions) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Skipping unchanged positions saves a frame. The stored list then stays as it is, including the
  // selection that SetSelectedBeam wrote into it.
  if (SamePositions(positions, mPositions)) {
    return;
  }
  mPositions = positions;
  if (mView != nullptr) {
    mView->RequestRedraw();
  }
}

std::vector<BeamControlLayer::PositionDescription> BeamControlLayer::GetBeamPositions() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPositions;
}

// The rectangles are those of the last layout, in view coordinates, and include hidden markers.
std::vector<ZqRectangle2<float>> BeamControlLayer::GetMarkerRectangles() const {
  std::vector<ZqRectangle2<float>> rectangles;
  for (const DrawRecord& record : mDrawRecords) {
    rectangles.push_back(record.rectangle);
  }
  return rectangles;
}

std::vector<std::pair<BeamControlLayer::PointKey, ZqRectangle2<float>>> BeamControlLayer::GetPointMarkers() const {
  std::vector<std::pair<PointKey, ZqRectangle2<float>>> markers;
  for (const DrawRecord& record : mDrawRecords) {
    markers.emplace_back(PointKey(record.beamKey, record.controllableKey), record.rectangle);
  }
  return markers;
}

// Rebuilds the draw records from a copy of the positions. GetBeamPositions takes mMutex, so this
// must not be called with the lock held. Without a lens nothing can be projected and the old
// records stay, but the connection flag is updated either way.
void BeamControlLayer::UpdateLayout(CameraView::CameraToViewCoordinateConverter& converter) {
  const std::shared_ptr<CameraImagePlane> plane = mCameraView.GetPrimaryCameraImagePlane();
  const std::shared_ptr<const CameraLens> lens = plane ? plane->GetCameraLens() : nullptr;
  if (lens) {
    const float scale = mView != nullptr ? static_cast<float>(mView->GetScaleFactor()) : 1.0f;
    // Without vertical steering a beam has no meaningful height in the picture, so it is shown as
    // a line across the view instead of a marker.
    const bool drawAsLine = mController && !mController->HasVerticalSteering();
    const std::vector<PositionDescription> positions = GetBeamPositions();
    mDrawRecords.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      const PositionDescription& position = positions[i];
      DrawRecord& record = mDrawRecords[i];
      record.color = position.color;
      record.pointType = position.pointType;
      record.beamKey = position.beamKey;
      record.controllableKey = position.controllableKey;
      record.hidden = position.hidden;
      record.selected = position.selected;
      record.drawAsLine = drawAsLine;
      // The marker has a fixed size in points, multiplied by the view's scale factor. The size is
      // set first because SetCenter places the rectangle around its centre.
      record.rectangle.size = ZqSize2<float>(kMarkerWidthPoints * scale, kMarkerHeightPoints * scale);
      record.rectangle.SetCenter(converter.ProjectCameraPointToView(lens->ArrayToCamera(position.position)));
    }
  }
  mCameraConnected = plane && plane->IsConnected();
}

// Turns a view pixel into a camera point and keeps it within the limitation polygon: a point
// inside is returned as it is, one outside moves to the nearest place on the polygon's edges.
ZqPoint3<float> BeamControlLayer::GetCameraPointFromScreenPosition(int x, int y) {
  const CameraView::ViewToCameraCoordinateConverter converter = mCameraView.GetViewToCameraProjection();
  const ZqPlane3<float>& plane = converter.GetPlane();
  std::vector<ZqPoint2<float>> polygon;
  const ZqPolygon<ZqPoint3<float>> limitation = mCameraView.GetLimitationPolygon();
  for (const ZqPoint3<float>& vertex : limitation.GetVertices()) {
    // The vertices are brought onto the converter's plane, so that they and the click can be
    // compared by x and y alone.
    polygon.push_back(plane.IntersectionPoint(ZqLine3<float>(vertex)).GetXY());
  }
  const ZqPoint3<float> c =
      converter.UnprojectViewPoint(ZqPoint2<float>(static_cast<float>(x), static_cast<float>(y)), true);
  const ZqPoint2<float> p = c.GetXY();
  // Fewer than two vertices form no edge, so there is nothing to limit the point to.
  if ((!polygon.empty() && InsidePolygon(polygon, p)) || polygon.size() < 2) {
    return c;
  }
  ZqPoint2<float> best = p;
  float bestDistance = 0.0f;
  bool found = false;
  for (size_t i = 0; i < polygon.size(); ++i) {
    // The first vertex is paired with the last, which closes the polygon.
    const ZqPoint2<float>& a = i == 0 ? polygon.back() : polygon[i - 1];
    const ZqPoint2<float>& b = polygon[i];
    const auto [point, distance] = NearestOnEdge(a, b, p);
    if (!found || distance < bestDistance) {
      best = point;
      bestDistance = distance;
      found = true;
    }
  }
  // The search ran in x and y only; the depth is still that of the unprojected click.
  return {best.x, best.y, c.z};
}

void BeamControlLayer::ResetLayer() { mCameraConnected = false; }

void BeamControlLayer::GLInit(OpenGlView& view) {
  {
    // The level texts' setters read it under the lock on the threads that deliver them.
    std::lock_guard<std::mutex> lock(mMutex);
    mView = &view;
  }
  // The thread that calls GLInit counts as the drawing thread. A controller created later receives
  // it in InitializeBeamControlLayerController.
  mDrawingThread = std::this_thread::get_id();
  if (mController) {
    mController->SetDrawingThread(mDrawingThread);
  }
  mFooterRenderer.GLInit(view);
  mFooterRenderer.SetTextColor(kFooterTextColor);
  mExtraTextRenderer.GLInit(view);
}

void BeamControlLayer::GLViewSizeUpdated(ZqSize2<float>) {
  mFooterRenderer.UpdateSize();
  mExtraTextRenderer.UpdateSize();
}

void BeamControlLayer::GLDestroy() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& [key, texture] : mTextures) {
    // OpenGL never uses 0 as the name of a created texture, so such an entry has nothing to
    // unload.
    if (texture->GetTextureName() != 0) {
      texture->Unload();
    }
  }
  mTextures.clear();
  mFooterRenderer.GLDestroy();
  mExtraTextRenderer.GLDestroy();
  // From here on the setters still store their values but request no redraw, until GLInit sets a
  // view again.
  mView = nullptr;
}

void BeamControlLayer::GLDraw() {
  if (mController) {
    mController->RunPendingWork();
  }
  CameraView::CameraToViewCoordinateConverter& converter = mCameraView.PushOrthogonal2dProjection();
  // Created right after the projection is pushed, so that every way out of the function pops it
  // again.
  DrawScope scope(mCameraView);
  // Has to stay ahead of the lock below: it locks mMutex itself through GetBeamPositions, and a
  // std::mutex cannot be locked twice by one thread.
  UpdateLayout(converter);
  // The beams' levels are read before the layer's lock: a beam changing its type holds its own
  // lock while its level texts reach the layer.
  if (mController) {
    mController->UpdatePeakValues();
  }
  std::lock_guard<std::mutex> lock(mMutex);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_POLYGON_SMOOTH);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  const float width = static_cast<float>(mView->GetViewWidth());
  const float height = static_cast<float>(mView->GetViewHeight());
  // DrawBeam collects the text boxes here while it places them, and they must not carry over from
  // the last frame.
  mTextBoxes.clear();
  // With the camera connected but the display switched off, neither markers nor the idle picture
  // are drawn; the footer appears in all cases.
  if (mCameraConnected && mBeamDisplayEnabled) {
    for (const DrawRecord& record : mDrawRecords) {
      if (record.hidden) {
        continue;
      }
      const auto level = mPeakLevels.find(record.beamKey);
      const auto own = mPointTexts.find(PointKey(record.beamKey, record.controllableKey));
      const auto text = mExtraTexts.find(record.beamKey);
      DrawBeam(record.rectangle, level != mPeakLevels.end() ? level->second : kDefaultLevelDb, record.color,
               record.pointType, record.drawAsLine, record.selected,
               own != mPointTexts.end()    ? own->second
               : text != mExtraTexts.end() ? text->second
                                           : std::string());
    }
  } else if (!mCameraConnected) {
    DrawIdlePicture(width, height);
  }
  if (!mFooterText.empty()) {
    DrawFooter(width);
  }
}

// Draws the idle picture centred and faint, at most a third of the view in both directions, with
// its proportions kept and never enlarged. A 600 x 300 picture in a 900 x 300 view first becomes
// 300 x 150 for the width, then 200 x 100 for the height, and lies at x = 350 with its top at y =
// 200.
void BeamControlLayer::DrawIdlePicture(float viewWidth, float viewHeight) {
  ZqOpenGlTextureBase& idle = mCameraView.GetIdleTexture();
  const float w = static_cast<float>(idle.GetWidth());
  const float h = static_cast<float>(idle.GetHeight());
  if (idle.GetTextureName() == 0 || w <= 0.0f || h <= 0.0f) {
    return;
  }
  float width = w;
  float height = h;
  if (3.0f * w > viewWidth) {
    width = viewWidth / 3.0f;
    height = viewWidth / 3.0f * h / w;
  }
  // Tests the height left by the step above, not the original one. This step only shrinks further,
  // so the width limit still holds.
  if (3.0f * height > viewHeight) {
    width = viewHeight / 3.0f * w / h;
    height = viewHeight / 3.0f;
  }
  idle.Draw((viewWidth - width) / 2.0f, (viewHeight + height) / 2.0f, width, height, 0.25f);
}

void BeamControlLayer::DrawFooter(float viewWidth) {
  // The box is 10 larger than the text both ways and sits in the bottom right corner. In a view
  // 800 wide, a text of 100 x 16 gets a box from x = 690 to 800 and up to y = 26, with the text
  // starting at (695, 5).
  const ZqSize2<float> size = mFooterRenderer.MeasureText(mFooterText);
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  gl.Color4f(0.0f, 0.0f, 0.0f, 0.5f);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.Vertex2f(viewWidth - 10.0f - size.width, 0.0f);
  gl.Vertex2f(viewWidth - 10.0f - size.width, size.height + 10.0f);
  gl.Vertex2f(viewWidth, size.height + 10.0f);
  gl.Vertex2f(viewWidth, 0.0f);
  gl.End();
  mFooterRenderer.DrawString2f(viewWidth - 5.0f - size.width, 5.0f, mFooterText, OpenGlTextRenderer::AnchorBottom,
                               OpenGlTextRenderer::AnchorLeft);
}

void BeamControlLayer::DrawBeam(ZqRectangle2<float> rectangle, float level, ZqOpenGlColor colour,
                                const std::string& pointType, bool drawAsLine, bool, std::string extraText) {
  // Lines and markers of the same point type use different images, so the key tells them apart in
  // the cache as well as in the resource name.
  std::string key = pointType;
  if (drawAsLine) {
    key += "LineTile";
    rectangle.size.height = kLineTileHeight;
  }
  auto cached = mTextures.find(key);
  if (cached == mTextures.end()) {
    auto texture = std::make_shared<ZqOpenGlRectangularTexture>();
    // The entry is stored before the image is loaded, so an image that fails to load is not tried
    // again in every frame.
    cached = mTextures.emplace(key, texture).first;
    texture->Load("beam-" + key, *mView);
  }
  ZqOpenGlTextureBase& texture = *cached->second;
  // A marker whose image could not be decoded stays without one and draws nothing.
  const bool hasImage = texture.GetWidth() > 0 && texture.GetHeight() > 0;
  // Maps -80 dB and below to 0 and -20 dB and above to 1; -50 dB gives 0.5 and so an opacity of
  // 0.8. Even a silent beam keeps 0.6 and stays visible.
  const float v = std::clamp(level / 60.0f + 4.0f / 3.0f, 0.0f, 1.0f);
  const float alpha = 0.6f + 0.4f * v;
  texture.tint = ZqColor(colour.red, colour.green, colour.blue, colour.alpha);
  const float x = rectangle.origin.x;
  const float y = rectangle.origin.y;
  const float width = rectangle.size.width;
  const float height = rectangle.size.height;
  if (hasImage && drawAsLine) {
    ZqGlPipeline& gl = ZqGlPipeline::Current();
    const float viewHeight = static_cast<float>(mView->GetViewHeight());
    const float centreX = x + width / 2.0f;
    const float centreY = y + kLineTileHeight / 2.0f;
    gl.PushMatrix();
    // Moves the centre to the origin, turns, and moves back, so that the line turns with the view
    // around its own centre.
    gl.Translate(centreX, centreY, 0.0);
    gl.Rotate(mCameraView.GetViewRotation().Deg(), 0.0, 0.0, 1.0);
    gl.Translate(-centreX, -centreY, 0.0);
    // Tiles go out from the middle of the view in both directions, one more than a view height
    // each way. With tiles a quarter of the view high this makes 4, so k runs from -5 to 5, which
    // leaves a reserve at both ends when the line is turned.
    const int tiles = static_cast<int>(std::ceil(viewHeight / kLineTileHeight));
    const auto tile = [&](int k) {
      texture.Draw(x, viewHeight / 2.0f + static_cast<float>(k) * kLineTileHeight, width, kLineTileHeight, alpha);
    };
    tile(0);
    for (int k = 1; k <= tiles + 1; ++k) {
      tile(k);
      tile(-k);
    }
    gl.PopMatrix();
  } else if (hasImage) {
    texture.Draw(x, y + height, width, height, alpha);
  }
  // The texture is shared by all markers with this key, so the tint lasts for this draw only.
  texture.tint = ZqColor();
  if (extraText.empty()) {
    return;
  }
  const ZqSize2<float> size = mExtraTextRenderer.MeasureText(extraText);
  // The 14 are 7 on each side, the same 7 by which the text is set in below.
  const float boxWidth = size.width + 14.0f;
  const float boxHeight = size.height + 14.0f;
  const float viewWidth = static_cast<float>(mView->GetViewWidth());
  const float viewHeight = static_cast<float>(mView->GetViewHeight());
  float boxLeft = rectangle.GetMaxX() + 10.0f;
  // The box normally stands right of the marker and changes to the left where it would leave the
  // view.
  if (boxLeft + boxWidth > viewWidth) {
    boxLeft = rectangle.GetMinX() - 10.0f - boxWidth;
  }
  float boxBottom = rectangle.GetCenterY() - boxHeight / 2.0f;
  // Beside several markers a box could cover another marker or its box: the first of right,
  // left, under and over the marker that lies in the view and clear of the other markers and of
  // the boxes drawn before takes it.
  const auto clear = [&](float left, float bottom) {
    if (left < 0.0f || left + boxWidth > viewWidth || bottom < 0.0f || bottom + boxHeight > viewHeight) {
      return false;
    }
    const ZqRectangle2<float> box(left, bottom, boxWidth, boxHeight);
    // Hidden markers and lines take no space here, and the box's own marker is recognised by its
    // equal rectangle.
    const bool coversMarker = std::any_of(mDrawRecords.begin(), mDrawRecords.end(), [&](const DrawRecord& record) {
      return !record.hidden && !record.drawAsLine && !(record.rectangle == rectangle) &&
             record.rectangle.Intersects(box);
    });
    return !coversMarker && std::none_of(mTextBoxes.begin(), mTextBoxes.end(),
                                         [&](const ZqRectangle2<float>& other) { return other.Intersects(box); });
  };
  if (!clear(boxLeft, boxBottom)) {
    // Under and over the marker, moved sideways into the view where it ends.
    const float centreLeft =
        std::clamp(rectangle.GetCenterX() - boxWidth / 2.0f, 0.0f, std::max(0.0f, viewWidth - boxWidth));
    // If none of these is clear, the place chosen above stays, so the text is drawn even if it
    // overlaps something. The upper bound for centreLeft is kept at 0 or more because std::clamp
    // needs its bounds in order, also for a box wider than the view.
    const std::pair<float, float> places[] = {{rectangle.GetMaxX() + 10.0f, boxBottom},
                                              {rectangle.GetMinX() - 10.0f - boxWidth, boxBottom},
                                              {centreLeft, rectangle.GetMinY() - 2.0f - boxHeight},
                                              {centreLeft, rectangle.GetMaxY() + 2.0f}};
    for (const auto& [left, bottom] : places) {
      if (clear(left, bottom)) {
        boxLeft = left;
        boxBottom = bottom;
        break;
      }
    }
  }
  // Recorded for the markers drawn after this one, which therefore give way to earlier boxes.
  mTextBoxes.emplace_back(boxLeft, boxBottom, boxWidth, boxHeight);
  ZqDrawRoundedBox(kTextBoxColor, kTextBoxColor, boxLeft, boxBottom, boxWidth, boxHeight, 7.0f);
  mExtraTextRenderer.DrawString2f(boxLeft + 7.0f, boxBottom + boxHeight - 7.0f, extraText,
                                  OpenGlTextRenderer::AnchorTop, OpenGlTextRenderer::AnchorLeft);
}

// Without an image plane there is no picture edge to respect, so every position counts as shown.
bool BeamControlLayer::ShowsPictureAt(int x, int y) const {
  const std::shared_ptr<CameraImagePlane> plane = mCameraView.GetPrimaryCameraImagePlane();
  if (!plane) {
    return true;
  }
  const ZqPoint3<float> c = mCameraView.GetViewToCameraProjection().UnprojectViewPoint(
      ZqPoint2<float>(static_cast<float>(x), static_cast<float>(y)), true);
  return plane->ShowsCameraPoint(c);
}

// Searches the way from the last aimed point to (x, y) by halving. It expects the start on the
// picture and the end off it. Aimed at x = 100 and dragged to 500 with the picture ending at 300,
// it tries 300, 400, 350, 325 and so on, and settles at 300.
std::pair<int, int> BeamControlLayer::LastOnPicture(int x, int y) const {
  // Ten halvings leave less than a pixel of any way across the view.
  double inside = 0.0;
  double outside = 1.0;
  for (int step = 0; step < 10; ++step) {
    const double middle = (inside + outside) / 2.0;
    const int mx = mAimedX + static_cast<int>(std::lround(middle * (x - mAimedX)));
    const int my = mAimedY + static_cast<int>(std::lround(middle * (y - mAimedY)));
    (ShowsPictureAt(mx, my) ? inside : outside) = middle;
  }
  return {mAimedX + static_cast<int>(std::lround(inside * (x - mAimedX))),
          mAimedY + static_cast<int>(std::lround(inside * (y - mAimedY)))};
}

// Shared by press and drag; true means the event is taken. A left press with the display enabled
// is taken even if there is no controller or nothing to aim at, so it does not pass on to others.
bool BeamControlLayer::HandleLeftMouse(MouseButton button, int x, int y, bool dragging) {
  if (button != LeftButton || !mBeamDisplayEnabled) {
    return false;
  }
  if (!mController) {
    return true;
  }
  // Beside the picture there is nothing to aim at: the press is taken and moves nothing, and so
  // does the drag that follows it.
  if (!dragging) {
    // Decided by the press alone and kept for the whole drag, so a drag that began beside the
    // picture moves nothing even once it reaches it.
    mAiming = ShowsPictureAt(x, y);
  }
  if (!mAiming) {
    return true;
  }
  // A drag that leaves the picture follows it to the edge instead of stopping where the last event
  // happened to be.
  if (dragging && !ShowsPictureAt(x, y)) {
    std::tie(x, y) = LastOnPicture(x, y);
  }
  // Always a point that was accepted, which makes it a valid start for LastOnPicture at the next
  // drag.
  mAimedX = x;
  mAimedY = y;
  const int scale = mView != nullptr ? mView->GetScaleFactor() : 1;
  const ZqPoint3<float> click = GetCameraPointFromScreenPosition(x, y);
  // A second point, the pick radius to the right on screen, lets the controller measure in camera
  // coordinates how near a click has to be. The radius grows with the scale factor, as the markers
  // do.
  const ZqPoint3<float> radius =
      GetCameraPointFromScreenPosition(x + static_cast<int>(kPickRadiusPoints * static_cast<float>(scale)), y);
  mController->HandleMouse(dragging, click, radius);
  // Comes after the controller has handled the mouse, so that listeners find the new state.
  mCameraView.NotifyViewChanges(true);
  return true;
}

bool BeamControlLayer::HandleMousePressed(MouseButton button, int x, int y) {
  return HandleLeftMouse(button, x, y, false);
}

bool BeamControlLayer::HandleMouseDragged(MouseButton button, int x, int y, int, int) {
  return HandleLeftMouse(button, x, y, true);
}

// Takes the release under the same conditions as the press. Nothing has to be finished here,
// because the press and each drag were applied at once.
bool BeamControlLayer::HandleMouseReleased(MouseButton button, int, int) {
  return button == LeftButton && mBeamDisplayEnabled;
}

// Nothing to undo: the beam stays where the last drag put it, and the next press decides anew
// about aiming.
void BeamControlLayer::HandleMouseDragCancelled() {}

bool BeamControlLayer::HandleMouseScroll(MouseScrollDirection, int, int) { return false; }
