#pragma once

#include <array>
#include <optional>

// A 4x4 matrix of doubles in OpenGL's column-major order (element (row, column) at index
// 4 * column + row), as the fixed-function matrix stacks held it and as glGetDoublev returned
// it. The operations compose like their GL namesakes: each multiplies the matrix from the right.
class ZqGlMatrix4 {
 public:
  using Elements = std::array<double, 16>;

  // The identity.
  ZqGlMatrix4();
  explicit ZqGlMatrix4(const Elements& columnMajor) : mElements(columnMajor) {}

  static ZqGlMatrix4 Identity() { return ZqGlMatrix4(); }
  // glFrustum's matrix.
  static ZqGlMatrix4 Frustum(double left, double right, double bottom, double top, double nearPlane, double farPlane);
  // glOrtho's matrix.
  static ZqGlMatrix4 Ortho(double left, double right, double bottom, double top, double nearPlane, double farPlane);
  // glRotate's matrix: angleDegrees counter-clockwise about the axis (normalised here), in
  // single precision as the GL computed it.
  static ZqGlMatrix4 Rotation(double angleDegrees, double x, double y, double z);
  static ZqGlMatrix4 Scaling(double x, double y, double z);
  static ZqGlMatrix4 Translation(double x, double y, double z);

  double At(int row, int column) const { return mElements[4 * column + row]; }
  double& At(int row, int column) { return mElements[4 * column + row]; }
  const Elements& ColumnMajor() const { return mElements; }
  // The elements rounded to single precision, for a shader's uniform.
  std::array<float, 16> ColumnMajorFloats() const;

  ZqGlMatrix4 operator*(const ZqGlMatrix4& other) const;
  // The inverse, or nothing for a singular matrix (as gluUnProject's test).
  std::optional<ZqGlMatrix4> Inverted() const;

  bool operator==(const ZqGlMatrix4& other) const = default;

 private:
  Elements mElements;
};

// The viewport as glGetIntegerv(GL_VIEWPORT) gives it.
struct ZqGlViewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const ZqGlViewport&) const = default;
};

// gluProject and gluUnProject on the matrices above.
struct ZqGlProjection {
  struct Window {
    double x;
    double y;
    double z;
  };
  // Object to window coordinates; nothing when the clip w is 0.
  static std::optional<Window> Project(double x, double y, double z, const ZqGlMatrix4& modelview,
                                       const ZqGlMatrix4& projection, const ZqGlViewport& viewport);
  // Window to object coordinates; nothing when projection x modelview is singular or the
  // resulting w is 0.
  static std::optional<Window> UnProject(double windowX, double windowY, double windowZ, const ZqGlMatrix4& modelview,
                                         const ZqGlMatrix4& projection, const ZqGlViewport& viewport);
};
