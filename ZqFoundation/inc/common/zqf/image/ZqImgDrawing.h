#pragma once

#include <zqf/image/ZqImgTypes.h>

#include <string>

class RawRgbImage;

// Drawing on planar images (CImg underneath). Stateless; several threads may draw into
// different images at once. Targets have 3 channels; a target without pixels or with a zero
// dimension draws nothing. Coordinates outside the image are clipped. Sizes beyond CImg's
// limits throw CImg's exceptions (std::exception).
namespace ZqImg {

void DrawLine(BasicImageView<unsigned char> view, Endpoints line, Color color);
// Filled, both corners included.
void DrawRectangle(BasicImageView<unsigned char> view, Endpoints corners, Color color, Opacity opacity);
void DrawRectangleOutline(BasicImageView<unsigned char> view, Endpoints corners, Color color, Opacity opacity);
// Filled.
void DrawCircle(BasicImageView<unsigned char> view, Position centre, Radius radius, Color color);
// The text as it stands (a "%" is a percent sign) in the built-in font, top left at the
// position, on a transparent background. Nothing unless 0 <= x <= width and 0 <= y <= height.
void DrawText(BasicImageView<unsigned char> view, Position topLeft, const std::string& text, Color color,
              FontHeight fontHeight, Opacity opacity);
// Pastes a sprite, top left at the position. A 4-channel sprite's fourth plane is its mask
// (255 fully drawn). Other channel counts throw std::runtime_error.
void DrawImage(BasicImageView<unsigned char> view, Position topLeft, BasicImageView<const unsigned char> sprite,
               Opacity opacity);

// Size in pixels of the text as DrawText would draw it.
uint32_t MeasureWidth(const std::string& text, FontHeight fontHeight);
uint32_t MeasureHeight(const std::string& text, FontHeight fontHeight);

// A copy of the view's bytes (width * height * channels of them).
DynamicImage Copy(BasicImageView<const unsigned char> view);
// The view at the target's width and height with the view's channel count. Throws
// std::runtime_error for an unknown interpolation.
DynamicImage Resize(BasicImageView<const unsigned char> view, Dimensions target, Interpolation interpolation);
// Planar from interleaved (pixel size 3 or 4, else std::runtime_error).
DynamicImage Create(const RawRgbImage& image);
// Interleaved from planar: pixel size = channel count, row stride width * channels.
RawRgbImage ToRawRgbImage(BasicImageView<const unsigned char> view);

}  // namespace ZqImg
