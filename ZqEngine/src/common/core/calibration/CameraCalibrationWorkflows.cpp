/*
 * Runs the chessboard analysis in two ways. ValidateFrame checks one JPEG and fills a key-value
 * list that describes how the board sits, returning 0 for a good pose and -1 otherwise.
 * PerformCompleteAnalysis takes the lens type from a settings file, holds the scratch folder's
 * lock while it works on the input image, and writes output.json and chessboard.jpg. Both keep the
 * same order of search, orient, refine and principal point fit, because each step works on the
 * corners left by the one before.
 */
#include <core/calibration/CameraCalibration.h>
#include <core/calibration/CameraCalibrationLegacy.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

// An exclusive lock on the scratch folder for this thread's analysis, against analyses of other
// threads and processes.
class ScratchFolderLock {
 public:
  // Creates the lock file if needed and blocks until the lock is free. Each instance opens the
  // file itself, so two threads of one process hold separate open file descriptions and flock
  // keeps them apart just as it does two processes.
  ScratchFolderLock() {
    const std::filesystem::path path = CameraCalibrationLegacy::GetSaveFolderPath(".lock");
    mDescriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (mDescriptor < 0) {
      throw std::runtime_error("Cannot lock the calibration folder: " + std::string(std::strerror(errno)));
    }
    while (::flock(mDescriptor, LOCK_EX) != 0) {
      // A signal can interrupt the wait with EINTR, which calls for another try and is not a
      // failure.
      if (errno != EINTR) {
        // close may overwrite errno, so the cause is saved first. The destructor does not run for
        // a constructor that throws, hence the explicit close.
        const int error = errno;
        ::close(mDescriptor);
        throw std::runtime_error("Cannot lock the calibration folder: " + std::string(std::strerror(error)));
      }
    }
  }
  // Closing the descriptor gives up the flock; the lock file itself stays in the folder.
  ~ScratchFolderLock() { ::close(mDescriptor); }
  // A copy would close the same descriptor a second time and could end the lock early.
  ScratchFolderLock(const ScratchFolderLock&) = delete;
  ScratchFolderLock& operator=(const ScratchFolderLock&) = delete;

 private:
  int mDescriptor = -1;
};

RawRgbImage ReadJpegAsBgr(const std::filesystem::path& file) {
  const std::shared_ptr<ZqIoStream> stream = ZqFileIoStream::Open(file, ZqStream::Read);
  const std::shared_ptr<const ZqDataBlock> data = ZqIoUtils::GetStreamContentAsDatablock(stream, 0, -1);
  return ZqOpenCVUtils::RgbToBgr(*JpegCodec::DecodeJpegToRaw(data));
}

ZqValueList CornerList(const std::vector<ZqPoint2<float>>& corners) {
  ZqValueList list;
  for (const ZqPoint2<float>& corner : corners) {
    list.Add(corner.AsList());
  }
  return list;
}

}  // namespace

int CameraCalibration::ValidateFrame(const std::filesystem::path& file, ZqKeyValueList& values) {
  const std::string extension = file.extension().string();
  // The comparison is case-sensitive, and a refused file leaves values untouched.
  if (extension != ".jpg" && extension != ".jpeg") {
    return -1;
  }
  const RawRgbImage image = ReadJpegAsBgr(file);
  // Stored before the search, so the frame size is there even when no board is found;
  // CenterOffsetEstimationRendrer places nothing without this key.
  values.AddOrOverwrite({"ImageSize", ZqSize2<int>(image.size.width, image.size.height).AsList()});
  const CameraSpec datasheet(CameraSpec::CameraTypeFromString(values.Get("CameraLensType").GetString()));
  ChessboardResult board = SearchChessboardCorners(image, datasheet);
  if (board.found) {
    OrientChessboardCorners(board.corners);
    RefineChessboardCorners(image, datasheet, board.corners);
  }
  values.AddOrOverwrite({"ChessboardFound", board.found});
  // Count and corners are reported for a failed search too, so that a partial find can be shown.
  values.AddOrOverwrite({"CornersFound", int(board.corners.size())});
  values.AddOrOverwrite({"Corners", CornerList(board.corners)});
  if (!board.found) {
    return -1;
  }
  const PrincipalPointResult fit = FindPrincipalPoint(datasheet, board.corners);
  const ChessboardPositionAndPoseResult pose = EvaluateChessboardPose(datasheet, fit);
  values = ZqKeyValueList::Extend(values, CameraCalibrationLegacy::Serialize(pose), false, false);
  return pose.allOk ? 0 : -1;
}

