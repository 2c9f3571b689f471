// The file workflows: frame validation, the complete analysis in the private scratch folder,
// and their documents read back by jq, jpeginfo and Python's OpenCV.
#include <core/calibration/CameraCalibration.h>
#include <core/calibration/CameraCalibrationLegacy.h>

#include "ChessboardRendering.h"

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqReferenceTool.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using calibrationtest::NominalPose;
using calibrationtest::RenderBoard;
using calibrationtest::RenderOptions;

// The scratch folder below a fresh runtime folder while it lives.
class ScratchFolder {
 public:
  // Clearing the chosen folder makes the next request derive it again from XDG_RUNTIME_DIR, which
  // already points into mFolder when this body runs.
  ScratchFolder() : mRuntime("XDG_RUNTIME_DIR", mFolder.Path().string()) {
    CameraCalibrationLegacy::SetScratchFolder({});
  }
  // The setting is shared by the whole process, so it is cleared before the members go; otherwise
  // a later test could inherit a path into this folder. After the body the environment is restored
  // first and the temporary folder goes last.
  ~ScratchFolder() { CameraCalibrationLegacy::SetScratchFolder({}); }
  // Computes the path without creating the folder. A test that writes into it directly first has
  // to call GetScratchFolder or GetSaveFolderPath, which create it.
  std::filesystem::path Path() const { return mFolder.Path() / "camera-calibration"; }
  const ZqTestTempFolder& Temp() const { return mFolder; }

 private:
  // Has to stay declared before mRuntime, whose initialiser uses its path.
  ZqTestTempFolder mFolder;
  ZqScopedEnvironment mRuntime;
};

// Compression is lossy even at this quality, so tests that go through a JPEG allow corners a
// little more deviation than those that analyse the rendered pixels. The file is closed on return
// and can be read at once.
void WriteJpeg(const RawRgbImage& image, const std::filesystem::path& path) {
  const auto jpeg = JpegCodec::EncodeRawToJpeg(std::make_shared<const RawRgbImage>(image), 0.95f);
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(jpeg->Data()), std::streamsize(jpeg->Size()));
}

// The temporary stream is destroyed at the end of the statement, so the text is on file before the
// caller goes on.
void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Compact output puts a value on one line, so it can be compared as plain text; strings keep their
// JSON quotes. A failed call returns a text beginning with "jq failed: ", which matches no
// expected value and shows up in the test's message.
std::string Jq(const std::string& filter, const std::filesystem::path& file) {
  const zqtest::CommandResult result =
      zqtest::RunForOutput("jq -c " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string()));
  std::string text = result.output;
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return result.exitCode == 0 ? text : "jq failed: " + text;
}

// A failed call or a missing entry (null) is not a number, so std::stod throws and the test fails
// instead of comparing a made-up value.
double JqNumber(const std::string& filter, const std::filesystem::path& file) { return std::stod(Jq(filter, file)); }

TEST(CameraCalibrationWorkflowTest, ValidateFrameOnlyReadsJpegFiles) {
  const ZqTestTempFolder folder;
  const CameraSpec datasheet(CameraSpec::OV9724RADA);
  const auto rendered = RenderBoard(datasheet, NominalPose(datasheet));
  // The same JPEG bytes are stored under each name, so the extension alone decides, and it is
  // case-sensitive: ".JPG" is refused like ".png". A refusal returns -1 and adds nothing to the
  // list.
  for (const std::string name : {"frame.JPG", "frame.png", "frame"}) {
    WriteJpeg(rendered.image, folder / name);
    ZqKeyValueList values;
    values.Add({"CameraLensType", "OV9724RADA"});
    EXPECT_EQ(CameraCalibration::ValidateFrame(folder / name, values), -1) << name;
    EXPECT_EQ(values.Size(), 1u) << name;
  }
  WriteJpeg(rendered.image, folder / "frame.jpeg");
  ZqKeyValueList values;
  values.Add({"CameraLensType", "OV9724RADA"});
  EXPECT_EQ(CameraCalibration::ValidateFrame(folder / "frame.jpeg", values), 0);
  EXPECT_TRUE(values.Get("ChessboardFound").GetBoolean());
  // A missing lens type is an error of the caller and throws, unlike a frame that fails its checks
  // and returns -1.
  ZqKeyValueList missing;
  EXPECT_THROW(CameraCalibration::ValidateFrame(folder / "frame.jpeg", missing), std::invalid_argument);
}

