/*
 * Provides the 4 by 4 matrices that stand in for OpenGL's fixed-function transforms, and the
 * mapping between object and window coordinates built on them. Matrices act on column vectors, so
 * in a product the right-hand factor applies first. Factories start from the identity and fill in
 * just the entries that differ. Project runs a point through modelview, projection and viewport,
 * while UnProject goes back through the inverse of the combined matrix; both return an empty
 * optional when no result can be computed.
 */
#include <core/view/opengl/ZqGlMatrix4.h>

#include <cmath>

ZqGlMatrix4::ZqGlMatrix4() : mElements{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

// Each pair of bounds must differ, or a division by zero results. With near 1 and far 3, eye z -1
// maps to depth -1 and eye z -3 to depth 1 after the divide by w.
ZqGlMatrix4 ZqGlMatrix4::Frustum(double left, double right, double bottom, double top, double nearPlane,
                                 double farPlane) {
  ZqGlMatrix4 m;
  m.At(0, 0) = 2.0 * nearPlane / (right - left);
  m.At(1, 1) = 2.0 * nearPlane / (top - bottom);
  m.At(0, 2) = (right + left) / (right - left);
  m.At(1, 2) = (top + bottom) / (top - bottom);
  m.At(2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
  // This row makes clip w equal to minus eye z, which produces the perspective divide; the
  // identity's 1 in the corner has to be cleared for it as well.
  m.At(3, 2) = -1.0;
  m.At(2, 3) = -2.0 * farPlane * nearPlane / (farPlane - nearPlane);
  m.At(3, 3) = 0.0;
  return m;
}

// Each pair of bounds must differ here too. With left 0 and right 800, x 0 maps to -1 and x 800 to
// 1; w stays 1, so distance does not change size.
ZqGlMatrix4 ZqGlMatrix4::Ortho(double left, double right, double bottom, double top, double nearPlane,
                               double farPlane) {
  ZqGlMatrix4 m;
  m.At(0, 0) = 2.0 / (right - left);
  m.At(1, 1) = 2.0 / (top - bottom);
  m.At(2, 2) = -2.0 / (farPlane - nearPlane);
  m.At(0, 3) = -(right + left) / (right - left);
  m.At(1, 3) = -(top + bottom) / (top - bottom);
  m.At(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
  return m;
}

ZqGlMatrix4 ZqGlMatrix4::Rotation(double angleDegrees, double x, double y, double z) {
  const float length = std::sqrt(static_cast<float>(x * x + y * y + z * z));
  ZqGlMatrix4 m;
  // An axis of zero length has no direction, so the result is the identity; the negated test also
  // catches NaN.
  if (!(length > 0.0f)) {
    return m;
  }
  const float ux = static_cast<float>(x) / length;
  const float uy = static_cast<float>(y) / length;
  const float uz = static_cast<float>(z) / length;
  // The factor is pi divided by 180. A turn of 90 degrees about z gives c near 0 and s 1, which
  // takes the x axis to the y axis.
  const float radians = static_cast<float>(angleDegrees * 0.017453292519943295);
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  const float t = 1.0f - c;
  m.At(0, 0) = ux * ux * t + c;
  m.At(0, 1) = ux * uy * t - uz * s;
  m.At(0, 2) = ux * uz * t + uy * s;
  m.At(1, 0) = uy * ux * t + uz * s;
  m.At(1, 1) = uy * uy * t + c;
  m.At(1, 2) = uy * uz * t - ux * s;
  m.At(2, 0) = uz * ux * t - uy * s;
  m.At(2, 1) = uz * uy * t + ux * s;
  m.At(2, 2) = uz * uz * t + c;
  return m;
}

ZqGlMatrix4 ZqGlMatrix4::Scaling(double x, double y, double z) {
  ZqGlMatrix4 m;
  m.At(0, 0) = x;
  m.At(1, 1) = y;
  m.At(2, 2) = z;
  return m;
}

ZqGlMatrix4 ZqGlMatrix4::Translation(double x, double y, double z) {
  ZqGlMatrix4 m;
  m.At(0, 3) = x;
  m.At(1, 3) = y;
  m.At(2, 3) = z;
  return m;
}

// Copies in storage order, column after column, which lets the caller upload the array to OpenGL
// without transposing.
std::array<float, 16> ZqGlMatrix4::ColumnMajorFloats() const {
  std::array<float, 16> floats{};
  for (int i = 0; i < 16; ++i) {
    floats[i] = static_cast<float>(mElements[i]);
  }
  return floats;
}

ZqGlMatrix4 ZqGlMatrix4::operator*(const ZqGlMatrix4& other) const {
  ZqGlMatrix4 product;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) {
        sum += At(row, k) * other.At(k, column);
      }
      product.At(row, column) = sum;
    }
  }
  return product;
}

