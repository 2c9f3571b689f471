#pragma once

#include <core/projection/ImageProjectionConverter.h>
#include <core/view/opengl/OpenGlContent.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <memory>
#include <vector>

class CameraLens;
template <typename T>
class ZqQuad3;
class OffscreenOpenGlContext;

// The reprojection on OpenGL: the view's plane at the lens's image projection distance is cut
// into a mesh of sub-quads (about one per 10 x 10 output pixels, a power of 4; one quad where
// the lens maps the plane affinely, as a rectilinear lens does), the lens mapping is evaluated
// at their corners, and the picture is drawn through the mesh as a mipmapped
// texture into an offscreen context of the output size and read back, the top of the view in
// the first row. Without a lens a view point (x, y) maps straight to the picture's (x, y) (x
// from -1 to 1 across). Outside the picture the view is black.
//
// The output must be 3 or 4 bytes per pixel with packed rows and a width that is a multiple of
// 32 (the offscreen context's read-back); its errors pass on. One thread at a time; the context
// is current only inside a conversion.
class OpenGlProjectionConverter : public ImageProjectionConverter, public OpenGlContent {
 public:
  explicit OpenGlProjectionConverter(std::shared_ptr<const CameraLens> lens);
  ~OpenGlProjectionConverter() override;
  OpenGlProjectionConverter(const OpenGlProjectionConverter&) = delete;
  OpenGlProjectionConverter& operator=(const OpenGlProjectionConverter&) = delete;

  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLDraw() override;
  ZqSize2<float> GetPreferredSize(ZqSize2<float> available) override;

  // The texture coordinate of a camera-space point for the current picture's shape.
  ZqPoint2<float> TextureCoordinateForRoom(const ZqPoint3<float>& point) const;

 protected:
  // Sizes the offscreen context from the destination and makes the mesh again.
  void Update() override;
  // Draws the source through the mesh and reads the view back into the destination.
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                std::shared_ptr<RawRgbImage> destination) override;

 private:
  void UpdateVideoQuadVBO();
  bool MapsAffinely(const ZqQuad3<float>& view) const;
  // The input's half-size level into the bound texture's level 1 (format GL_RGB or GL_RGBA).
  void UploadHalfLevel(unsigned format, int textureWidth);

  std::shared_ptr<OffscreenOpenGlContext> mContext;
  uint32_t mTexture = 0;
  int mTextureWidth = 0;
  int mTextureHeight = 0;
  int mHalfWidth = 0;
  int mHalfHeight = 0;
  std::vector<uint8_t> mHalf;
  uint32_t mVertexBuffer = 0;
  int32_t mQuadCount = 0;
  int32_t mBufferQuads = 0;
  std::shared_ptr<const RawRgbImage> mInput;
  bool mQuadDirty = true;
  int mOutputWidth = 0;
  int mOutputHeight = 0;
  // The picture shape the mesh's texture coordinates were made for.
  float mInputAspect = 0.0f;
};
