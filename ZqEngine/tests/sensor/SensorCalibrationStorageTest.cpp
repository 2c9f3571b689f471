// A sensor calibration's folder (read back with jq and djpeg), its plots, and the calibration
// record it gives the array.
#include <core/sensor/SensorCalibrationDataset.h>
#include <core/sensor/ZqCalibration.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace sensor_calibration_storage_test {

namespace {

// The three keys share part 1 and instance 0 and differ in the sensor type alone. The saved files
// spell such a key as part, instance and type, so the accelerometer is "1,0,0", the gyroscope
// "1,0,1" and the magnetometer "1,0,2".
const ZqSensorStream kAccelerometer{1, 0, ZqSensorType::Accelerometer};
const ZqSensorStream kGyroscope{1, 0, ZqSensorType::Gyro};
const ZqSensorStream kMagnetometer{1, 0, ZqSensorType::Magnetometer};

ZqValue Point(double x, double y, double z) { return ZqPoint3Serializer<double>::AsValue({x, y, z}); }

// Holds data of both laying orientations and three calibrations, but no rotating samples and no
// magnetometer fit, so a save of it has nothing to plot. The two equal accelerometer samples are
// deliberate: both must reach dataDown.json, whereas repeats in rotatingAllSamples are dropped.
SensorCalibrationDataset LayingDataset() {
  SensorCalibrationDataset dataset;
  dataset.layingDownSamples[kAccelerometer] = {{0.01, 0.02, -1.0}, {0.01, 0.02, -1.0}};
  dataset.layingDownSamples[kGyroscope] = {{0.1, 0.2, 0.3}};
  dataset.layingUpSamples[kAccelerometer] = {{0.01, 0.02, 1.0}};
  dataset.layingUpSamples[kGyroscope] = {{0.1, 0.2, 0.3}};
  // The calibrations are filled in reverse order of the sensor type, while the saved list is
  // expected as types 0, 1, 2: the order of insertion must not show in the result.
  dataset.calibrations[kMagnetometer] = ZqKeyValueList{{"Offset", Point(0, 0, 0)},
                                                       {"Gain", Point(0.4, 0.4, 0.4)},
                                                       {"Rotation", ZqMatrix3x3<double>().AsList()},
                                                       {"EllipsoidRotated", false}};
  dataset.calibrations[kGyroscope] = ZqKeyValueList{{"Offset", Point(0.1, 0.2, 0.3)}};
  dataset.calibrations[kAccelerometer] = ZqKeyValueList{{"Offset", Point(0.01, 0.02, 0.0)}};
  return dataset;
}

// The dataset of a magnetometer turned through all axes, with its fit.
void AddRotating(SensorCalibrationDataset& dataset, const ZqSensorStream& key) {
  std::vector<ZqPoint3<double>> samples;
  for (int i = 0; i < 200; ++i) {
    // The azimuth advances 0.31 rad per sample, 62 rad over the 200 samples, so the points wind
    // around the axis almost ten times and cover all sides.
    const double a = i * 0.31;
    // The cosine falls in equal steps from 0.995 at i = 0 to -0.995 at i = 199, which spreads the
    // points evenly over the sphere's area. The half step keeps the argument of acos inside -1 to
    // 1 and the points off the poles.
    const double b = std::acos(1.0 - 2.0 * (i + 0.5) / 200);
    // The points lie on an ellipsoid with centre (0.1, -0.1, 0.05) and half axes 0.5, 0.45 and
    // 0.42, so the fit has both an offset and unequal gains to find.
    samples.push_back(
        {0.1 + 0.5 * std::sin(b) * std::cos(a), -0.1 + 0.45 * std::sin(b) * std::sin(a), 0.05 + 0.42 * std::cos(b)});
  }
  // One fit feeds all three maps under the same key. They have to stay together: a save of a fit
  // whose corrected samples or whose "Gain" entry is absent throws.
  const auto fit = ZqCalibration::CalibrateMagEllipsoidFit(samples);
  dataset.rotatingSamples[key] = samples;
  dataset.rotatingCorrectedSamples[key] = ZqCalibration::CorrectMagnetometerData(fit, samples);
  dataset.magnetometerFits[key] = ZqKeyValueList{{"Offset", ZqPoint3Serializer<double>::AsValue(fit.offset)},
                                                 {"Gain", ZqPoint3Serializer<double>::AsValue(fit.gain)},
                                                 {"EllipsoidMethod", ZqValue(fit.EllipsoidMethodAsString())}};
}

// jq -e over one file of the folder: true when the filter holds.
bool Jq(const std::filesystem::path& file, const std::string& filter) {
  // With -e, jq exits with 0 only if the last output is neither false nor null, so a missing file
  // or malformed JSON also counts as a filter that does not hold. The filter stands in single
  // quotes and can therefore contain double quotes, but no single ones.
  const auto result = zqtest::Run("jq -e '" + filter + "' " + file.string() + " >/dev/null");
  return result.exitCode == 0;
}

// The width and height djpeg decodes the file to.
std::string DecodedSize(const std::filesystem::path& file) {
  // A colour image comes out as binary PPM, whose header is the magic P6, the width, the height
  // and the maximum value. For 1500x500 that header takes 16 bytes, so 20 bytes are enough and the
  // pixels need not be read.
  const auto result = zqtest::RunForOutput("djpeg -pnm " + file.string() + " | head -c 20");
  std::istringstream in(result.output);
  std::string magic;
  std::string width;
  std::string height;
  in >> magic >> width >> height;
  return magic + " " + width + "x" + height;
}

// Lists one level only, with subfolders by name like files. The iterator's order is unspecified,
// hence the sort before the names are compared with a fixed list.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SensorCalibrationStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("jq");
    ZQ_REQUIRE_TOOL("djpeg");
  }
  // gtest builds a new fixture object for each test, so each has its own folder object and can
  // list the folder's whole content.
  ZqTestTempFolder temp;
};

