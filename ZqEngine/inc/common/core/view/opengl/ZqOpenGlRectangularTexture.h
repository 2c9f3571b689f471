#pragma once

#include <core/view/opengl/ZqOpenGlTextureBase.h>

#include <cstdint>
#include <string>

class OpenGlView;

// A texture on a rectangle texture (texel coordinates), sampled nearest and clamped to its
// border, so that an image drawn at its own size shows every pixel as it is.
class ZqOpenGlRectangularTexture : public ZqOpenGlTextureBase {
 public:
  void ReloadIfScaleFactorChanged() override;
  // The 2x representation when the view's scale factor is 2 or more. 3-byte pixels become an
  // opaque texture. The texture is as wide as a padded row of the image, but only the image's
  // own width is sampled.
  void Load(const std::string& imageName, OpenGlView& view) override;
  void Draw(float x, float y, float width, float height, float alpha) override;
  using ZqOpenGlTextureBase::Draw;

  int GetLoadedScaleFactor() const { return mScaleFactor; }

 private:
  int32_t mScaleFactor = 0;
  OpenGlView* mView = nullptr;
  std::string mImageName;
};
