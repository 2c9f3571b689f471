#include <core/dsp/image/ZqMatchTemplate.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

cv::Mat ByteImage(ZqMatrix<unsigned char>& matrix) {
  return cv::Mat(matrix.GetNumberOfRows(), matrix.GetNumberOfColumns(), CV_8UC1, matrix.Data(),
                 static_cast<size_t>(matrix.GetRowStride()));
}

}  // namespace

std::pair<ZqRectangle2<int>, double> ZqDsp::MatchTemplate(ZqMatrix<unsigned char>& image, ZqRectangle2<int> region,
                                                          ZqMatrix<unsigned char>& templateImage) {
  // The region clipped to the image; no overlap leaves an empty region at the image origin.
  const int left = std::max(region.GetMinX(), 0);
  const int top = std::max(region.GetMinY(), 0);
  const int right = std::min(region.GetMaxX(), image.GetNumberOfColumns());
  const int bottom = std::min(region.GetMaxY(), image.GetNumberOfRows());
  ZqRectangle2<int> clipped(0, 0, 0, 0);
  if (right > left && bottom > top) {
    clipped = ZqRectangle2<int>(left, top, right - left, bottom - top);
  }

  const int templateColumns = templateImage.GetNumberOfColumns();
  const int templateRows = templateImage.GetNumberOfRows();
  int matchX = 0;
  int matchY = 0;
  double score = 0.0;
  if (templateColumns > 0 && templateRows > 0 && clipped.size.width >= templateColumns &&
      clipped.size.height >= templateRows) {
    const cv::Mat whole = ByteImage(image);
    const cv::Mat view = whole(cv::Rect(clipped.origin.x, clipped.origin.y, clipped.size.width, clipped.size.height));
    cv::Mat response;
    cv::matchTemplate(view, ByteImage(templateImage), response, cv::TM_CCOEFF_NORMED);
    // The coefficient itself is the score: scaled to 0 .. 1 over the response map it would be
    // 1 for every map that is not constant, and tell nothing about the quality of the match.
    double best = 0.0;
    cv::Point location;
    cv::minMaxLoc(response, nullptr, &best, nullptr, &location);
    matchX = location.x;
    matchY = location.y;
    score = best;
  }
  return {ZqRectangle2<int>(clipped.origin.x + matchX, clipped.origin.y + matchY, templateColumns, templateRows),
          score};
}