TEST(CameraCalibrationWorkflowTest, ValidateFrameWritesDetectionAndPose) {
  ZQ_REQUIRE_TOOL("jq");
  const ZqTestTempFolder folder;
  const CameraSpec datasheet(CameraSpec::OV9724RADA);
  struct Case {
    const char* name;
    calibrationtest::Vec3 tilt;
    bool withoutBoard;
    int result;
  };
  // 0.0524 radians are about 3.0 degrees, above the rotation limit of 2 degrees, while the tilt
  // stays at zero. So this case fails through its rotation alone.
  const Case cases[] = {
      {"nominal", {0, 0, 0}, false, 0},
      {"turned by 3 degrees", {0, 0, 0.0524}, false, -1},
      {"no board", {0, 0, 0}, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4 mm too far, well within the limit of 20 mm, so the distance check passes and the expected
    // z is 0.815 + 0.004 = 0.819.
    const auto pose = NominalPose(datasheet, c.tilt, 0.004);
    // Noise only with a board: the detector searches a noisy picture without one for many
    // seconds.
    const auto rendered =
        RenderBoard(datasheet, pose, RenderOptions{{11, -6}, false, c.withoutBoard ? 0.0 : 1.0, c.withoutBoard});
    WriteJpeg(rendered.image, folder / "frame.jpg");
    ZqKeyValueList values;
    values.Add({"CameraLensType", "OV9724RADA"});
    // An entry of the wrong kind under a name the pose uses: with a board it must be replaced by a
    // list, without one it must survive.
    values.Add({"Rotation", "replaced"});
    // Twice: the second call replaces the first one's entries.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(CameraCalibration::ValidateFrame(folder / "frame.jpg", values), c.result);
    }
    EXPECT_EQ(ZqSize2<int>(values.Get("ImageSize").GetKeyValueList()), (ZqSize2<int>{1280, 720}));
    EXPECT_EQ(values.Get("ChessboardFound").GetBoolean(), !c.withoutBoard);
    // Holds with and without a board, so the count can be used without reading the list.
    EXPECT_EQ(values.Get("CornersFound").GetInt(), int(values.Get("Corners").GetValueList().Size()));
    // Without a board no pose entries are written and older ones are not removed. A reader of the
    // list has to look at ChessboardFound first, or may take an old pose for this frame's.
    if (c.withoutBoard) {
      EXPECT_EQ(values.Get("Rotation").GetString(), "replaced");
      EXPECT_FALSE(values.HasKey("Euler"));
      continue;
    }
    // 8 * 14 corners. The assertion protects the access to the first one below.
    ASSERT_EQ(values.Get("Corners").GetValueList().Size(), 112u);
    // Comparing the first corner also checks the orientation, as the other end of the board lies
    // far outside this tolerance.
    const ZqPoint2<float> first(values.Get("Corners").GetValueList()[0].GetKeyValueList());
    EXPECT_LT((ZqPoint2<double>(first) - rendered.corners[0]).Abs(), 0.3);
    // Distances in metres and angles in degrees against the rendering.
    const ZqKeyValueList translation = values.Get("Translation").GetKeyValueList();
    EXPECT_NEAR(translation.Get("z").GetDouble(), datasheet.ChessboardDistance() + 0.004, 0.002);
    EXPECT_EQ(translation.Get("Unit").GetString(), "Meter");
    EXPECT_NEAR(translation.Get("ExpectedDistance").GetDouble(), 0.815, 1e-6);
    const ZqKeyValueList rotation = values.Get("Rotation").GetKeyValueList();
    EXPECT_NEAR(rotation.Get("RotationAngleInDegrees").GetDouble(), c.tilt[2] * 57.29577951308232, 0.1);
    // Rotation is the one check these cases break, so its flag and the return value have to agree.
    EXPECT_EQ(rotation.Get("RotationAngleOK").GetBoolean(), c.result == 0);
    EXPECT_TRUE(values.Get("Incidence").GetKeyValueList().Get("IncidenceAngleOK").GetBoolean());
    EXPECT_EQ(values.Get("Centering").GetKeyValueList().Get("CenteringThreshold").GetDouble(), 0.05);
    EXPECT_EQ(values.Get("Euler").GetKeyValueList().Get("Comment").GetString(),
              "Angles are expressed in camera coordinates");
    // The same read by jq from the list's JSON document.
    const std::filesystem::path document = folder / "values.json";
    // Truncating matters because the cases share one document: a shorter list would otherwise
    // leave the tail of the previous one behind.
    ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None)
        .Store(values, ZqFileIoStream::Open(document, ZqStream::WriteTruncate));
    EXPECT_NEAR(JqNumber(".Translation.z", document), datasheet.ChessboardDistance() + 0.004, 0.002);
    EXPECT_NEAR(JqNumber(".Rotation.RotationAngleInDegrees", document), c.tilt[2] * 57.29577951308232, 0.1);
    EXPECT_EQ(Jq(".Incidence.Unit", document), "\"Degrees\"");
  }
}

