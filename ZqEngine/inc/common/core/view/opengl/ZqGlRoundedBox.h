#pragma once

#include <core/view/opengl/ZqOpenGlColor.h>

// Fills a box with rounded corners and a vertical gradient on the current pipeline, in its
// current (y-up) projection; (x, y) is the lower-left corner. The radius is limited to half the
// height and half the width; a radius of 0 or less then draws nothing. The box is one strip of
// horizontal slices: ceil(r) per rounded band, at angles in steps of (pi / 2) / r from the top
// and from the middle of the lower band, so that each corner follows its quarter circle. A
// slice's colour goes from bottom (at the lower edge) to top (at the upper edge) with its height.
// The current colour is left at that of the last slice. Drawing thread only.
void ZqDrawRoundedBox(const ZqOpenGlColor& top, const ZqOpenGlColor& bottom, float x, float y, float width,
                      float height, float radius);
