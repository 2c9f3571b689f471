// The OpenGL side of CameraImagePlane: upload, vertex buffer, darkening and the lens grid.
#include <core/view/camera/CameraImagePlane.h>

#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlTextRenderer.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqLine3.h>
#include <zqf/geometry/ZqPlane3.h>
#include <zqf/geometry/ZqPolygon.h>
#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kFloatsPerVertex = 9;
constexpr int kBytesPerQuad = 4 * kFloatsPerVertex * static_cast<int>(sizeof(float));

// The direction at angle theta from the optical axis and azimuth phi (from +y towards +x), on
// the plane z = 1.
ZqPoint3<float> GridPoint(double thetaDegrees, double phiDegrees) {
  const double theta = thetaDegrees * M_PI / 180.0;
  const double phi = phiDegrees * M_PI / 180.0;
  return {static_cast<float>(std::sin(phi) * std::tan(theta)), static_cast<float>(std::cos(phi) * std::tan(theta)),
          1.0f};
}

float DistanceToSegment(const ZqPoint2<float>& q, const ZqPoint2<float>& a, const ZqPoint2<float>& b) {
  const ZqPoint2<float> ab = b - a;
  const float length2 = ab * ab;
  float t = length2 > 0.0f ? ((q - a) * ab) / length2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return q.DistanceTo(a + ab * t);
}