TEST(CameraCalibrationWorkflowTest, SerializedPoseNamesTheTilt) {
  CameraCalibration::ChessboardPositionAndPoseResult pose;
  pose.incidenceDirection = TiltDirection::Left;
  EXPECT_EQ(
      CameraCalibrationLegacy::Serialize(pose).Get("Incidence").GetKeyValueList().Get("IncidenceDirection").GetString(),
      "Left tilt");
  // A value outside the enumeration is serialised as an empty name and does not throw.
  pose.incidenceDirection = static_cast<TiltDirection>(7);
  const ZqKeyValueList list = CameraCalibrationLegacy::Serialize(pose);
  EXPECT_EQ(list.Get("Incidence").GetKeyValueList().Get("IncidenceDirection").GetString(), "");
  // Checks the order of the entries as well as their names, since iteration follows the order in
  // which they are stored.
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Euler", "Translation", "Incidence", "Centering", "Rotation"}));
}

TEST(CameraCalibrationWorkflowTest, CompleteAnalysisWritesItsFilesInThePrivateFolder) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("jpeginfo");
  const ScratchFolder scratch;
  const CameraSpec datasheet(CameraSpec::AptinaDSL209);
  const ZqPoint2<double> offset{30, -12};
  const auto rendered = RenderBoard(datasheet, NominalPose(datasheet), RenderOptions{offset, false, 1, false});
  // This call also creates the folder, so it has to come before the input image is written: a file
  // stream does not create missing folders.
  EXPECT_EQ(CameraCalibrationLegacy::GetSaveFolderPath("output.json"), scratch.Path() / "output.json");
  struct stat info {};
  // lstat looks at the entry itself, so a link in the folder's place would show its own mode and
  // not that of its target.
  ASSERT_EQ(::lstat(scratch.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The analysis takes its picture from this fixed name in the scratch folder; the settings file
  // is passed as a path and may lie elsewhere.
  WriteJpeg(rendered.image, scratch.Path() / "input_image.jpg");
  WriteText(scratch.Temp() / "settings.json", R"({"CameraLensType": "AptinaDSL209"})");

  const CameraCalibration::CompleteAnalysisResult result =
      CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "settings.json");
  ASSERT_TRUE(result.success) << result.values.GetDefault("Error", "").ConvertToString();
  const ZqPoint2<double> principal(result.values.Get("PrincipalPoint").GetKeyValueList());
  EXPECT_LT((principal - rendered.principalPoint).Abs(), 1.0);
  const ZqPoint2<double> centre(result.values.Get("ChessboardCenter").GetKeyValueList());
  ZqPoint2<double> expectedCentre{0, 0};
  // The board has 8 corners per row and 10 rows, so its centre lies between columns 3 and 4 and
  // rows 4 and 5: 4 * 8 + 3 = 35, 36, 5 * 8 + 3 = 43 and 44. Their mean is the expected centre.
  for (const int i : {35, 36, 43, 44}) {
    expectedCentre += rendered.corners[size_t(i)] / 4.0;
  }
  EXPECT_LT((centre - expectedCentre).Abs(), 0.3);

  const std::filesystem::path output = scratch.Path() / "output.json";
  EXPECT_EQ(Jq(".CameraLensType", output), "\"AptinaDSL209\"");
  EXPECT_EQ(Jq(".ImageSize", output), R"({"width":1600,"height":1200})");
  EXPECT_EQ(Jq(".Rodrigues", output), "[0,0,0]");
  EXPECT_EQ(Jq("[.Euler.Yaw, .Euler.Pitch, .Euler.Roll, .Euler.Unit]", output), R"([0,0,0,"degrees"])");
  EXPECT_EQ(Jq("[.Translation.x, .Translation.y, .Translation.z, .Translation.Unit]", output), R"([0,0,0,"meter"])");
  EXPECT_EQ(Jq(".SquareSize", output), R"({"Unit":"Meter","Value":0.0935})");
  EXPECT_EQ(Jq(".ChessboardCorners | length", output), "80");
  // The principal point's offset in millimetres against the rendering's.
  const double pixelMm = datasheet.PixelSizeUm() / 1000;
  // 30 pixels of 0.0028 mm are 0.084 mm, and the tolerance is about one pixel.
  EXPECT_NEAR((JqNumber(".PrincipalPoint.x", output) - datasheet.SensorCenter().x) * pixelMm, offset.x * pixelMm,
              0.003);
  EXPECT_NEAR((JqNumber(".PrincipalPoint.y", output) - datasheet.SensorCenter().y) * pixelMm, offset.y * pixelMm,
              0.003);
  // -30 / 800 = -0.0375, with half the sensor width as the unit and x reversed; the tolerance is
  // again one pixel.
  EXPECT_NEAR(JqNumber(".NormalizedPrincipalPointOffset.x", output), -offset.x / 800, 2.0 / 1600);
  // Indented.
  EXPECT_NE(ZqIoUtils::GetFileContentAsString(output.string()).find("\n    \"ImageSize\""), std::string::npos);

  // A separate decoder checks that the picture is complete and has the sensor's full size.
  const zqtest::CommandResult check =
      zqtest::RunForOutput("jpeginfo -c " + zqtest::Quoted((scratch.Path() / "chessboard.jpg").string()));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("1600 x 1200"), std::string::npos) << check.output;
}

