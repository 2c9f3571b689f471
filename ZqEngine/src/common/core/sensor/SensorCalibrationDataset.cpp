/*
 * Saves a sensor calibration dataset to a folder as JSON files and JPEG plots, and packs its
 * calibration entries into a SensorCalibrationData. A save checks the dataset, writes everything
 * into a temporary folder beside the target, and then renames that folder into place. An earlier
 * save is moved aside just before that last rename and deleted after it, so a failure while the
 * files are being written leaves it where it was.
 */
#include <core/sensor/SensorCalibrationDataset.h>

#include <core/sensor/ZqCalibration.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <stdlib.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

constexpr double kSphereCheckScale = 1000.0;
constexpr float kJpegQuality = 0.7f;

// Joins the three parts of the key with commas, the sensor type as its number: part 2, instance 0
// and type 3 give "2,0,3". The sample files use this text as the name of each sensor's list.
std::string KeyText(const ZqSensorStream& key) {
  return std::to_string(key.partId) + "," + std::to_string(key.instanceId) + "," +
         std::to_string(static_cast<int32_t>(key.sensorType));
}

void WriteJson(const ZqKeyValueList& list, const std::filesystem::path& path) {
  ZqJsonWriter::WriteKeyValueList(list, ZqFileIoStream::Open(path, ZqStream::ReadWriteTruncate), ZqJsonWriter::Pretty,
                                  ZqJsonWriter::None);
}

void WriteSamplesFile(const SensorCalibrationDataset::Samples& samples, const std::filesystem::path& path) {
  ZqKeyValueList file;
  for (const auto& [key, points] : samples) {
    ZqValueList list;
    for (const auto& point : points) list.Add(ZqPoint3Serializer<double>::AsValue(point));
    file.Add({KeyText(key), list});
  }
  WriteJson(file, path);
}

ZqKeyValueList TimestampedSampleToList(const ZqTimestamp& time, const ZqPoint3<double>& point) {
  return ZqKeyValueList{{"Timestamp", ZqValue(time)}, {"x", point.x}, {"y", point.y}, {"z", point.z}};
}

void WriteJpegFile(const RawRgbImage& image, const std::filesystem::path& path) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(std::make_shared<RawRgbImage>(image), kJpegQuality);
  const auto stream = ZqFileIoStream::Open(path, ZqStream::WriteTruncate);
  stream->Write(jpeg->Data(), static_cast<int64_t>(jpeg->Size()));
}

// A hidden name beside the path, for mkdtemp.
std::string Beside(const std::filesystem::path& path, const char* suffix) {
  // For /data/cal and ".old-XXXXXX" this gives /data/.cal.old-XXXXXX. Sharing the parent keeps the
  // folder on the same file system, and rename cannot cross from one to another.
  std::string name(".");
  name += path.filename().string();
  name += suffix;
  return (path.parent_path() / name).string();
}

// Everything the save reads, checked before anything is written.
void CheckDataset(const SensorCalibrationDataset& dataset) {
  for (const auto& [key, fit] : dataset.magnetometerFits) {
    ZqPoint3Serializer<double>::FromValue(fit.Get("Offset"));
    fit.Get("EllipsoidMethod").GetString();
    ZqPoint3Serializer<double>::FromValue(fit.Get("Gain"));
    // WriteAll looks up both sample maps with at() for each fit, so a missing key would otherwise
    // surface halfway through the files.
    if (dataset.rotatingSamples.count(key) == 0 || dataset.rotatingCorrectedSamples.count(key) == 0) {
      throw std::out_of_range("map::at:  key not found");
    }
  }
}

void WriteAll(const SensorCalibrationDataset& dataset, const std::filesystem::path& folder) {
  WriteJson(SensorCalibrationTransform::ToSensorCalibrationData(dataset).GetList(), folder / "calibration.json");
  WriteSamplesFile(dataset.layingUpSamples, folder / "dataUp.json");
  WriteSamplesFile(dataset.layingDownSamples, folder / "dataDown.json");
  WriteSamplesFile(dataset.rotatingSamples, folder / "dataRotating.json");
  ZqKeyValueList all;
  for (const auto& [key, samples] : dataset.rotatingAllSamples) {
    ZqValueList list;
    // A point equal to the one directly before it is left out, whatever its time: A, A, B, A at
    // times 1, 2, 3, 4 is written as times 1, 3, 4. The pointer moves on for skipped points too.
    const ZqPoint3<double>* previous = nullptr;
    for (const auto& [time, point] : samples) {
      if (previous == nullptr || previous->x != point.x || previous->y != point.y || previous->z != point.z) {
        list.Add(TimestampedSampleToList(time, point));
      }
      previous = &point;
    }
    all.Add({KeyText(key), list});
  }
  WriteJson(all, folder / "dataRotatingAllSamples.json");
  for (const auto& [key, fit] : dataset.magnetometerFits) {
    const ZqPoint3<double> offset = ZqPoint3Serializer<double>::FromValue(fit.Get("Offset"));
    const auto method = ZqCalibration::EllipsoidMethodFromString(fit.Get("EllipsoidMethod").GetString());
    const auto& raw = dataset.rotatingSamples.at(key);
    const auto& corrected = dataset.rotatingCorrectedSamples.at(key);
    const std::string instance = std::to_string(key.instanceId);
    WriteJpegFile(ZqCalibration::CreateXYZPlot(raw, corrected, offset, method),
                  folder / ("xyz-plot-" + instance + ".jpg"));
    WriteJpegFile(ZqCalibration::MakeDistributionPlot(ZqCalibration::CheckSphere(fit, corrected, kSphereCheckScale)),
                  folder / ("diff-from-sphere-" + instance + ".jpg"));
  }
}

}  // namespace