// Draws the bound texture's quad without blending inside a ring of `ring` pixels along the
// viewport's edges and blended over the ring, each part cut out by the scissor. The inside
// samples the picture clamped to its edge, as an opaque picture is drawn.
void DrawOpaqueInsideRing(const ZqGlViewport& viewport, int ring, const std::function<void()>& draw) {
  const int innerWidth = viewport.width - 2 * ring;
  const int innerHeight = viewport.height - 2 * ring;
  if (innerWidth <= 0 || innerHeight <= 0) {
    draw();
    return;
  }
  GLint box[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glScissor(viewport.x + ring, viewport.y + ring, innerWidth, innerHeight);
  draw();
  glEnable(GL_BLEND);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  const int strips[4][4] = {{viewport.x, viewport.y, viewport.width, ring},
                            {viewport.x, viewport.y + viewport.height - ring, viewport.width, ring},
                            {viewport.x, viewport.y + ring, ring, innerHeight},
                            {viewport.x + viewport.width - ring, viewport.y + ring, ring, innerHeight}};
  for (const auto& strip : strips) {
    glScissor(strip[0], strip[1], strip[2], strip[3]);
    draw();
  }
  glScissor(box[0], box[1], box[2], box[3]);
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace

void CameraImagePlane::GLInit() {
  mGlInitialised = true;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  mTexture = texture;
  GLuint buffers[2] = {0, 0};
  glGenBuffers(2, buffers);
  mVertexBuffer = buffers[0];
  mWholeQuadBuffer = buffers[1];
  mDrawWholeQuad = false;
  // New objects have no storage yet, whatever the quad count and the last picture.
  mBufferQuads = 0;
  mTextureWidth = 0;
  mTextureHeight = 0;
  mMipmapsValid = false;
  mQuadDirty = true;
}

void CameraImagePlane::GLDestroy() {
  {
    // The lens grid's delayed redraw request checks the flag under this lock.
    std::lock_guard<std::mutex> lock(mLensGridMutex);
    mGlInitialised = false;
  }
  GLuint texture = mTexture;
  GLuint buffers[2] = {mVertexBuffer, mWholeQuadBuffer};
  if (texture != 0) {
    glDeleteTextures(1, &texture);
  }
  if (buffers[0] != 0) {
    glDeleteBuffers(2, buffers);
  }
  mTexture = 0;
  mVertexBuffer = 0;
  mWholeQuadBuffer = 0;
  mDrawWholeQuad = false;
  mBufferQuads = 0;
}

void CameraImagePlane::UploadPicture(const RawRgbImage& picture) {
  const int pixelSize = picture.pixelSize;
  const int textureWidth = picture.rowStride / pixelSize;
  const int rowBytes = textureWidth * pixelSize;
  // Rows are read at the unpack alignment: pick the one that gives the picture's stride, or
  // pack the rows when none does, so that no row is read from the wrong place.
  int alignment = 0;
  for (int candidate : {1, 2, 4, 8}) {
    if ((rowBytes + candidate - 1) / candidate * candidate == picture.rowStride) {
      alignment = candidate;
      break;
    }
  }
  std::vector<uint8_t> packed;
  const uint8_t* data = picture.Data();
  if (alignment == 0) {
    packed.resize(static_cast<size_t>(rowBytes) * picture.size.height);
    for (int row = 0; row < picture.size.height; ++row) {
      std::memcpy(packed.data() + static_cast<size_t>(row) * rowBytes,
                  picture.Data() + static_cast<size_t>(row) * picture.rowStride, rowBytes);
    }
    data = packed.data();
    alignment = 1;
  }
  const bool grayscale = mGrayscale;
  const GLenum format = pixelSize == 4 ? GL_RGBA : GL_RGB;
  glBindTexture(GL_TEXTURE_2D, mTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  if (textureWidth == mTextureWidth && picture.size.height == mTextureHeight && grayscale == mTextureGrey) {
    // The same storage: overwritten in place, which llvmpipe does without a new allocation.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth, picture.size.height, format, GL_UNSIGNED_BYTE, data);
  } else {
    // GL_LUMINANCE kept the red component as luminance: red in one channel, shown as grey.
    const GLint grey[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    const GLint colour[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, grayscale ? grey : colour);
    glTexImage2D(GL_TEXTURE_2D, 0, grayscale ? GL_R8 : GL_RGBA8, textureWidth, picture.size.height, 0, format,
                 GL_UNSIGNED_BYTE, data);
    mTextureWidth = textureWidth;
    mTextureHeight = picture.size.height;
    mTextureGrey = grayscale;
  }
  mTextureOpaque = grayscale || pixelSize != 4;
  // Mipmaps follow at the draw, when the picture is shown minified.
  mMipmapsValid = false;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, 0);
  const float width = static_cast<float>(picture.size.width);
  const float height = static_cast<float>(picture.size.height);
  const float widthScale = width / static_cast<float>(textureWidth);
  const float textureAspect = width / height;
  // The vertices' texture coordinates follow the picture's shape.
  if (widthScale != mWidthScale || textureAspect != mTextureAspect) {
    mQuadDirty = true;
  }
  mVideoAspect = width / height;
  mWidthScale = widthScale;
  mTextureAspect = textureAspect;
}

void CameraImagePlane::GLDraw() {
  if (!mGlInitialised) {
    GLInit();
  }
  if (mHidden) {
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> stream(mStreamMutex);
    if (!mConnected && !mManualPush && !GetCameraLens()) {
      auto black = std::make_shared<RawRgbImage>(RawRgbImage::Size{1600, 1200});
      std::memset(black->Data(), 0, black->SizeInBytes());
      std::lock_guard<std::mutex> frame(mFrameMutex);
      mLatestFrame = std::move(black);
    }
  }
  {
    std::lock_guard<std::mutex> frame(mFrameMutex);
    if (mLatestFrame) {
      UploadPicture(*mLatestFrame);
      mShownFrame = std::move(mLatestFrame);
      mLatestFrame.reset();
      mHasTexture = true;
    }
  }
  const std::shared_ptr<const CameraLens> lens = GetCameraLens();
  if (mHasTexture) {
    if (mQuadDirty) {
      UpdateVideoQuadVBO();
    }
    ZqGlPipeline& gl = ZqGlPipeline::Current();
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, mTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    // Trilinear filtering reads the mipmaps only where the picture is minified; elsewhere it
    // samples the picture itself, as the magnification filter does. So the mipmaps are made
    // when the picture is shown minified, and otherwise the texture is limited to its picture
    // and filtered bilinearly, which samples the same single level without the level's choice.
    const bool minified = mTexelsPerPixel > 1.0001f;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Past its edges the picture fades into the transparent border and shows what lies behind.
    // An opaque picture drawn whole from its own level whose filter stays inside it at every
    // pixel shows neither: blending, dear on a software rasteriser, then changes no pixel. A
    // picture magnified over the whole view reaches the border only along the view's edges:
    // there a ring a few pixels wide is blended, and the inside is drawn opaque.
    mBlendedRing = 0;
    mDrawOpaque = false;
    if (mOpaqueAllowed && mDrawWholeQuad && mTextureOpaque && !minified) {
      for (int inset : {0, 1, 2, 4}) {
        if (WholeQuadStaysInsideTexture(inset)) {
          mDrawOpaque = inset == 0;
          mBlendedRing = inset;
          break;
        }
      }
    }
    if (mBlendedRing > 0 && glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE) {
      // Somebody else's scissor: the ring's would replace it.
      mBlendedRing = 0;
    }
    if (mDrawOpaque) {
      // Clamped to its edge the picture reads the same texels there, in the faster integer path.
      glDisable(GL_BLEND);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minified ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // The levels are made up to the maximum level in force: it is raised first, or a texture
    // limited to its picture by an earlier frame would get none and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, minified ? 1000 : 0);
    if (minified && !mMipmapsValid) {
      glGenerateMipmap(GL_TEXTURE_2D);
      mMipmapsValid = true;
    }
    glEnable(GL_CULL_FACE);
    gl.EnableTexture(ZqGlPipeline::TextureTarget::Texture2D, mTexture);
    ZqGlPipeline::ArrayLayout layout;
    layout.stride = kFloatsPerVertex * sizeof(float);
    layout.positionOffset = 0;
    layout.positionSize = 3;
    layout.colorOffset = 3 * sizeof(float);
    layout.colorSize = 3;
    layout.texCoordOffset = 7 * sizeof(float);
    if (mDrawWholeQuad && mBlendedRing > 0) {
      DrawOpaqueInsideRing(gl.GetViewport(), mBlendedRing,
                           [&] { gl.DrawArrays(ZqGlPipeline::Primitive::Quads, mWholeQuadBuffer, layout, 0, 4); });
    } else if (mDrawWholeQuad) {
      gl.DrawArrays(ZqGlPipeline::Primitive::Quads, mWholeQuadBuffer, layout, 0, 4);
    } else {
      gl.DrawArrays(ZqGlPipeline::Primitive::Quads, mVertexBuffer, layout, 0, mQuadCount * 4);
    }
    gl.DisableTexture();
    glDisable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDepthMask(GL_TRUE);
    // What draws next finds blending as the picture always left it.
    glEnable(GL_BLEND);
  } else if (lens && ((mLensGridReady && !mExporting) || mManualPush)) {
    DrawLensGrid();
  }
}

void CameraImagePlane::UpdateVideoQuadVBO() {
  OpenGlView* view = mView != nullptr ? mView->GetOpenGlView() : nullptr;
  const float scale = static_cast<float>(view != nullptr ? view->GetScaleFactor() : 1);
  const float n = std::max(mViewHeight * scale / 15.0f, mViewWidth / (15.0f * scale));
  const int level = n >= 2.0f ? std::max(1, static_cast<int>(std::floor(std::log2(n)))) : 1;
  const int side = 1 << level;
  const int wanted = side * side;
  glBindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
  if (wanted != mQuadCount || mBufferQuads != wanted) {
    glGetError();
    mQuadCount = wanted;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mQuadCount) * kBytesPerQuad, nullptr, GL_DYNAMIC_DRAW);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      throw std::runtime_error(
          "CameraImagePlane::UpdateVideoQuadVBO() failed to allocate vertex buffer object, Error: " +
          std::to_string(error));
    }
    mBufferQuads = wanted;
  }
  if (mPolygonChanged.exchange(false)) {
    mCachedDepth = std::numeric_limits<float>::quiet_NaN();
  }
  std::vector<ZqQuad3<float>> quads(static_cast<size_t>(wanted));
  GetImageQuad().Subdivide(quads.data(), level);
  glGetError();
  auto* vertices = static_cast<float*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
  if (vertices == nullptr) {
    const GLenum error = glGetError();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    throw std::runtime_error("CameraImagePlane::UpdateVideoQuadVBO() failed to map vertex buffer object, Error: " +
                             ZqGlErrorName(error));
  }
  for (const ZqQuad3<float>& quad : quads) {
    // The reverse of the quad's own order: counter-clockwise on the screen.
    for (const ZqPoint3<float>* corner : {&quad.topLeft, &quad.bottomLeft, &quad.bottomRight, &quad.topRight}) {
      const float alpha = GetAlphaForPoint(*corner);
      const ZqPoint2<float> uv = TextureCoordinateForRoom(*corner);
      const float vertex[kFloatsPerVertex] = {corner->x, corner->y, corner->z, alpha, alpha, alpha, 1.0f, uv.x, uv.y};
      std::memcpy(vertices, vertex, sizeof(vertex));
      vertices += kFloatsPerVertex;
    }
  }
  glUnmapBuffer(GL_ARRAY_BUFFER);
  // The division serves lenses whose texture coordinates bend across the picture, and the
  // darkening by the distance from the limitation polygon. Where neither applies, the texture
  // coordinates are an affine function of the position on the (flat) quad, which perspective-
  // correct interpolation reproduces exactly on any triangle: the whole quad then draws the same
  // pixels in 2 triangles instead of thousands, which is what llvmpipe pays for.
  const ZqQuad3<float> whole = quads.size() == 1 ? quads.front() : GetImageQuad();
  mWholeQuad = whole;
  mDrawWholeQuad = mProjectedPolygon.empty() && TextureCoordinatesAreAffine(whole);
  if (mDrawWholeQuad) {
    std::vector<float> vertices4;
    for (const ZqPoint3<float>* corner : {&whole.topLeft, &whole.bottomLeft, &whole.bottomRight, &whole.topRight}) {
      const ZqPoint2<float> uv = TextureCoordinateForRoom(*corner);
      const float vertex[kFloatsPerVertex] = {corner->x, corner->y, corner->z, 1.0f, 1.0f, 1.0f, 1.0f, uv.x, uv.y};
      vertices4.insert(vertices4.end(), vertex, vertex + kFloatsPerVertex);
    }
    glBindBuffer(GL_ARRAY_BUFFER, mWholeQuadBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices4.size() * sizeof(float)), vertices4.data(),
                 GL_DYNAMIC_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The visible part of the texture over the view's pixels, across and down.
  const ZqPoint2<float> topLeft = TextureCoordinateForRoom(whole.topLeft);
  const ZqPoint2<float> topRight = TextureCoordinateForRoom(whole.topRight);
  const ZqPoint2<float> bottomLeft = TextureCoordinateForRoom(whole.bottomLeft);
  const float across =
      (topRight - topLeft).Abs() * static_cast<float>(mTextureWidth) / std::max(1.0f, mViewWidth.load());
  const float down =
      (bottomLeft - topLeft).Abs() * static_cast<float>(mTextureHeight) / std::max(1.0f, mViewHeight.load());
  mTexelsPerPixel = std::isfinite(across) && std::isfinite(down) ? std::max(across, down) : 1.0f;
  mQuadDirty = false;
}

bool CameraImagePlane::TextureCoordinatesAreAffine(const ZqQuad3<float>& quad) const {
  const auto blend = [](const auto& topLeft, const auto& topRight, const auto& bottomRight, const auto& bottomLeft,
                        float s, float t) {
    return (topLeft * (1.0f - s) + topRight * s) * (1.0f - t) + (bottomLeft * (1.0f - s) + bottomRight * s) * t;
  };
  const ZqPoint2<float> tl = TextureCoordinateForRoom(quad.topLeft);
  const ZqPoint2<float> tr = TextureCoordinateForRoom(quad.topRight);
  const ZqPoint2<float> br = TextureCoordinateForRoom(quad.bottomRight);
  const ZqPoint2<float> bl = TextureCoordinateForRoom(quad.bottomLeft);
  // A few points spread over the quad: their coordinates must be the corners' blend, to well
  // under a thousandth of a texel of a large picture.
  constexpr float kTolerance = 2e-6f;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      const float s = static_cast<float>(i) / 4.0f;
      const float t = static_cast<float>(j) / 4.0f;
      const ZqPoint3<float> point = blend(quad.topLeft, quad.topRight, quad.bottomRight, quad.bottomLeft, s, t);
      const ZqPoint2<float> expected = blend(tl, tr, br, bl, s, t);
      const ZqPoint2<float> actual = TextureCoordinateForRoom(point);
      if (!(std::fabs(actual.x - expected.x) <= kTolerance && std::fabs(actual.y - expected.y) <= kTolerance)) {
        return false;
      }
    }
  }
  return true;
}

