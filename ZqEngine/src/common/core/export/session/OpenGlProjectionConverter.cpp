#include <core/export/session/OpenGlProjectionConverter.h>

#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/math/geometry/ZqQuad3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kFloatsPerVertex = 9;
constexpr int kBytesPerQuad = 4 * kFloatsPerVertex * static_cast<int>(sizeof(float));

// One row of the half-size level: each pixel the rounded mean of a 2 x 2 block of the two rows
// (a picture one pixel wide repeats its column).
template <int PixelSize>
void HalveRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width, int sourceWidth) {
  const int step = sourceWidth >= 2 ? PixelSize : 0;
  for (int x = 0; x < width; ++x) {
    const uint8_t* a = top + 2 * x * PixelSize;
    const uint8_t* b = bottom + 2 * x * PixelSize;
    for (int c = 0; c < PixelSize; ++c) {
      out[x * PixelSize + c] = static_cast<uint8_t>((a[c] + a[c + step] + b[c] + b[c + step] + 2) >> 2);
    }
  }
}

}  // namespace

OpenGlProjectionConverter::OpenGlProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : ImageProjectionConverter(std::move(lens)) {}

OpenGlProjectionConverter::~OpenGlProjectionConverter() {
  mInput.reset();
  // The context's destruction calls GLDestroy with it current.
  mContext.reset();
}

ZqPoint2<float> OpenGlProjectionConverter::TextureCoordinateForRoom(const ZqPoint3<float>& point) const {
  const ZqPoint2<float> lens = LensCoordinates(point);
  return ZqPoint2<float>(0.5f + 0.5f * lens.x, 0.5f - 0.5f * lens.y * mInputAspect);
}

ZqSize2<float> OpenGlProjectionConverter::GetPreferredSize(ZqSize2<float>) { return ZqSize2<float>(-1.0f, -1.0f); }

void OpenGlProjectionConverter::Update() {
  const int width = DestinationGeometry().width;
  const int height = DestinationGeometry().height;
  if (!mContext || mOutputWidth != width || mOutputHeight != height) {
    // The old context goes first, deleting its names with it current.
    mContext.reset();
    mContext = std::make_shared<OffscreenOpenGlContext>(width, height);
    mOutputWidth = width;
    mOutputHeight = height;
    mBufferQuads = 0;
    mContext->SetContent(this);
  }
  // The view or the lens may have moved: the mesh is made again.
  mQuadDirty = true;
}

void OpenGlProjectionConverter::PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                                         std::shared_ptr<RawRgbImage> destination) {
  if (source->pixelSize != 3 && source->pixelSize != 4) {
    throw ZqException(ZqErrorKind::InvalidInput, "OpenGlProjectionConverter: pixels of 3 or 4 bytes only");
  }
  const float aspect = static_cast<float>(source->rowStride) /
                       (static_cast<float>(source->size.height) * static_cast<float>(source->pixelSize));
  if (aspect != mInputAspect) {
    mInputAspect = aspect;
    mQuadDirty = true;
  }
  mInput = std::move(source);
  mContext->RequestRedraw();
  mContext->ReadPixelBufferInto(destination);
  mInput.reset();
}

void OpenGlProjectionConverter::GLInit(OpenGlView&) {
  glGenTextures(1, &mTexture);
  glGenBuffers(1, &mVertexBuffer);
  mBufferQuads = 0;
}

void OpenGlProjectionConverter::GLDestroy() {
  glDeleteTextures(1, &mTexture);
  glDeleteBuffers(1, &mVertexBuffer);
  mTextureWidth = 0;
  mTextureHeight = 0;
  mHalfWidth = 0;
  mHalfHeight = 0;
  mTexture = 0;
  mVertexBuffer = 0;
  mBufferQuads = 0;
}