TEST(CameraCalibrationWorkflowTest, CompleteAnalysisFailuresAreUnsuccessful) {
  const ScratchFolder scratch;
  const CameraSpec datasheet(CameraSpec::OV9724RADA);
  WriteText(scratch.Temp() / "settings.json", R"({"CameraLensType": "OV9724RADA"})");
  WriteText(scratch.Temp() / "broken.json", "not json");
  WriteText(scratch.Temp() / "other.json", R"({"CameraLensType": "AptinaDSL209"})");
  // Creates the folder but leaves it empty, so the first call below lacks nothing but its image.
  const std::filesystem::path folder = CameraCalibrationLegacy::GetScratchFolder();

  // A missing input image throws, while the other failures in this test come back as an
  // unsuccessful result.
  EXPECT_THROW(CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "settings.json"), std::runtime_error);
  // The image is still missing here, yet nothing is thrown: the settings are read first, and
  // unreadable ones end the analysis with an empty list.
  const auto broken = CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "broken.json");
  EXPECT_FALSE(broken.success);
  EXPECT_TRUE(broken.values.IsEmpty());
  EXPECT_FALSE(CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "missing.json").success);

  // From here on a 1280 x 720 image is present, which does not fit the 1600 x 1200 sensor named in
  // other.json.
  WriteJpeg(RenderBoard(datasheet, NominalPose(datasheet)).image, folder / "input_image.jpg");
  // The image is not of the other type's size.
  const auto mismatch = CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "other.json");
  EXPECT_FALSE(mismatch.success);
  EXPECT_TRUE(mismatch.values.IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(folder / "output.json"));

  // Files that cannot be written.
  for (const std::string name : {"chessboard.jpg", "output.json"}) {
    SCOPED_TRACE(name);
    // Both names are cleared in each round, as the previous one left a directory under one of them
    // and may have written the other file.
    std::filesystem::remove_all(folder / "output.json");
    std::filesystem::remove_all(folder / "chessboard.jpg");
    // A directory under the file's name makes opening it for writing fail, whatever rights the
    // test runs with.
    std::filesystem::create_directory(folder / name);
    const auto failed = CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "settings.json");
    EXPECT_FALSE(failed.success);
    // The analysis itself was finished before the write failed, so its values are kept and Error
    // is added to them, unlike the empty lists above.
    EXPECT_TRUE(failed.values.HasKey("PrincipalPoint"));
    // rfind with position 0 tests for a prefix, which leaves the rest of the message free.
    EXPECT_EQ(failed.values.Get("Error").GetString().rfind("Failed to write " + name, 0), 0u)
        << failed.values.Get("Error").GetString();
  }
}