CameraCalibration::CompleteAnalysisResult CameraCalibration::PerformCompleteAnalysis(
    const std::filesystem::path& settingsFile) {
  CompleteAnalysisResult result;
  ZqKeyValueList settings;
  try {
    settings = ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None)
                   .Load(ZqFileIoStream::Open(settingsFile, ZqStream::Read));
  } catch (const std::exception&) {
    return result;
  }
  const CameraSpec datasheet(CameraSpec::CameraTypeFromString(settings.Get("CameraLensType").GetString()));

  // Held until return, so the image read and the two files written belong to one run.
  const ScratchFolderLock lock;
  RawRgbImage image = ZqOpenCVUtils::RgbToBgr(CameraCalibrationLegacy::LoadInputImage());
  const ZqSize2<int> sensor = datasheet.SensorSize();
  // An unknown lens type has a 0 x 0 sensor in the camera table, so an image that has pixels stops
  // here.
  if (image.size.width != sensor.width || image.size.height != sensor.height) {
    return result;
  }
  ChessboardResult board = SearchChessboardCorners(image, datasheet);
  if (!board.found) {
    return result;
  }
  OrientChessboardCorners(board.corners);
  RefineChessboardCorners(image, datasheet, board.corners);
  const ZqSize2<int> pattern = datasheet.ChessboardSize();
  // This draws into the image, so it has to follow the search and the refinement, which read the
  // same pixels.
  DrawDetectedCorners(image, board.corners, pattern, true);
  const PrincipalPointResult fit = FindPrincipalPoint(datasheet, board.corners);

  // The four corners around the board's middle.
  const int k = (pattern.height / 2) * pattern.width;
  // Corners are numbered row by row. For an 8 x 10 pattern k is 40 and h is 4, which gives 35, 36,
  // 43 and 44: columns 3 and 4 of rows 4 and 5.
  const int h = pattern.width / 2;
  ZqPoint2<float> centre{0, 0};
  for (const int index : {k - h - 1, k - h, k + h - 1, k + h}) {
    centre += board.corners.at(size_t(index));
  }
  centre /= 4.0f;
  result.values.Add({"PrincipalPoint", fit.principalPoint.AsList()});
  result.values.Add({"ChessboardCenter", ZqPoint2<double>(centre).AsList()});

  AnalysisResult analysis;
  analysis.principalPoint = fit.principalPoint;
  // Both axes are divided by half the width, so the offset keeps its direction. On a 1600 x 1200
  // sensor a point at (839.5, 579.5) is (40, -20) from the centre, d is (0.05, -0.025), and the
  // stored offset is (-0.05, -0.025).
  const ZqPoint2<double> d = (fit.principalPoint - datasheet.SensorCenter()) / (0.5 * sensor.width);
  analysis.normalizedPrincipalPointOffset = {-d.x, d.y};
  analysis.averageReprojectionError = fit.rmsError;
  analysis.corners = board.corners;
  try {
    ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None)
        .Store(
            CameraCalibrationLegacy::SerializeAnalysisResult(analysis, datasheet),
            ZqFileIoStream::Open(CameraCalibrationLegacy::GetSaveFolderPath("output.json"), ZqStream::WriteTruncate));
  } catch (const std::exception& error) {
    // The principal point and board centre added above stay in the result beside the error.
    result.values.Add({"Error", std::string("Failed to write output.json: ") + error.what()});
    return result;
  }
  bool written = false;
  std::string reason;
  try {
    // The analysis draws on OpenCV's BGR order; the file is an ordinary RGB JPEG.
    const auto jpeg =
        JpegCodec::EncodeRawToJpeg(std::make_shared<const RawRgbImage>(ZqOpenCVUtils::BgrToRgb(image)), 0.95f);
    ZqFileIoStream::Open(CameraCalibrationLegacy::GetSaveFolderPath("chessboard.jpg"), ZqStream::WriteTruncate)
        ->Write(jpeg->Data(), static_cast<int64_t>(jpeg->Size()));
    written = true;
  } catch (const std::exception& error) {
    reason = error.what();
  }
  if (!written) {
    result.values.Add({"Error", "Failed to write chessboard.jpg: " + reason});
    return result;
  }
  // Reached only when both files have been written.
  result.success = true;
  return result;
}
