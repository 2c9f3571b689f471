#pragma once

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/linear/ZqMatrix.h>

class ZqKeyValueList;

// A quadrilateral in space by its four corners, in order round the quad (they need not be
// coplanar); the plotting quad of a sound map. Compiled for float and double.
template <typename T>
class ZqQuad3 {
 public:
  ZqPoint3<T> topLeft;
  ZqPoint3<T> topRight;
  ZqPoint3<T> bottomRight;
  ZqPoint3<T> bottomLeft;

  ZqQuad3() = default;
  ZqQuad3(const ZqPoint3<T>& topLeftValue, const ZqPoint3<T>& topRightValue, const ZqPoint3<T>& bottomRightValue,
          const ZqPoint3<T>& bottomLeftValue)
      : topLeft(topLeftValue), topRight(topRightValue), bottomRight(bottomRightValue), bottomLeft(bottomLeftValue) {}
  // Reads {"topLeft", "topRight", "bottomRight", "bottomLeft"}, each a point {"x", "y", "z"}.
  // Throws std::invalid_argument for a missing key, std::runtime_error for a corner that is
  // not a key-value list of numbers.
  explicit ZqQuad3(ZqKeyValueList list);

  // The key-value form.
  ZqKeyValueList AsList() const;

  // numberY rows of numberX points spread evenly over the quad: row 0 runs from topLeft to
  // topRight, the last row from bottomLeft to bottomRight. Throws std::runtime_error when
  // either count is below 2.
  ZqMatrix<ZqPoint3<T>> DivideInPoints(int numberX, int numberY) const;

  // Writes the 4^depth quads of a quadtree split (upper left, upper right, lower left, lower
  // right at every level) into out from element 0; out must have room for all of them. A
  // depth below 1 writes the quad itself.
  void Subdivide(ZqQuad3* out, int depth) const;
  // The same from out[index]; index advances by the number of quads written.
  void Subdivide(ZqQuad3* out, int depth, int& index) const;

  // The mean of the four corners' z.
  T GetMiddleHeight() const { return (topLeft.z + topRight.z + bottomRight.z + bottomLeft.z) * T(0.25); }
  // The middle of the line joining the midpoints of the left and right edges.
  ZqPoint3<T> GetMidPoint() const;

  ZqQuad3 operator+(const ZqQuad3& o) const {
    return {topLeft + o.topLeft, topRight + o.topRight, bottomRight + o.bottomRight, bottomLeft + o.bottomLeft};
  }
  ZqQuad3 operator-(const ZqQuad3& o) const {
    return {topLeft - o.topLeft, topRight - o.topRight, bottomRight - o.bottomRight, bottomLeft - o.bottomLeft};
  }
  ZqQuad3 operator*(T s) const { return {topLeft * s, topRight * s, bottomRight * s, bottomLeft * s}; }
  bool operator==(const ZqQuad3& o) const {
    return topLeft == o.topLeft && topRight == o.topRight && bottomRight == o.bottomRight && bottomLeft == o.bottomLeft;
  }
};

extern template class ZqQuad3<float>;
extern template class ZqQuad3<double>;
