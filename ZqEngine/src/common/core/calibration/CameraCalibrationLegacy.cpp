/*
 * Provides a scratch folder owned by the current user for calibration files and turns calibration
 * results into key-value lists. The folder is the configured one, else one below XDG_RUNTIME_DIR,
 * else a temporary one, and GetScratchFolder checks it each time before handing it out. File paths
 * are built through GetSaveFolderPath, so they pass the same check. The chosen folders are shared
 * by the process under one mutex; the serialising functions do not touch them.
 */
#include <core/calibration/CameraCalibrationLegacy.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

// Guards both folder variables below; hold it for each access to them.
std::mutex gScratchMutex;
std::optional<std::filesystem::path> gConfiguredScratch;
// Remembers the folder made by mkdtemp. Without it each call would make a new one, and files
// stored earlier would not be found again.
std::optional<std::filesystem::path> gTemporaryScratch;

std::string TiltText(TiltDirection direction) {
  switch (direction) {
    case TiltDirection::None:
      return "None";
    case TiltDirection::Left:
      return "Left tilt";
    case TiltDirection::Right:
      return "Right tilt";
    case TiltDirection::Up:
      return "Up tilt";
    case TiltDirection::Down:
      return "Down tilt";
  }
  // Reached only by a value that is none of the listed enumerators.
  return "";
}

// Refuses a link, a non-folder and a folder of another user; makes a missing one with 0700.
void EnsurePrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat describes a link itself instead of its target, which the link test below depends on.
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      throw std::runtime_error("Cannot use the calibration folder " + folder.string() + ": " + std::strerror(errno));
    }
    if (folder.has_parent_path()) {
      std::filesystem::create_directories(folder.parent_path());
    }
    // EEXIST is accepted because another process may have made the folder since the first lstat;
    // the checks below then judge what is there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("Cannot create the calibration folder " + folder.string() + ": " + std::strerror(errno));
    }
    // The first call failed and left nothing usable in info, so it has to be read again.
    if (::lstat(folder.c_str(), &info) != 0) {
      throw std::runtime_error("Cannot use the calibration folder " + folder.string() + ": " + std::strerror(errno));
    }
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error("The calibration folder " + folder.string() + " is a link or no folder");
  }
  if (info.st_uid != ::geteuid()) {
    throw std::runtime_error("The calibration folder " + folder.string() + " belongs to another user");
  }
}

// Call it with gScratchMutex held, as it reads and sets gTemporaryScratch.
std::filesystem::path DefaultScratchFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value, or one that names no existing folder, falls through to the
  // temporary folder.
  if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime)) {
    return std::filesystem::path(runtime) / "camera-calibration";
  }
  if (!gTemporaryScratch) {
    std::string pattern = (std::filesystem::temp_directory_path() / "camera-calibration-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable string, and
    // afterwards pattern holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("Cannot create the calibration folder: ") + std::strerror(errno));
    }
    gTemporaryScratch = pattern;
  }
  return *gTemporaryScratch;
}

ZqKeyValueList PointList(const ZqPoint2<double>& point) { return point.AsList(); }

}  // namespace

std::filesystem::path CameraCalibrationLegacy::GetScratchFolder() {
  std::filesystem::path folder;
  {
    std::lock_guard lock(gScratchMutex);
    folder = gConfiguredScratch ? *gConfiguredScratch : DefaultScratchFolder();
  }
  // Works on the local copy after the lock is released, so slow file access does not hold up other
  // threads.
  EnsurePrivateFolder(folder);
  return folder;
}

void CameraCalibrationLegacy::SetScratchFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(gScratchMutex);
  // An empty path returns to the default choice. A new folder is not examined here but at the next
  // GetScratchFolder.
  if (folder.empty()) {
    gConfiguredScratch.reset();
  } else {
    gConfiguredScratch = folder;
  }
}

std::filesystem::path CameraCalibrationLegacy::GetSaveFolderPath(const std::string& name) {
  // Keeps the result directly inside the scratch folder: "a/b" and ".." are refused, while "a..b"
  // is a plain name and passes.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw std::invalid_argument("Not a plain file name: " + name);
  }
  return GetScratchFolder() / name;
}

RawRgbImage CameraCalibrationLegacy::LoadInputImage() {
  const std::filesystem::path path = GetSaveFolderPath("input_image.jpg");
  if (!ZqFileSystemUtils::FileExists(path.string())) {
    throw std::runtime_error("Failed to load input image");
  }
  const std::shared_ptr<ZqIoStream> stream = ZqFileIoStream::Open(path, ZqStream::Read);
  const std::shared_ptr<const ZqDataBlock> data = ZqIoUtils::GetStreamContentAsDatablock(stream, 0, -1);
  return *JpegCodec::DecodeJpegToRaw(data);
}