bool CameraImagePlane::WholeQuadStaysInsideTexture(int inset) const {
  if (mTextureWidth <= 0 || mTextureHeight <= 0) {
    return false;
  }
  const ZqGlPipeline& gl = ZqGlPipeline::Current();
  const ZqGlMatrix4 clip =
      gl.GetMatrix(ZqGlPipeline::MatrixMode::Projection) * gl.GetMatrix(ZqGlPipeline::MatrixMode::Modelview);
  const std::optional<ZqGlMatrix4> unclip = clip.Inverted();
  const ZqGlViewport viewport = gl.GetViewport();
  if (!unclip || viewport.width <= 0 || viewport.height <= 0) {
    return false;
  }
  const auto transform = [](const ZqGlMatrix4& m, double x, double y, double z) {
    std::array<double, 4> out{};
    for (int row = 0; row < 4; ++row) {
      out[row] = m.At(row, 0) * x + m.At(row, 1) * y + m.At(row, 2) * z + m.At(row, 3);
    }
    return out;
  };
  // The quad on the window, each corner in front of the eye.
  std::vector<ZqPoint2<double>> polygon;
  for (const ZqPoint3<float>* corner :
       {&mWholeQuad.topLeft, &mWholeQuad.topRight, &mWholeQuad.bottomRight, &mWholeQuad.bottomLeft}) {
    const std::array<double, 4> c = transform(clip, corner->x, corner->y, corner->z);
    if (!(c[3] > 0.0)) {
      return false;
    }
    polygon.emplace_back(viewport.x + (c[0] / c[3] + 1.0) * 0.5 * viewport.width,
                         viewport.y + (c[1] / c[3] + 1.0) * 0.5 * viewport.height);
  }
  // Cut to the box of the viewport's pixel centres: the pixels the quad covers have their
  // centres in what remains, and the texture coordinates' extremes over it lie at its corners.
  const double box[4] = {viewport.x + inset + 0.5, viewport.y + inset + 0.5, viewport.x + viewport.width - inset - 0.5,
                         viewport.y + viewport.height - inset - 0.5};
  if (box[0] > box[2] || box[1] > box[3]) {
    return false;
  }
  for (int side = 0; side < 4 && !polygon.empty(); ++side) {
    const int axis = side % 2;
    const double sign = side < 2 ? 1.0 : -1.0;
    const auto inside = [&](const ZqPoint2<double>& p) { return sign * ((axis == 0 ? p.x : p.y) - box[side]) >= 0.0; };
    std::vector<ZqPoint2<double>> cut;
    for (size_t i = 0; i < polygon.size(); ++i) {
      const ZqPoint2<double>& a = polygon[i];
      const ZqPoint2<double>& b = polygon[(i + 1) % polygon.size()];
      if (inside(a)) {
        cut.push_back(a);
      }
      if (inside(a) != inside(b)) {
        const double av = axis == 0 ? a.x : a.y;
        const double bv = axis == 0 ? b.x : b.y;
        cut.push_back(a + (b - a) * ((box[side] - av) / (bv - av)));
      }
    }
    polygon = std::move(cut);
  }
  // Each corner back onto the quad's plane, and its texture coordinate in texels.
  const ZqPoint3<double> origin(mWholeQuad.topLeft.x, mWholeQuad.topLeft.y, mWholeQuad.topLeft.z);
  const ZqPoint3<float> acrossF = mWholeQuad.topRight - mWholeQuad.topLeft;
  const ZqPoint3<float> downF = mWholeQuad.bottomLeft - mWholeQuad.topLeft;
  const ZqPoint3<double> normal(static_cast<double>(acrossF.y) * downF.z - static_cast<double>(acrossF.z) * downF.y,
                                static_cast<double>(acrossF.z) * downF.x - static_cast<double>(acrossF.x) * downF.z,
                                static_cast<double>(acrossF.x) * downF.y - static_cast<double>(acrossF.y) * downF.x);
  const double width = static_cast<double>(mTextureWidth);
  const double height = static_cast<double>(mTextureHeight);
  // Half a texel, less the coordinates' rounding: a picture laid exactly over the view puts its
  // outer pixel centres on the outer texels' centres.
  constexpr double kLow = 0.5 - 1e-3;
  for (const ZqPoint2<double>& p : polygon) {
    const double nx = 2.0 * (p.x - viewport.x) / viewport.width - 1.0;
    const double ny = 2.0 * (p.y - viewport.y) / viewport.height - 1.0;
    const std::array<double, 4> nearClip = transform(*unclip, nx, ny, -1.0);
    const std::array<double, 4> farClip = transform(*unclip, nx, ny, 1.0);
    if (nearClip[3] == 0.0 || farClip[3] == 0.0) {
      return false;
    }
    const ZqPoint3<double> nearPoint(nearClip[0] / nearClip[3], nearClip[1] / nearClip[3], nearClip[2] / nearClip[3]);
    const ZqPoint3<double> farPoint(farClip[0] / farClip[3], farClip[1] / farClip[3], farClip[2] / farClip[3]);
    const ZqPoint3<double> ray = farPoint - nearPoint;
    const double along = ray.x * normal.x + ray.y * normal.y + ray.z * normal.z;
    if (along == 0.0) {
      return false;
    }
    const ZqPoint3<double> toPlane = origin - nearPoint;
    const double t = (toPlane.x * normal.x + toPlane.y * normal.y + toPlane.z * normal.z) / along;
    const ZqPoint3<double> onPlane = nearPoint + ray * t;
    const ZqPoint2<float> uv = TextureCoordinateForRoom(
        ZqPoint3<float>(static_cast<float>(onPlane.x), static_cast<float>(onPlane.y), static_cast<float>(onPlane.z)));
    const double u = uv.x * width;
    const double v = uv.y * height;
    if (!(u >= kLow && u <= width - kLow && v >= kLow && v <= height - kLow)) {
      return false;
    }
  }
  return true;
}