TEST(CameraCalibrationWorkflowTest, TwoAnalysesAtOnceDoNotMixTheirFiles) {
  ZQ_REQUIRE_TOOL("jq");
  const ScratchFolder scratch;
  const CameraSpec datasheet(CameraSpec::AptinaDSL209);
  // The folder and the one input image exist before the threads start, so both analyses compete
  // just for the files they write.
  const std::filesystem::path folder = CameraCalibrationLegacy::GetScratchFolder();
  WriteJpeg(RenderBoard(datasheet, NominalPose(datasheet)).image, folder / "input_image.jpg");
  WriteText(scratch.Temp() / "a.json", R"({"CameraLensType": "AptinaDSL209"})");
  // This type has the same sensor size and board as the other one, so both accept the picture, but
  // its different focal length lets the two documents be told apart.
  WriteText(scratch.Temp() / "b.json", R"({"CameraLensType": "AptinaDSL235"})");
  // Each result is written by one thread and read after both joins, so no lock is needed.
  CameraCalibration::CompleteAnalysisResult a;
  CameraCalibration::CompleteAnalysisResult b;
  std::thread first([&] { a = CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "a.json"); });
  std::thread second([&] { b = CameraCalibration::PerformCompleteAnalysis(scratch.Temp() / "b.json"); });
  first.join();
  second.join();
  ASSERT_TRUE(a.success);
  ASSERT_TRUE(b.success);
  // The document is whole and belongs to one of the two analyses.
  const std::string type = Jq(".CameraLensType", folder / "output.json");
  ASSERT_TRUE(type == "\"AptinaDSL209\"" || type == "\"AptinaDSL235\"") << type;
  // Either analysis may write last, so the lens type in the document selects the result to compare
  // with.
  const auto& winner = type == "\"AptinaDSL209\"" ? a : b;
  const ZqPoint2<double> principal(winner.values.Get("PrincipalPoint").GetKeyValueList());
  // The tolerance covers just the way through decimal text; a principal point from the other
  // analysis would stand out.
  EXPECT_NEAR(JqNumber(".PrincipalPoint.x", folder / "output.json"), principal.x, 1e-9);
}

TEST(CameraCalibrationWorkflowTest, TheScratchFolderTakesPlainNamesAndRefusesLinks) {
  const ScratchFolder scratch;
  // Names that would lead out of the folder or below it are errors of the caller and throw
  // invalid_argument, while an unusable folder throws runtime_error.
  for (const std::string name : {"/etc/passwd", "..", "../output.json", "a/b", ""}) {
    EXPECT_THROW(CameraCalibrationLegacy::GetSaveFolderPath(name), std::invalid_argument) << name;
  }
  const std::filesystem::path target = scratch.Temp() / "elsewhere";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, scratch.Temp() / "link");
  // Setting the folder does not check it; the refusal comes with the first use. The link is
  // refused although its target is a proper directory.
  CameraCalibrationLegacy::SetScratchFolder(scratch.Temp() / "link");
  EXPECT_THROW(CameraCalibrationLegacy::GetSaveFolderPath("output.json"), std::runtime_error);
  WriteText(scratch.Temp() / "file", "");
  CameraCalibrationLegacy::SetScratchFolder(scratch.Temp() / "file");
  EXPECT_THROW(CameraCalibrationLegacy::GetScratchFolder(), std::runtime_error);
  // A path that does not exist yet is accepted and created on first use.
  CameraCalibrationLegacy::SetScratchFolder(scratch.Temp() / "chosen");
  EXPECT_EQ(CameraCalibrationLegacy::GetSaveFolderPath("output.json"), scratch.Temp() / "chosen" / "output.json");
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Temp() / "chosen"));
  // The new folder holds no input image.
  EXPECT_THROW(CameraCalibrationLegacy::LoadInputImage(), std::runtime_error);

  // Without a runtime folder: a new private folder in the temporary folder.
  CameraCalibrationLegacy::SetScratchFolder({});
  // Declared after scratch and so destroyed before it, which puts the nested changes of the
  // variable back in the right order.
  const ZqScopedEnvironment noRuntime("XDG_RUNTIME_DIR", "");
  const std::filesystem::path made = CameraCalibrationLegacy::GetScratchFolder();
  EXPECT_EQ(made.filename().string().rfind("camera-calibration-", 0), 0u) << made;
  // The folder made is remembered, so later calls find the files of earlier ones instead of
  // starting another folder.
  EXPECT_EQ(CameraCalibrationLegacy::GetScratchFolder(), made);
  struct stat info {};
  ASSERT_EQ(::lstat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // It lies outside the test's own temporary folder, so it has to be removed by hand.
  std::filesystem::remove_all(made);
}

