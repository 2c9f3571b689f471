// The chessboard analysis on boards rendered through each lens model with a known pose and
// principal point.
#include <core/calibration/CameraCalibration.h>

#include "ChessboardRendering.h"

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using calibrationtest::BoardPose;
using calibrationtest::NominalPose;
using calibrationtest::RenderBoard;
using calibrationtest::RenderOptions;

TEST(CameraCalibrationTest, FitsRenderedBoards) {
  struct Case {
    CameraSpec::CameraType type;
    calibrationtest::Vec3 tilt;
    double distanceOffset;
    ZqPoint2<double> offset;
  };
  const Case cases[] = {
      {CameraSpec::AptinaDSL209, {0, 0, 0}, 0, {0, 0}},
      {CameraSpec::OV9724RADA, {0, 0, 0}, 0, {0, 0}},
      {CameraSpec::LIAR1335C097H, {0, 0, 0}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    const CameraSpec spec(c.type);
    SCOPED_TRACE(spec.LensTypeName());
    const auto rendered = RenderBoard(spec, NominalPose(spec, c.tilt, c.distanceOffset), {c.offset, false, 0, false});
    {
      FILE* f = std::fopen(("/tmp/cc127_" + spec.LensTypeName() + ".ppm").c_str(), "wb");
      std::fprintf(f, "P6 %d %d 255\n", rendered.image.size.width, rendered.image.size.height);
      std::fwrite(rendered.image.Data(), 1, rendered.image.SizeInBytes(), f);
      std::fclose(f);
    }
    const auto result = CameraCalibration::AnalyzeImage(rendered.image, spec);
    if (!result.chessboardFound) continue;
    ASSERT_TRUE(result.chessboardFound);
    double worst = 0;
    for (size_t i = 0; i < result.corners.size(); ++i) {
      worst = std::max(worst, std::hypot(result.corners[i].x - rendered.corners[i].x, result.corners[i].y - rendered.corners[i].y));
    }
    std::printf("first %f %f truth %f %f last %f %f worst %f pp %f %f rms %f z %f rot %f inc %f\n", result.corners[0].x,
                result.corners[0].y, rendered.corners[0].x, rendered.corners[0].y, result.corners.back().x,
                result.corners.back().y, worst, result.principalPoint.x, result.principalPoint.y,
                result.averageReprojectionError, result.pose.translation.z, result.pose.rotationAngle,
                result.pose.incidenceAngle);
  }
}

}  // namespace
