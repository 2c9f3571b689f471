/*
 * Loads an image file into a rectangle texture and draws it as a tinted quad. Load must come
 * before Draw; it remembers the name, view and scale factor so that ReloadIfScaleFactorChanged can
 * load again later.
 */
#include <core/view/opengl/ZqOpenGlRectangularTexture.h>

#include <core/view/image/ZqImageUtil.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/image/RawRgbImage.h>

#include <memory>

void ZqOpenGlRectangularTexture::ReloadIfScaleFactorChanged() {
  if (mView != nullptr && mView->GetScaleFactor() != mScaleFactor) {
    Load(mImageName, *mView);
  }
}

void ZqOpenGlRectangularTexture::Load(const std::string& imageName, OpenGlView& view) {
  if (mTextureName == 0) {
    GLuint name = 0;
    glGenTextures(1, &name);
    mTextureName = name;
  }
  mView = &view;
  mImageName = imageName;
  mScaleFactor = view.GetScaleFactor();
  const std::shared_ptr<RawRgbImage> image = ZqImageUtil::DecodeFileToRaw(imageName, mScaleFactor >= 2);
  glBindTexture(GL_TEXTURE_RECTANGLE, mTextureName);
  // The texture is as wide as a full row including padding: a stride of 208 bytes at 4 bytes per
  // pixel gives 52 texels, while Draw samples just the image's own width.
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, image->rowStride / image->pixelSize, image->size.height, 0,
               image->pixelSize == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image->Data());
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  mWidth = image->size.width;
  mHeight = image->size.height;
}

void ZqOpenGlRectangularTexture::Draw(float x, float y, float width, float height, float alpha) {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  ZqBindNearestRectangleTexture(mTextureName);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  // Binds on the unit the rectangle sampler reads, which the bind above does not choose.
  gl.EnableTexture(ZqGlPipeline::TextureTarget::Rectangle, mTextureName);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.Color4f(tint.Red(), tint.Green(), tint.Blue(), alpha);
  const float w = static_cast<float>(mWidth);
  const float h = static_cast<float>(mHeight);
  // With upward set the quad grows from y to y plus height, otherwise down to y minus height; the
  // v values switch too, so for a positive height the image's first row is at the larger y both
  // ways.
  const float edge = upward ? y + height : y - height;
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.TexCoord2f(0.0f, upward ? h : 0.0f);
  gl.Vertex2f(x, y);
  gl.TexCoord2f(w, upward ? h : 0.0f);
  gl.Vertex2f(x + width, y);
  gl.TexCoord2f(w, upward ? 0.0f : h);
  gl.Vertex2f(x + width, edge);
  gl.TexCoord2f(0.0f, upward ? 0.0f : h);
  gl.Vertex2f(x, edge);
  gl.End();
  gl.DisableTexture();
}