void SensorCalibrationDataset::ResetRotatingAllAxesData() {
  rotatingBlocks.clear();
  rotatingSamples.clear();
  rotatingAllBlocks.clear();
  rotatingAllSamples.clear();
}

// Clears both positions, blocks and samples alike. SensorCalibrator appends samples, so leftovers
// would mix into the next estimate, and an empty block list is what makes it check the array's
// direction again.
void SensorCalibrationDataset::ResetLayingUpDownData() {
  layingUpBlocks.clear();
  layingUpSamples.clear();
  layingDownBlocks.clear();
  layingDownSamples.clear();
}

namespace SensorCalibrationTransform {

// Each calibration becomes one record with its key parts as plain integers and its entry under
// "data". Both calibration.json and the write to the array go through here, so a change of layout
// reaches both.
SensorCalibrationData ToSensorCalibrationData(const SensorCalibrationDataset& dataset) {
  ZqValueList sensors;
  for (const auto& [key, entry] : dataset.calibrations) {
    sensors.Add(ZqKeyValueList{{"partId", static_cast<int>(key.partId)},
                               {"instanceId", static_cast<int>(key.instanceId)},
                               {"sensorType", static_cast<int>(key.sensorType)},
                               {"data", entry}});
  }
  return SensorCalibrationData(
      ZqKeyValueList{{"Version", ZqValue(ZqVersion(1, 1, 0, "").ToString(ZqVersion::Full))}, {"Sensors", sensors}});
}

}  // namespace SensorCalibrationTransform

namespace SensorCalibrationStorage {

void SaveCalibrationToDirectory(const SensorCalibrationDataset& dataset, const std::filesystem::path& directory) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is refused below. The rename would
  // move the link itself, not the folder it points to.
  const auto status = std::filesystem::symlink_status(directory, error);
  const bool exists = std::filesystem::exists(status);
  if (exists && !std::filesystem::is_directory(status)) {
    throw std::runtime_error("Cannot save the sensor calibration into " + directory.string() + ": not a folder");
  }
  CheckDataset(dataset);
  std::filesystem::path target = std::filesystem::absolute(directory).lexically_normal();
  // With a trailing slash the file name is empty and parent_path() is the folder itself, so the
  // working folder would be made inside the target. /data/cal/ becomes /data/cal.
  if (target.filename().empty()) target = target.parent_path();  // "folder/"
  const std::filesystem::path parent = target.parent_path();
  std::filesystem::create_directories(parent);
  // A new folder beside the target, only the user may enter, that takes the target's place.
  std::string pattern = Beside(target, ".saving-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "Cannot make a folder beside " + target.string());
  }
  const std::filesystem::path working(pattern);
  // Stays empty until the aside folder exists, which tells the cleanup whether there is anything
  // to put back or delete.
  std::filesystem::path old;
  try {
    WriteAll(dataset, working);
    if (exists) {
      // The earlier save moves aside, the new one takes its place, then the earlier one goes.
      std::string aside = Beside(target, ".old-XXXXXX");
      if (::mkdtemp(aside.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Cannot make a folder beside " + target.string());
      }
      // Set before the rename, so the catch block also removes the aside folder when the rename
      // fails.
      old = aside;
      std::filesystem::rename(target, old / "previous");
    }
    std::filesystem::rename(working, target);
  } catch (...) {
    // The error_code overloads keep a failed cleanup from replacing the exception that is rethrown
    // below.
    std::filesystem::remove_all(working, error);
    if (!old.empty()) {
      // A missing target means the earlier save had already been moved, so it goes back before the
      // folder that held it is removed.
      if (!std::filesystem::exists(target, error)) std::filesystem::rename(old / "previous", target, error);
      std::filesystem::remove_all(old, error);
    }
    throw;
  }
  // The new save is in place by now, so a failed deletion is ignored and may leave the hidden
  // folder behind.
  if (!old.empty()) std::filesystem::remove_all(old, error);
}

}  // namespace SensorCalibrationStorage