bool OpenGlProjectionConverter::MapsAffinely(const ZqQuad3<float>& view) const {
  // Where the lens maps the view plane affinely (rectilinear, or no lens), perspective-correct
  // interpolation over one quad gives exactly what the mesh gives, in 2 triangles.
  const ZqPoint2<float> topLeft = TextureCoordinateForRoom(view.topLeft);
  const ZqPoint2<float> across = TextureCoordinateForRoom(view.topRight) - topLeft;
  const ZqPoint2<float> down = TextureCoordinateForRoom(view.bottomLeft) - topLeft;
  for (const float s : {0.25f, 0.5f, 0.75f, 1.0f}) {
    for (const float t : {0.25f, 0.5f, 0.75f, 1.0f}) {
      const ZqPoint3<float> top = view.topLeft + (view.topRight - view.topLeft) * s;
      const ZqPoint3<float> bottom = view.bottomLeft + (view.bottomRight - view.bottomLeft) * s;
      const ZqPoint2<float> mapped = TextureCoordinateForRoom(top + (bottom - top) * t);
      const ZqPoint2<float> affine = topLeft + across * s + down * t;
      if (std::abs(mapped.x - affine.x) > 1e-4f || std::abs(mapped.y - affine.y) > 1e-4f) return false;
    }
  }
  return true;
}

void OpenGlProjectionConverter::UpdateVideoQuadVBO() {
  const float d = GetImageProjectionDistance();
  const float a = static_cast<float>(mOutputWidth) / static_cast<float>(mOutputHeight);
  const ZqQuad3<float> view(
      PanAndZoomPoint(ZqPoint3<float>(-1.0f, 1.0f / a, d)), PanAndZoomPoint(ZqPoint3<float>(1.0f, 1.0f / a, d)),
      PanAndZoomPoint(ZqPoint3<float>(1.0f, -1.0f / a, d)), PanAndZoomPoint(ZqPoint3<float>(-1.0f, -1.0f / a, d)));
  const int n = std::max(mOutputWidth / 10, mOutputHeight / 10);
  const int level =
      MapsAffinely(view) ? 0 : std::max(1, n > 0 ? static_cast<int>(std::floor(std::log2(static_cast<double>(n)))) : 1);
  const int side = 1 << level;
  mQuadCount = side * side;
  glBindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
  if (mBufferQuads != mQuadCount) {
    glGetError();
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mQuadCount) * kBytesPerQuad, nullptr, GL_DYNAMIC_DRAW);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      throw std::runtime_error(
          "OpenGlProjectionConverter::UpdateVideoQuadVBO() failed to allocate vertex buffer object, Error: " +
          std::to_string(error));
    }
    mBufferQuads = mQuadCount;
  }
  std::vector<ZqQuad3<float>> quads(static_cast<std::size_t>(mQuadCount));
  view.Subdivide(quads.data(), level);
  glGetError();
  auto* vertices = static_cast<float*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
  if (vertices == nullptr) {
    const GLenum error = glGetError();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    throw std::runtime_error(
        "OpenGlProjectionConverter::UpdateVideoQuadVBO() failed to map vertex buffer object, Error: " +
        ZqGlErrorName(error));
  }
  for (const ZqQuad3<float>& quad : quads) {
    // Corners 0, 3, 2, 1: top left, bottom left, bottom right, top right.
    for (const ZqPoint3<float>* corner : {&quad.topLeft, &quad.bottomLeft, &quad.bottomRight, &quad.topRight}) {
      const ZqPoint2<float> texture = TextureCoordinateForRoom(*corner);
      const float vertex[kFloatsPerVertex] = {corner->x, corner->y, corner->z, 1.0f,     1.0f,
                                              1.0f,      1.0f,      texture.x, texture.y};
      std::copy(vertex, vertex + kFloatsPerVertex, vertices);
      vertices += kFloatsPerVertex;
    }
  }
  glUnmapBuffer(GL_ARRAY_BUFFER);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void OpenGlProjectionConverter::UploadHalfLevel(unsigned format, int textureWidth) {
  const int pixelSize = mInput->pixelSize;
  const int width = std::max(1, textureWidth / 2);
  const int height = std::max(1, mInput->size.height / 2);
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(pixelSize);
  mHalf.resize(rowBytes * static_cast<size_t>(height));
  const int lastRow = mInput->size.height - 1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* top = mInput->Data() + static_cast<size_t>(std::min(2 * y, lastRow)) * mInput->rowStride;
    const uint8_t* bottom = mInput->Data() + static_cast<size_t>(std::min(2 * y + 1, lastRow)) * mInput->rowStride;
    uint8_t* out = mHalf.data() + static_cast<size_t>(y) * rowBytes;
    if (pixelSize == 4) {
      HalveRow<4>(top, bottom, out, width, textureWidth);
    } else {
      HalveRow<3>(top, bottom, out, width, textureWidth);
    }
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (mHalfWidth == width && mHalfHeight == height) {
    glTexSubImage2D(GL_TEXTURE_2D, 1, 0, 0, width, height, format, GL_UNSIGNED_BYTE, mHalf.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height, 0, format, GL_UNSIGNED_BYTE, mHalf.data());
    mHalfWidth = width;
    mHalfHeight = height;
  }
}

