#pragma once

#include <core/projection/ImageProjectionConverter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CameraLens;

// The converter that copies, for each destination pixel, the one source pixel nearest to its
// mapped position (halves rounded away from zero; positions outside the picture take its edge
// pixels). Its table holds the chosen pixel's byte offset in the source.
class NearestNeighbourProjectionConverter : public ImageProjectionConverter {
 public:
  // `lens` may be empty: the destination is then a panned and zoomed copy of the source.
  explicit NearestNeighbourProjectionConverter(std::shared_ptr<const CameraLens> lens);
  ~NearestNeighbourProjectionConverter() override;

  // The smallest rectangle of source pixels that the table of the last reprojection reads (none
  // before the first): another source of that geometry whose pixels differ only outside it gives
  // the same destination.
  struct SourceRegion {
    int32_t column = 0;
    int32_t row = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  std::optional<SourceRegion> GetSourceRegion() const;

  // Whether the last reprojection's table has every destination row read one source row, the
  // same columns in each, with three bytes per pixel on both sides (a lens without distortion,
  // looked through straight): ReprojectRow can then fill destinations of that geometry row by row.
  bool ReadsWholeRows() const { return !mColumnRuns.empty(); }
  // For such a table: the source row that destination row `row` reads.
  int32_t SourceRowOf(int32_t row) const;
  // For such a table: whether destination row `row` reads the same pixels as the row above it
  // (a view enlarging the picture), so that it is a copy of that row.
  bool RepeatsRowAbove(int32_t row) const;
  // For such a table: fills destination row `row` from `rows`, which hold the source's rows from
  // `firstRow` on, `rowBytes` apart, each from source column `firstColumn` on, as far as the table
  // reads them (GetSourceRegion); `end` is the first byte past them. The row is the one
  // ReprojectToRectilinearImage writes from the whole source. Throws std::invalid_argument for a
  // destination of another geometry or a row the table does not hold.
  void ReprojectRow(int32_t row, const uint8_t* rows, const uint8_t* end, int32_t firstRow, int32_t firstColumn,
                    int32_t rowBytes, RawRgbImage& destination) const;

 protected:
  void Update() override;
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                std::shared_ptr<RawRgbImage> destination) override;

 private:
  // Destination pixels the table was last sized for.
  int32_t mCount = 0;
  std::vector<int32_t> mOffsets;
  // Whether mOffsets[r * W + c] is mRowOffsets[r] + mColumnOffsets[c] for every pixel.
  bool mSeparable = false;
  std::vector<int32_t> mRowOffsets;
  std::vector<int32_t> mColumnOffsets;
  // With three bytes per pixel on both sides, the columns of a separable view as runs that read
  // neighbouring source pixels: `count` columns from `column` on, from `offset` in the row.
  struct ColumnRun {
    int32_t column;
    int32_t count;
    int32_t offset;
  };
  std::vector<ColumnRun> mColumnRuns;
  // Copies one destination row of runs from `in` (the source pixel of the row's first column).
  void CopyRuns(const uint8_t* in, const uint8_t* inEnd, uint8_t* out, int32_t width) const;
  std::optional<SourceRegion> mSourceRegion;
};
