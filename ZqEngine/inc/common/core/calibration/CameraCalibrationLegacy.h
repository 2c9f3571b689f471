#pragma once

#include <core/calibration/CameraCalibration.h>

#include <zqf/value/ZqKeyValueList.h>

#include <filesystem>
#include <string>

class RawRgbImage;

// The exchange formats of the calibration results and the scratch folder of the complete
// analysis ("input_image.jpg" in, "output.json" and "chessboard.jpg" out). The scratch folder is
// a setting; by default a folder of the user's own ("camera-calibration" in $XDG_RUNTIME_DIR,
// else a new folder made once per process in the temporary folder), created with mode 0700.
// A folder that is a symbolic link, no folder or not the user's is refused (std::runtime_error).
class CameraCalibrationLegacy {
 public:
  // "Euler", "Translation", "Incidence", "Centering" and "Rotation" of a pose.
  static ZqKeyValueList Serialize(const CameraCalibration::ChessboardPositionAndPoseResult& pose);
  // The "output.json" document of an analysis, whether or not the board was found.
  static ZqKeyValueList SerializeAnalysisResult(const CameraCalibration::AnalysisResult& analysis,
                                                const CameraSpec& datasheet);
  // The scratch folder's file `name`, a plain file name (std::invalid_argument for an empty or
  // absolute name, a path or ".."). Creates the folder when it is missing.
  static std::filesystem::path GetSaveFolderPath(const std::string& name);
  // The decoded "input_image.jpg" (red, green, blue); std::runtime_error "Failed to load input
  // image" when there is none.
  static RawRgbImage LoadInputImage();

  // The scratch folder in force, checked and created when missing.
  static std::filesystem::path GetScratchFolder();
  // Another scratch folder; empty restores the default. Any thread.
  static void SetScratchFolder(const std::filesystem::path& folder);
};