// Python's OpenCV finds the same corners in the same pictures, within 0.1 pixel.
TEST(CameraCalibrationWorkflowTest, CornersAgreeWithPythonsOpenCv) {
  ZQ_REQUIRE_PYTHON_MODULE("cv2");
  const ZqTestTempFolder folder;
  // One wide angle type and one that is not.
  for (const CameraSpec::CameraType type : {CameraSpec::AptinaDSL209, CameraSpec::OV9724RADA}) {
    const CameraSpec datasheet(type);
    SCOPED_TRACE(datasheet.LensTypeName());
    const auto rendered =
        RenderBoard(datasheet, NominalPose(datasheet, {0.01, 0, 0}), RenderOptions{{8, 5}, false, 2, false});
    // PPM stores the pixels without loss, so both sides search identical pictures and a deviation
    // comes from the search alone.
    const std::filesystem::path picture = folder / (datasheet.LensTypeName() + ".ppm");
    {
      std::ofstream out(picture, std::ios::binary);
      // After this header the format expects bare RGB rows without padding, so the image's bytes
      // can be written in one piece.
      out << "P6 " << rendered.image.size.width << " " << rendered.image.size.height << " 255\n";
      out.write(reinterpret_cast<const char*>(rendered.image.Data()), std::streamsize(rendered.image.SizeInBytes()));
    }
    const ChessboardResult ours = CameraCalibration::FindChessboard(rendered.image, datasheet);
    ASSERT_TRUE(ours.found);
    const ZqSize2<int> pattern = datasheet.ChessboardSize();
    // The script gets the same window, because the refined position depends on it.
    const ZqSize2<int> window = CameraSpecUtil::CornerSubPixelSearchWindow(type);
    // The script reverses the corners when the first x is smaller than the last, the rule
    // OrientChessboardCorners follows, so both lists can be compared by index. The copy is needed
    // because a reversed NumPy view has a negative stride, which OpenCV does not take. The tiny
    // epsilon leaves the 100 iterations as the practical end of the refinement.
    const std::string script =
        "import cv2, sys\n"
        "img = cv2.imread(sys.argv[1])\n"
        "ok, c = cv2.findChessboardCorners(img, (" +
        std::to_string(pattern.width) + ", " + std::to_string(pattern.height) +
        "), flags=cv2.CALIB_CB_ADAPTIVE_THRESH | cv2.CALIB_CB_NORMALIZE_IMAGE)\n"
        "assert ok\n"
        "c = c.reshape(-1, 2)\n"
        "if c[0][0] < c[-1][0]: c = c[::-1].copy()\n"
        "c = c.reshape(-1, 1, 2)\n"
        "grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)\n"
        "c = cv2.cornerSubPix(grey, c, (" +
        std::to_string(window.width) + ", " + std::to_string(window.height) +
        "), (-1, -1), (cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 100, 2.220446049250313e-16))\n"
        "for p in c.reshape(-1, 2): print('%.6f %.6f' % (p[0], p[1]))\n";
    WriteText(folder / "corners.py", script);
    const zqtest::CommandResult python =
        zqtest::RunForOutput("/usr/bin/python3 " + zqtest::Quoted((folder / "corners.py").string()) + " " +
                             zqtest::Quoted(picture.string()));
    ASSERT_EQ(python.exitCode, 0) << python.output;
    std::istringstream lines(python.output);
    size_t i = 0;
    double x = 0, y = 0;
    while (lines >> x >> y) {
      // Stops before an access past the end if Python prints more corners; the comparison after
      // the loop catches fewer, including no output at all.
      ASSERT_LT(i, ours.corners.size());
      EXPECT_LT(std::hypot(ours.corners[i].x - x, ours.corners[i].y - y), 0.1) << "corner " << i;
      ++i;
    }
    EXPECT_EQ(i, ours.corners.size());
  }
}

}  // namespace