// Turns a pose into nested lists, one per check, each holding the measured values beside its
// verdict. The verdicts are copied from the pose, not worked out again.
ZqKeyValueList CameraCalibrationLegacy::Serialize(const CameraCalibration::ChessboardPositionAndPoseResult& pose) {
  ZqKeyValueList euler;
  euler.Add({"Comment", "Angles are expressed in camera coordinates"});
  euler.Add({"Unit", "Degrees"});
  // The angles are stored as x for yaw, y for pitch and z for roll; SerializeAnalysisResult uses
  // the same assignment.
  euler.Add({"Yaw", pose.eulerAngles.x});
  euler.Add({"Pitch", pose.eulerAngles.y});
  euler.Add({"Roll", pose.eulerAngles.z});
  ZqKeyValueList translation;
  translation.Add({"Comment", "Translation values are expressed in camera coordinates"});
  translation.Add({"Unit", "Meter"});
  translation.Add({"x", pose.translation.x});
  translation.Add({"y", pose.translation.y});
  translation.Add({"z", pose.translation.z});
  translation.Add({"ExpectedDistance", pose.expectedDistance});
  translation.Add({"DistanceThreshold", pose.maxDistanceOffset});
  translation.Add({"ChessboardDistanceOK", pose.distanceOk});
  ZqKeyValueList incidence;
  incidence.Add({"Unit", "Degrees"});
  incidence.Add({"IncidenceAngleInDegrees", pose.incidenceAngle});
  incidence.Add({"IncidenceAngleThresholdInDegrees", pose.incidenceThreshold});
  incidence.Add({"IncidenceAngleOK", pose.incidenceOk});
  incidence.Add({"IncidenceDirection", TiltText(pose.incidenceDirection)});
  ZqKeyValueList centering;
  centering.Add({"Centered", pose.centred});
  centering.Add({"CenteringThreshold", 0.05});
  centering.Add({"Unit", "Meter"});
  ZqKeyValueList rotation;
  rotation.Add({"Comment",
                "Rotation of the chessboard relative camera. Negative values represent a counter-clockwise rotation of "
                "the chessboard."});
  rotation.Add({"Unit", "Degrees"});
  rotation.Add({"RotationAngleThresholdInDegrees", pose.rotationThreshold});
  rotation.Add({"RotationAngleInDegrees", pose.rotationAngle});
  rotation.Add({"RotationAngleOK", pose.rotationOk});
  ZqKeyValueList list;
  list.Add({"Euler", euler});
  list.Add({"Translation", translation});
  list.Add({"Incidence", incidence});
  list.Add({"Centering", centering});
  list.Add({"Rotation", rotation});
  return list;
}

ZqKeyValueList CameraCalibrationLegacy::SerializeAnalysisResult(const CameraCalibration::AnalysisResult& analysis,
                                                                const CameraSpec& datasheet) {
  ZqKeyValueList list;
  // The moment of serialising, not of taking or analysing the picture.
  list.Add({"CalibrationTime", ZqTimestamp::Now()});
  // Taken from the datasheet; AnalyzeImage accepts only pictures of exactly this size.
  list.Add({"ImageSize", datasheet.SensorSize().AsList()});
  list.Add({"BoardSize", datasheet.ChessboardSize().AsList()});
  list.Add({"CameraLensType", datasheet.LensTypeName()});
  list.Add({"PrincipalPoint", PointList(analysis.principalPoint)});
  list.Add({"NormalizedPrincipalPointOffset", PointList(analysis.normalizedPrincipalPointOffset)});
  list.Add({"AverageReprojectionError", analysis.averageReprojectionError});
  // The fitted rotation vector as it is, in radians and with the board's quarter turn. The Euler
  // angles below are in degrees with that turn removed, so the two do not describe the same
  // rotation.
  list.Add({"Rodrigues", ZqPoint3Serializer<double>::AsValueList(analysis.pose.rotationVector)});
  ZqKeyValueList square;
  square.Add({"Unit", "Meter"});
  square.Add({"Value", datasheet.ChessboardSquareSize()});
  list.Add({"SquareSize", square});
  ZqKeyValueList euler;
  euler.Add({"Comment", "Angles are expressed in camera coordinates"});
  euler.Add({"Unit", "degrees"});
  euler.Add({"Yaw", analysis.pose.eulerAngles.x});
  euler.Add({"Pitch", analysis.pose.eulerAngles.y});
  euler.Add({"Roll", analysis.pose.eulerAngles.z});
  list.Add({"Euler", euler});
  ZqKeyValueList translation;
  translation.Add({"Comment", "Translation values are expressed in camera coordinates"});
  translation.Add({"Unit", "meter"});
  translation.Add({"x", analysis.pose.translation.x});
  translation.Add({"y", analysis.pose.translation.y});
  translation.Add({"z", analysis.pose.translation.z});
  list.Add({"Translation", translation});
  ZqValueList corners;
  // Keeps the order of the analysis, whose first corner lies at the larger x.
  for (const ZqPoint2<float>& corner : analysis.corners) {
    corners.Add(corner.AsList());
  }
  list.Add({"ChessboardCorners", corners});
  return list;
}
