/*
 * Releases and draws a texture known by its OpenGL name; Unload must run before destruction,
 * because the destructor only logs a name that is still nonzero.
 */
#include <core/view/opengl/ZqOpenGlTextureBase.h>

#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/log/ZqLog.h>

ZqOpenGlTextureBase::~ZqOpenGlTextureBase() {
  if (mTextureName != 0) {
    ZqPrintError(
        "ZqOpenGlTextureBase::~ZqOpenGlTextureBase() Texture not unloaded, possibly orphaned in OpenGL-context");
  }
}

void ZqOpenGlTextureBase::Unload() {
  GLuint name = mTextureName;
  glDeleteTextures(1, &name);
  // Zero keeps the destructor silent and makes a repeated Unload harmless, as glDeleteTextures
  // ignores name 0.
  mTextureName = 0;
}

void ZqOpenGlTextureBase::Draw(float alpha) {
  Draw(0.0f, 0.0f, static_cast<float>(mWidth), static_cast<float>(mHeight), alpha);
}

void ZqOpenGlTextureBase::Draw(const ZqRectangle2<float>& rectangle, float alpha) {
  Draw(rectangle.origin.x, rectangle.origin.y, rectangle.size.width, rectangle.size.height, alpha);
}
