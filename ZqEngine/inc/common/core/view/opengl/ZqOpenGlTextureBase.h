#pragma once

#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/image/ZqColor.h>

#include <cstdint>
#include <string>

class OpenGlView;

// An image texture loaded by name at the resolution of the view's scale factor and drawn as
// one alpha-blended quad. Construction makes no GL call, so textures can be members of contents
// built before any context exists. Every other operation but destruction runs on the drawing
// thread with the view's context current; Unload must come before destruction (the destructor
// only logs a texture left behind). Not copyable.
class ZqOpenGlTextureBase {
 public:
  ZqOpenGlTextureBase() = default;
  // Logs "ZqOpenGlTextureBase::~ZqOpenGlTextureBase() Texture not unloaded, possibly orphaned in
  // OpenGL-context" when the texture is still loaded; makes no GL call.
  virtual ~ZqOpenGlTextureBase();
  ZqOpenGlTextureBase(const ZqOpenGlTextureBase&) = delete;
  ZqOpenGlTextureBase& operator=(const ZqOpenGlTextureBase&) = delete;

  // Loads again when the view's scale factor differs from that of the last load.
  virtual void ReloadIfScaleFactorChanged() = 0;
  // Decodes the named image at the view's scale factor and uploads it into the texture (whose
  // name is made at the first load and kept). A decoding failure leaves as ZqImageUtil's error.
  virtual void Load(const std::string& imageName, OpenGlView& view) = 0;
  // Deletes the texture object.
  virtual void Unload();
  // The loaded image's size in pixels, whatever the scale factor (0 before the first load).
  virtual int GetWidth() const { return mWidth; }
  virtual int GetHeight() const { return mHeight; }
  // Draw(0, 0, width, height, alpha).
  virtual void Draw(float alpha);
  virtual void Draw(const ZqRectangle2<float>& rectangle, float alpha);
  // The quad anchored at (x, y): its top-left corner, or its bottom-left corner when upward, in
  // the current y-up projection; texels are modulated by the tint's red, green and blue and by
  // alpha.
  virtual void Draw(float x, float y, float width, float height, float alpha) = 0;

  uint32_t GetTextureName() const { return mTextureName; }

  // Which side of the anchor the quad lies on (see Draw); owners set it directly.
  bool upward = false;
  // Multiplies the texels' red, green and blue; its alpha is not used.
  ZqColor tint;

 protected:
  uint32_t mTextureName = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};