std::optional<ZqGlMatrix4> ZqGlMatrix4::Inverted() const {
  // Gauss-Jordan elimination with partial pivoting on [this | identity].
  double a[4][8];
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      a[row][column] = At(row, column);
      a[row][column + 4] = row == column ? 1.0 : 0.0;
    }
  }
  for (int column = 0; column < 4; ++column) {
    int pivot = column;
    for (int row = column + 1; row < 4; ++row) {
      // Taking the largest remaining entry as pivot avoids dividing by tiny values and keeps
      // rounding errors down.
      if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) {
        pivot = row;
      }
    }
    // Only an exact zero counts as singular; a nearly singular matrix still yields an inverse,
    // possibly with very large entries.
    if (a[pivot][column] == 0.0) {
      return std::nullopt;
    }
    if (pivot != column) {
      for (int k = 0; k < 8; ++k) {
        std::swap(a[pivot][k], a[column][k]);
      }
    }
    // Computed before the loop, which overwrites the pivot itself.
    const double scale = 1.0 / a[column][column];
    for (int k = 0; k < 8; ++k) {
      a[column][k] *= scale;
    }
    for (int row = 0; row < 4; ++row) {
      if (row != column && a[row][column] != 0.0) {
        // Copied first because the loop turns this entry into zero while the factor is still
        // needed for later columns.
        const double factor = a[row][column];
        for (int k = 0; k < 8; ++k) {
          a[row][k] -= factor * a[column][k];
        }
      }
    }
  }
  // The left half is now the identity, so the right half holds the inverse.
  ZqGlMatrix4 inverse;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      inverse.At(row, column) = a[row][column + 4];
    }
  }
  return inverse;
}

namespace {

// The arrays in and out must not overlap, since each output is written while later rows still read
// the inputs.
void Transform(const ZqGlMatrix4& m, const double in[4], double out[4]) {
  for (int row = 0; row < 4; ++row) {
    out[row] = m.At(row, 0) * in[0] + m.At(row, 1) * in[1] + m.At(row, 2) * in[2] + m.At(row, 3) * in[3];
  }
}

}  // namespace

std::optional<ZqGlProjection::Window> ZqGlProjection::Project(double x, double y, double z,
                                                              const ZqGlMatrix4& modelview,
                                                              const ZqGlMatrix4& projection,
                                                              const ZqGlViewport& viewport) {
  const double object[4] = {x, y, z, 1.0};
  double eye[4];
  double clip[4];
  Transform(modelview, object, eye);
  Transform(projection, eye, clip);
  // A w of zero has no finite window position. A negative w, as for points behind a perspective
  // eye, is still projected.
  if (clip[3] == 0.0) {
    return std::nullopt;
  }
  const double nx = clip[0] / clip[3];
  const double ny = clip[1] / clip[3];
  const double nz = clip[2] / clip[3];
  // Maps -1 to 1 onto the viewport and onto depth 0 to 1: nx 0.5 in a viewport 800 wide at x 0
  // gives 600.
  return Window{viewport.x + (nx * 0.5 + 0.5) * viewport.width, viewport.y + (ny * 0.5 + 0.5) * viewport.height,
                nz * 0.5 + 0.5};
}

std::optional<ZqGlProjection::Window> ZqGlProjection::UnProject(double windowX, double windowY, double windowZ,
                                                                const ZqGlMatrix4& modelview,
                                                                const ZqGlMatrix4& projection,
                                                                const ZqGlViewport& viewport) {
  // The factors stand in the order Project applies them, so one inverse undoes both steps.
  const std::optional<ZqGlMatrix4> inverse = (projection * modelview).Inverted();
  if (!inverse || viewport.width == 0 || viewport.height == 0) {
    return std::nullopt;
  }
  // Reverses the viewport mapping: 600 in a width of 800 at x 0 gives 0.5. The zero-size check
  // above protects these divisions.
  const double normalised[4] = {(windowX - viewport.x) / viewport.width * 2.0 - 1.0,
                                (windowY - viewport.y) / viewport.height * 2.0 - 1.0, windowZ * 2.0 - 1.0, 1.0};
  double object[4];
  Transform(*inverse, normalised, object);
  if (object[3] == 0.0) {
    return std::nullopt;
  }
  // Dividing by w yields object coordinates; Window serves here simply as a holder for three
  // numbers.
  return Window{object[0] / object[3], object[1] / object[3], object[2] / object[3]};
}