TEST_F(SensorCalibrationStorageTest, TheLayingDataGiveTheFilesWithoutPlots) {
  // None of the three levels exists yet: the save has to create the parents as well.
  const auto folder = temp / "deep/er/calibration";
  SensorCalibrationStorage::SaveCalibrationToDirectory(LayingDataset(), folder);
  // The list is compared whole, so a stray plot would fail it. The two rotating files are written
  // even without rotating samples, each holding an empty object.
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"calibration.json", "dataDown.json", "dataRotating.json",
                                                       "dataRotatingAllSamples.json", "dataUp.json"}));
  EXPECT_TRUE(Jq(folder / "calibration.json", R"(.Version == "1.1.0" and ([.Sensors[].sensorType] == [0, 1, 2])
      and ([.Sensors[].partId] == [1, 1, 1]) and .Sensors[0].data.Offset.x == 0.01 and (.Sensors[2].data | has("Offset")))"));
  EXPECT_TRUE(Jq(folder / "dataDown.json", R"(keys == ["1,0,0", "1,0,1"] and (.["1,0,0"] | length) == 2
      and .["1,0,0"][0].z == -1)"));
  EXPECT_TRUE(Jq(folder / "dataUp.json", R"(keys == ["1,0,0", "1,0,1"] and .["1,0,1"][0].y == 0.2)"));
  EXPECT_TRUE(Jq(folder / "dataRotating.json", ". == {}"));
  EXPECT_TRUE(Jq(folder / "dataRotatingAllSamples.json", ". == {}"));
  // Listing the parent would reveal a working folder or a backup that the save left next to its
  // target.
  EXPECT_EQ(Entries(temp / "deep/er"), std::vector<std::string>{"calibration"}) << "nothing left beside it";

  // The trailing slash names the same folder, although std::filesystem then gives an empty
  // filename() for the path. The empty dataset must replace the old content completely, not merge
  // with it.
  SensorCalibrationStorage::SaveCalibrationToDirectory(SensorCalibrationDataset(), folder.string() + "/");
  EXPECT_TRUE(Jq(folder / "calibration.json", R"(.Version == "1.1.0" and .Sensors == [])")) << "overwritten";
  EXPECT_TRUE(Jq(folder / "dataDown.json", ". == {}"));
  EXPECT_EQ(Entries(temp / "deep/er"), std::vector<std::string>{"calibration"});
}

TEST_F(SensorCalibrationStorageTest, MagnetometerFitsGetTheirPlotsAndRepeatedSamplesAreLeftOut) {
  SensorCalibrationDataset dataset;
  AddRotating(dataset, kMagnetometer);
  // A second magnetometer on the same part, with instance 1: each fit gets its own pair of plots,
  // numbered 0 and 1, instead of overwriting the other's.
  AddRotating(dataset, ZqSensorStream{1, 1, ZqSensorType::Magnetometer});
  const ZqPoint3<double> a{0.1, 0.2, 0.3};
  const ZqPoint3<double> b{0.4, 0.5, 0.6};
  // A sample is dropped only if it equals the one directly before it. The values a, a, b, a become
  // a, b, a, so the x values read 0.1, 0.4, 0.1; the last a stays although it occurred earlier.
  dataset.rotatingAllSamples[kMagnetometer] = {
      {ZqTimestamp(1000), a}, {ZqTimestamp(2000), a}, {ZqTimestamp(3000), b}, {ZqTimestamp(4000), a}};
  const auto folder = temp / "rotating";
  SensorCalibrationStorage::SaveCalibrationToDirectory(dataset, folder);
  EXPECT_EQ(DecodedSize(folder / "xyz-plot-0.jpg"), "P6 1500x500");
  EXPECT_EQ(DecodedSize(folder / "diff-from-sphere-0.jpg"), "P6 1000x200");
  EXPECT_EQ(DecodedSize(folder / "xyz-plot-1.jpg"), "P6 1500x500");
  EXPECT_EQ(DecodedSize(folder / "diff-from-sphere-1.jpg"), "P6 1000x200");
  EXPECT_TRUE(Jq(folder / "dataRotatingAllSamples.json",
                 R"([.["1,0,2"][].x] == [0.1, 0.4, 0.1] and (.["1,0,2"][0] | keys) == ["Timestamp", "x", "y", "z"])"));
  EXPECT_TRUE(Jq(folder / "dataRotating.json", R"((.["1,0,2"] | length) == 200 and (.["1,1,2"] | length) == 200)"));
}

TEST_F(SensorCalibrationStorageTest, AFailedSaveLeavesNoPartialFolder) {
  const auto folder = temp / "calibration";
  SensorCalibrationStorage::SaveCalibrationToDirectory(LayingDataset(), folder);
  const auto before = Entries(folder);

  // The fit replaces the one from AddRotating and lacks "Gain", so the save fails over a folder
  // that already holds a good calibration.
  SensorCalibrationDataset noGain;
  AddRotating(noGain, kMagnetometer);
  noGain.magnetometerFits[kMagnetometer] = ZqKeyValueList{{"Offset", Point(0, 0, 0)}, {"EllipsoidMethod", "Sphere"}};
  EXPECT_EQ(ZqThrownText([&] { SensorCalibrationStorage::SaveCalibrationToDirectory(noGain, folder); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: Gain");
  // The fit is still there but its corrected samples are gone, so the lookup by key throws. This
  // time the target does not exist beforehand and must not exist afterwards.
  SensorCalibrationDataset noSamples;
  AddRotating(noSamples, kMagnetometer);
  noSamples.rotatingCorrectedSamples.clear();
  EXPECT_EQ(ZqThrownText([&] { SensorCalibrationStorage::SaveCalibrationToDirectory(noSamples, temp / "new"); }),
            "out_of_range: map::at:  key not found");
  // A number the JSON writer refuses, found only while writing.
  SensorCalibrationDataset notFinite = LayingDataset();
  // JSON has no form for NaN. Unlike the two cases above, the save is tried both over the existing
  // folder and into a new one.
  notFinite.calibrations[kGyroscope] =
      ZqKeyValueList{{"Offset", Point(std::numeric_limits<double>::quiet_NaN(), 0, 0)}};
  EXPECT_ANY_THROW(SensorCalibrationStorage::SaveCalibrationToDirectory(notFinite, folder));
  EXPECT_ANY_THROW(SensorCalibrationStorage::SaveCalibrationToDirectory(notFinite, temp / "new"));

  EXPECT_EQ(Entries(folder), before);
  EXPECT_TRUE(Jq(folder / "calibration.json", "(.Sensors | length) == 3")) << "the earlier save stays whole";
  EXPECT_EQ(Entries(temp.Path()), std::vector<std::string>{"calibration"}) << "no partial folder anywhere";

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // save meets a plain file where it needs a folder.
  std::ofstream(temp / "file") << "keep";
  EXPECT_EQ(ZqThrownText([&] { SensorCalibrationStorage::SaveCalibrationToDirectory(LayingDataset(), temp / "file"); }),
            "runtime_error: Cannot save the sensor calibration into " + (temp / "file").string() + ": not a folder");
  std::ifstream kept(temp / "file");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

TEST(SensorCalibrationTransformTest, TheEntriesBecomeTheArraysRecordAndOutliveAReset) {
  SensorCalibrationDataset dataset = LayingDataset();
  // Only the laying samples are cleared; the calibrations computed from them stay, and the record
  // below is built from those alone.
  dataset.ResetLayingUpDownData();
  EXPECT_TRUE(dataset.layingDownSamples.empty());
  EXPECT_TRUE(dataset.layingUpSamples.empty());
  const SensorCalibrationData data = SensorCalibrationTransform::ToSensorCalibrationData(dataset);
  EXPECT_EQ(data.GetList().Get("Version").GetString(), "1.1.0");
  const auto& sensors = data.GetList().Get("Sensors").GetValueList();
  // Fatal on a mismatch, because the next check indexes into the list. Index 1 is the gyroscope,
  // as the entries are ordered by sensor type.
  ASSERT_EQ(sensors.Size(), 3u);
  EXPECT_EQ(sensors[1].GetKeyValueList(), (ZqKeyValueList{{"partId", 1},
                                                          {"instanceId", 0},
                                                          {"sensorType", 1},
                                                          {"data", ZqKeyValueList{{"Offset", Point(0.1, 0.2, 0.3)}}}}));
  EXPECT_TRUE(data.HasCalibration(kAccelerometer));
  EXPECT_TRUE(data.HasCalibration(kGyroscope));
  dataset.rotatingSamples[kMagnetometer] = {{1, 2, 3}};
  dataset.rotatingCorrectedSamples[kMagnetometer] = {{1, 2, 3}};
  dataset.ResetRotatingAllAxesData();
  EXPECT_TRUE(dataset.rotatingSamples.empty());
  EXPECT_EQ(dataset.rotatingCorrectedSamples.size(), 1u) << "the corrected samples stay";
}

// Pixel (x, y) of a 3-byte RGB image.
std::vector<int> At(const RawRgbImage& image, int x, int y) {
  // The row stride is in bytes, not pixels. Nothing checks the range, so x and y must lie inside
  // the image.
  const uint8_t* p = image.Data() + y * image.rowStride + x * image.pixelSize;
  return {p[0], p[1], p[2]};
}

// Each panel is 500 pixels square with zero at (250, 250) and 300 pixels per unit, y growing
// downwards: 0.5 gives column 250 + 150 = 400 and row 250 - 150 = 100, while 0.9 gives column 520,
// beyond the panel's edge.
TEST(ZqCalibrationPlotTest, TheProjectionsMarkSamplesAndOffsetInsideTheirPanels) {
  const std::vector<int> magenta{255, 0, 255};
  const std::vector<int> red{255, 0, 0};
  const std::vector<int> black{0, 0, 0};
  // (0.5, 0.5, 0.5) lies at (400, 100) of every panel; (0.9, -0.5, 0) leaves XY and XZ.
  const RawRgbImage plot = ZqCalibration::CreateXYZPlot({{0.5, 0.5, 0.5}, {0.9, -0.5, 0.0}}, {}, {-0.5, -0.5, -0.5},
                                                        ZqCalibration::EllipsoidMethod::Sphere);
  EXPECT_EQ(plot.size.width, 1500);
  EXPECT_EQ(plot.size.height, 500);
  EXPECT_EQ(plot.pixelSize, 3);
  EXPECT_EQ(plot.rowStride, 1500 * 3);
  for (const int panel : {0, 500, 1000}) {
    EXPECT_EQ(At(plot, panel + 402, 100), magenta) << panel;
    EXPECT_EQ(At(plot, panel + 398, 100), magenta) << panel;
    // The offset's cross at (100, 400).
    EXPECT_EQ(At(plot, panel + 105, 405), red) << panel;
    EXPECT_EQ(At(plot, panel + 95, 405), red) << panel;
  }
  // (0.9, -0.5): column 520 of XY is clipped there, not drawn into ZY at its column 20.
  for (const int x : {518, 522}) EXPECT_EQ(At(plot, x, 400), black) << x;
  EXPECT_EQ(At(plot, 500 + 252, 400), magenta) << "in ZY it is at (250, 400)";

  // Bin 0 lies at column 500 and each bin takes one column, so -50 is column 450 and 800 would be
  // column 1300. Bars rise two pixels per sample from the bottom: 10 samples fill rows 180 to 199,
  // 3 samples rows 194 to 199.
  const RawRgbImage histogram = ZqCalibration::MakeDistributionPlot({{-50, 3}, {0, 10}, {800, 1}});
  EXPECT_EQ(histogram.size.width, 1000);
  EXPECT_EQ(histogram.size.height, 200);
  EXPECT_EQ(histogram.pixelSize, 3);
  EXPECT_EQ(histogram.rowStride, 1000 * 3);
  const std::vector<int> blue{0, 0, 255};
  EXPECT_EQ(At(histogram, 500, 185), blue) << "the bar of 10 samples, 20 high, over the zero line";
  EXPECT_EQ(At(histogram, 500, 170), (std::vector<int>{0, 255, 0})) << "the zero line above it";
  EXPECT_EQ(At(histogram, 450, 196), blue) << "the bar of bin -50, 6 high";
  EXPECT_EQ(At(histogram, 450, 190), black);
  EXPECT_EQ(At(histogram, 10, 199), black) << "bin 800 lies outside";
}

}  // namespace

}  // namespace sensor_calibration_storage_test