void OpenGlProjectionConverter::GLDraw() {
  if (!mInput) return;
  glViewport(0, 0, mOutputWidth, mOutputHeight);
  if (mQuadDirty) {
    UpdateVideoQuadVBO();
    mQuadDirty = false;
  }
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float d = GetImageProjectionDistance();
  const float nearPlane = 0.5f * d;
  const float farPlane = 2.0f * d;
  const float a = static_cast<float>(mOutputWidth) / static_cast<float>(mOutputHeight);
  const float scale = nearPlane / d;
  const ZqPoint3<float> p1 = PanAndZoomPoint(ZqPoint3<float>(-1.0f, 1.0f / a, d));
  const ZqPoint3<float> p2 = PanAndZoomPoint(ZqPoint3<float>(1.0f, -1.0f / a, d));
  // The look-at below turns camera y down, so the frustum spans the view's y negated: the mesh
  // then fills the frame whatever the vertical pan.
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
  gl.LoadIdentity();
  gl.Frustum(p1.x * scale, p2.x * scale, -p1.y * scale, -p2.y * scale, nearPlane, farPlane);
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
  gl.LoadIdentity();
  // gluLookAt from the origin towards (0, 0, d) with up (0, -1, 0).
  gl.Scale(1.0, -1.0, -1.0);

  glBindTexture(GL_TEXTURE_2D, mTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const GLenum format = mInput->pixelSize == 4 ? GL_RGBA : GL_RGB;
  const int textureWidth = mInput->rowStride / mInput->pixelSize;
  if (textureWidth == mTextureWidth && mInput->size.height == mTextureHeight) {
    // The same storage: overwritten in place.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth, mInput->size.height, format, GL_UNSIGNED_BYTE,
                    mInput->Data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, textureWidth, mInput->size.height, 0, format, GL_UNSIGNED_BYTE,
                 mInput->Data());
    mTextureWidth = textureWidth;
    mTextureHeight = mInput->size.height;
  }
  // The mipmaps are read only where the picture is shown minified, and only the levels down to
  // the minification: those are made, and the texture is limited to them. A minification up to
  // an eighth of a level beyond one is left to that level's bilinear filter (the timeline's
  // tiles show a 1280-pixel picture 608 wide: level 1 alone).
  // The view spans p2.x - p1.x plane units (2 / zoom) across the output's width; the picture's
  // width spans 2.
  const float minification =
      static_cast<float>(mInput->size.width) * (p2.x - p1.x) / (2.0f * static_cast<float>(mOutputWidth));
  const int levels =
      minification > 1.0001f ? std::max(1, static_cast<int>(std::ceil(std::log2(minification) - 0.125f))) : 0;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels);
  if (levels > 0) {
    // Level 1 is the picture's 2 x 2 means, made here in one pass; the GL makes the smaller
    // ones from it.
    UploadHalfLevel(format, textureWidth);
    if (levels > 1) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
      glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    }
  }
  glDepthMask(GL_FALSE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  const GLfloat border[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glDisable(GL_CULL_FACE);
  gl.EnableTexture(ZqGlPipeline::TextureTarget::Texture2D, mTexture);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  ZqGlPipeline::ArrayLayout layout;
  layout.stride = kFloatsPerVertex * sizeof(float);
  layout.positionOffset = 0;
  layout.positionSize = 3;
  layout.colorOffset = 3 * sizeof(float);
  layout.colorSize = 3;
  layout.texCoordOffset = 7 * sizeof(float);
  gl.DrawArrays(ZqGlPipeline::Primitive::Quads, mVertexBuffer, layout, 0, mQuadCount * 4);
  gl.DisableTexture();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
}