ZqPoint2<float> CameraImagePlane::TextureCoordinateForRoom(ZqPoint3<float> point) const {
  const std::shared_ptr<const CameraLens> lens = GetCameraLens();
  const ZqPoint2<float> l = lens ? lens->CameraToLensCoordinates(point) : ZqPoint2<float>(point.x, point.y);
  return {0.5f + 0.5f * mWidthScale * l.x, 0.5f - 0.5f * mTextureAspect * l.y};
}

bool CameraImagePlane::ShowsCameraPoint(ZqPoint3<float> point) const {
  const std::shared_ptr<const CameraLens> lens = GetCameraLens();
  if (!lens) {
    return true;
  }
  if (!(point.z > 0.0f)) {
    return false;
  }
  // The lens puts the picture's side edges at x = +-1; its height follows the picture's shape.
  const ZqPoint2<float> l = lens->CameraToLensCoordinates(point);
  return std::fabs(l.x) <= 1.0f && std::fabs(l.y) * mTextureAspect <= 1.0f;
}

float CameraImagePlane::GetAlphaForPoint(ZqPoint3<float> point) {
  if (!(point.z == mCachedDepth)) {
    mProjectedPolygon.clear();
    if (mView != nullptr) {
      const ZqPlane3<float> plane({0.0f, 0.0f, point.z}, {0.0f, 0.0f, -1.0f});
      const ZqPolygon<ZqPoint3<float>> limitation = mView->GetLimitationPolygon();
      for (const ZqPoint3<float>& vertex : limitation.GetVertices()) {
        mProjectedPolygon.push_back(plane.IntersectionPoint(ZqLine3<float>(vertex)).GetXY());
      }
    }
    mCachedDepth = point.z;
  }
  const std::vector<ZqPoint2<float>>& polygon = mProjectedPolygon;
  if (polygon.empty()) {
    return 1.0f;
  }
  const ZqPoint2<float> q(point.x, point.y);
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const ZqPoint2<float>& pi = polygon[i];
    const ZqPoint2<float>& pj = polygon[j];
    if ((pi.y > q.y) != (pj.y > q.y) && q.x < pi.x + (q.y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y)) {
      inside = !inside;
    }
  }
  if (inside) {
    return 1.0f;
  }
  float distance = 0.0f;
  if (polygon.size() >= 2) {
    distance = std::numeric_limits<float>::infinity();
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
      distance = std::min(distance, DistanceToSegment(q, polygon[j], polygon[i]));
    }
  }
  return std::max(0.0f, 0.05f / distance);
}

