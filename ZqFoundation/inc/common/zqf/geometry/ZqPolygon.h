#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A polygon held as the ordered list of its vertices; built empty and extended by appending.
// A plain value: copied whole, compared vertex by vertex.
template <typename Point>
class ZqPolygon {
 public:
  ZqPolygon() = default;
  explicit ZqPolygon(std::vector<Point> vertices) : mVertices(std::move(vertices)) {}

  void AddVertex(const Point& vertex) { mVertices.push_back(vertex); }
  const std::vector<Point>& GetVertices() const { return mVertices; }
  std::size_t GetNumberOfVertices() const { return mVertices.size(); }
  bool IsEmpty() const { return mVertices.empty(); }

  bool operator==(const ZqPolygon&) const = default;

 private:
  std::vector<Point> mVertices;
};