void CameraImagePlane::DrawLensGrid() {
  OpenGlView* view = mView != nullptr ? mView->GetOpenGlView() : nullptr;
  const float scale = static_cast<float>(view != nullptr ? view->GetScaleFactor() : 1);
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  const float t = std::tan(static_cast<float>(89.0 * M_PI / 180.0));
  gl.Color4f(0.35f, 0.35f, 0.35f, 1.0f);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.Vertex3f(-t, 0, 1);
  gl.Vertex3f(-t, t, 1);
  gl.Vertex3f(t, t, 1);
  gl.Vertex3f(t, 0, 1);
  gl.End();
  gl.Color4f(0.25f, 0.25f, 0.25f, 1.0f);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.Vertex3f(-t, -t, 1);
  gl.Vertex3f(-t, 0, 1);
  gl.Vertex3f(t, 0, 1);
  gl.Vertex3f(t, -t, 1);
  gl.End();

  gl.Color4f(0.7f, 0.7f, 0.7f, 1.0f);
  for (int theta = 10; theta <= 60; theta += 10) {
    glLineWidth(theta >= 59 ? scale * 2.0f : scale);
    gl.Begin(ZqGlPipeline::Primitive::LineLoop);
    for (int phi = 0; phi <= 360; phi += 2) {
      const ZqPoint3<float> p = GridPoint(theta, phi);
      gl.Vertex3f(p.x, p.y, p.z);
    }
    gl.End();
  }
  glLineWidth(scale);
  gl.Begin(ZqGlPipeline::Primitive::Lines);
  for (int phi = 0; phi < 359; phi += 30) {
    gl.Vertex3f(0, 0, 1);
    const ZqPoint3<float> p = GridPoint(60.5, phi);
    gl.Vertex3f(p.x, p.y, p.z);
  }
  gl.End();

  if (view != nullptr) {
    OpenGlTextRenderer labels("LucidaGrande", 10);
    labels.GLInit(*view);
    const double tan62 = std::tan(62.0 * M_PI / 180.0);
    for (int phi = 0; phi < 359; phi += 30) {
      const double radians = phi * M_PI / 180.0;
      const long value =
          std::lround(std::atan2(std::cos(radians) * tan62, std::fabs(std::sin(radians) * tan62)) * 180.0 / M_PI);
      const ZqPoint3<float> p = GridPoint(62.0, phi);
      labels.DrawString3f(p.x, p.y, p.z, std::to_string(static_cast<int>(value)) + " deg",
                          OpenGlTextRenderer::AnchorVerticalCenter, OpenGlTextRenderer::AnchorHorizontalCenter);
    }
    for (int theta = 0; theta < 59; theta += 10) {
      labels.DrawString3f(0.01f, static_cast<float>(std::tan(theta * M_PI / 180.0)), 1.0f,
                          std::to_string(theta) + " deg", OpenGlTextRenderer::AnchorBottom,
                          OpenGlTextRenderer::AnchorLeft);
    }
    labels.GLDestroy();
  }
  glLineWidth(1.0f);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
}
