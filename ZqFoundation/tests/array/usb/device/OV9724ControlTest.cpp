/*
 * Tests the exposure and white balance loops of an image sensor through the register writes they
 * send. A recording sink takes the place of the device, and most tests compare its log, in order,
 * with the sequence expected for the control's current settings. Both loops limit how often they
 * evaluate, so tests move lastUpdate into the past instead of sleeping. The convergence tests
 * close the loop: they compute a synthetic frame from the present settings, pass it to Update and
 * repeat until the settings hold still.
 */
#include <zqf/array/usb/device/OV9724Control.h>
#include <zqf/array/usb/device/OV9724ExposureControl.h>
#include <zqf/array/usb/device/OV9724WhiteBalanceControl.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ov9724_control_test {

using Write = std::pair<int64_t, int64_t>;  // register, byte

// The register commands a control sent, flattened; the sink fails from entry `failAt` on.
class Sensor {
 public:
  // The returned sink captures this, so the sensor must outlive the control and must not move.
  // Writes ahead of a failing entry stay recorded, as they would have reached the device.
  OV9724Control::Sink Sink() {
    return [this](ZqKeyValueList command) {
      ++commands;
      for (const ZqValue& entry : command.Get("registers").GetValueList()) {
        const ZqKeyValueList& write = entry.GetKeyValueList();
        // failAt counts from the last Take, because that empties the log. The default of -1
        // matches no size, so nothing fails.
        if (static_cast<int64_t>(writes.size()) == failAt) return false;
        writes.push_back({write.Get("address").ConvertToInt(), write.Get("value").ConvertToInt()});
      }
      return true;
    };
  }
  // Hands over the log and empties it, so the next comparison sees only later writes.
  std::vector<Write> Take() {
    std::vector<Write> taken;
    taken.swap(writes);
    return taken;
  }

  std::vector<Write> writes;
  int commands = 0;
  int64_t failAt = -1;
};

// The line count is split into two bytes: 700 is 0x02BC, so 0x0202 gets 2 and 0x0203 gets 188. The
// code is the analog gain code, not the gain index.
std::vector<Write> Exposure(int lines, int code) {
  return {{0x0104, 1}, {0x0202, (lines >> 8) & 0xFF}, {0x0203, lines & 0xFF}, {0x0205, code}, {0x0104, 0}};
}
// Each gain takes two registers, high byte first: 0x0533 becomes 5 and 0x33. Register 0x3208 is
// written three times, so the order matters and not just the final values.
std::vector<Write> WhiteBalance(int red, int green, int blue) {
  return {{0x301C, 0xF0},       {0x3208, 0x00},         {0x5180, red >> 8},  {0x5181, red & 0xFF},
          {0x5182, green >> 8}, {0x5183, green & 0xFF}, {0x5184, blue >> 8}, {0x5185, blue & 0xFF},
          {0x3208, 0x10},       {0x3208, 0xA0}};
}

// Lets the paced updates run at once.
void Unpace(OV9724ExposureControl& control) { control.lastUpdate = ZqTimestamp::Now() - ZqTimeInterval::Seconds(1.0); }
void Unpace(OV9724WhiteBalanceControl& control) {
  control.lastUpdate = ZqTimestamp::Now() - ZqTimeInterval::Seconds(11.0);
}

RawRgbImage Uniform(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  // The rows have no padding, which lets the loop treat the picture as one run of pixels.
  RawRgbImage image({width, height}, 3, width * 3);
  for (int i = 0; i < width * height; ++i) {
    image.Data()[3 * i] = r;
    image.Data()[3 * i + 1] = g;
    image.Data()[3 * i + 2] = b;
  }
  return image;
}

TEST(OV9724Control, WritesTwoByteValuesAsHexadecimalTexts) {
  using Texts = std::pair<std::string, std::string>;
  EXPECT_EQ(OV9724Control::intTo2Bytes(700), (Texts{"02", "bc"}));
  EXPECT_EQ(OV9724Control::intTo2Bytes(0x1234), (Texts{"12", "34"}));
  // The low text is the last byte, 45, and the high text is all that remains above it.
  EXPECT_EQ(OV9724Control::intTo2Bytes(0x12345), (Texts{"123", "45"})) << "the high text is not cut";
}

TEST(OV9724ExposureControl, SendsTheLineLengthWhenMadeAndTheStartExposureOnReset) {
  Sensor sensor;
  OV9724ExposureControl control(sensor.Sink());
  EXPECT_EQ(sensor.Take(), (std::vector<Write>{{0x0104, 1}, {0x0342, 0x09}, {0x0343, 0x98}, {0x0104, 0}}));
  control.Reset();
  EXPECT_EQ(sensor.Take(), Exposure(700, 0)) << "700 lines: 0x0202 = 2, 0x0203 = 188";
  EXPECT_EQ(control.GetIntegrationTime(), 700);
  // The constructor already sends a command, so an empty sink fails here and not at the first
  // update.
  EXPECT_THROW(OV9724ExposureControl{OV9724Control::Sink()}, std::bad_function_call);
}

TEST(OV9724ExposureControl, StepsIntegrationTimeAndGainByTheBrightnessBand) {
  struct Case {
    int lines;
    int gainIndex;
    float brightness;
    int expectedLines;
    int expectedGainIndex;
    bool adjusted;
  };
  // Brightness 120 and 135 both leave the settings alone. At 50 lines and brightness 200 the
  // exposure is halved to 25 lines, reached as 2 lines times the gain 12.5 of index 57. A NaN
  // brightness with gain index -1 must end like the dark case of 50, at index 16.
  const Case cases[] = {
      {700, 0, 120.0f, 700, 0, false}, {700, 0, 135.0f, 700, 0, false}, {700, 0, 200.0f, 350, 0, true},
      {700, 0, 50.0f, 700, 16, true},  {50, 0, 200.0f, 2, 57, true},    {700, 0, 95.0f, 700, 1, true},
      {700, 0, 63.75f, 700, 4, true},  {700, 0, 160.0f, 600, 0, true},  {700, 0, 191.25f, 550, 0, true},
      {700, -1, NAN, 700, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << " lines, gain " << c.gainIndex << ", brightness " << c.brightness);
    Sensor sensor;
    OV9724ExposureControl control(sensor.Sink());
    control.integrationTime = c.lines;
    control.gainIndex = c.gainIndex;
    EXPECT_EQ(control.AdjustExposure(c.brightness), c.adjusted);
    EXPECT_EQ(control.integrationTime, c.expectedLines);
    EXPECT_EQ(control.gainIndex, c.expectedGainIndex);
  }
}

TEST(OV9724ExposureControl, PacesItsUpdatesAndSendsEachNewSetting) {
  Sensor sensor;
  OV9724ExposureControl control(sensor.Sink());
  control.Reset();
  sensor.Take();
  // True does not mean that something was sent: a call that comes too early also returns it. False
  // means that an evaluation found nothing to change, which the convergence test uses as its end
  // condition.
  EXPECT_TRUE(control.Update(200.0f)) << "within 0.25 s of construction";
  EXPECT_TRUE(sensor.Take().empty());
  EXPECT_EQ(control.GetIntegrationTime(), 700);
  Unpace(control);
  EXPECT_TRUE(control.Update(200.0f));
  EXPECT_EQ(sensor.Take(), Exposure(350, 0));
  Unpace(control);
  const ZqTimestamp before = control.lastUpdate;
  EXPECT_FALSE(control.Update(128.0f)) << "dead band";
  EXPECT_TRUE(sensor.Take().empty());
  EXPECT_GT(control.lastUpdate, before) << "the evaluation still counts";
}

TEST(OV9724ExposureControl, ChoosesGainsAndModesFromItsTables) {
  Sensor sensor;
  OV9724ExposureControl control(sensor.Sink());
  // The choice is the highest table gain not above the request: 1.06 stays at index 0 and 1.0625
  // reaches index 1. Requests outside the table end at index 0 or 63.
  const std::pair<float, int> gains[] = {{0.5f, 0}, {1.0f, 0}, {1.06f, 0}, {1.0625f, 1}, {100.0f, 63}, {12.5f, 57}};
  for (const auto& [gain, index] : gains) EXPECT_EQ(control.IndexOfAnalogGain(gain), index) << gain;
  const std::pair<int, int> rows[] = {{0, 0x00}, {1, 0x01}, {16, 0x10}, {32, 0x30}, {48, 0x70}, {57, 0x79}, {63, 0x7F}};
  for (const auto& [index, code] : rows) EXPECT_EQ(control.analogGainCodes.at(static_cast<size_t>(index)), code);
  EXPECT_FLOAT_EQ(control.analogGains.at(57), 12.5f);
  sensor.Take();
  // Mode1 is refused here but accepted below, once the unknown mode 7 has been stored. A request
  // that returns false sends nothing, yet it can still change what GetFps reports.
  EXPECT_FALSE(control.SetFps(OV9724ExposureControl::Mode1));
  EXPECT_FALSE(control.SetFps(static_cast<OV9724ExposureControl::OV9724Fps>(7)));
  EXPECT_EQ(control.GetFps(), 7);
  EXPECT_TRUE(sensor.Take().empty());
  EXPECT_TRUE(control.SetFps(OV9724ExposureControl::Mode1));
  EXPECT_EQ(sensor.Take(), (std::vector<Write>{{0x0104, 1}, {0x0342, 0x09}, {0x0343, 0x98}, {0x0104, 0}}));
  control.SetFlickerPeriod(OV9724ExposureControl::Hz60);
  EXPECT_EQ(control.maxIntegrationTime, 620);
}

TEST(OV9724Control, StopsACommandAtTheFirstFailedWrite) {
  Sensor sensor;
  // Must be set before the control is made, since its constructor sends the command. Entries 0 and
  // 1 pass and entry 2 is refused, and the constructor does not throw.
  sensor.failAt = 2;
  OV9724ExposureControl control(sensor.Sink());
  EXPECT_EQ(sensor.Take(), (std::vector<Write>{{0x0104, 1}, {0x0342, 0x09}}));
}

// A scene whose picture brightness grows with the exposure (integration time x gain) and
// saturates: the image-based loop brings it into the dead band and stays there.
TEST(OV9724ExposureControl, ConvergesOnSyntheticFramesOfAScene) {
  for (const double reflectance : {0.02, 0.05, 2.0}) {
    SCOPED_TRACE(reflectance);
    Sensor sensor;
    OV9724ExposureControl control(sensor.Sink());
    control.Reset();
    // Reads the control's present settings on each call, which closes the loop. From the reset
    // state of 700 lines and index 0, the three scenes start at about 14, 35 and a saturated 255.
    const auto brightness = [&] {
      const double exposure = control.integrationTime * control.analogGains.at(static_cast<size_t>(control.gainIndex));
      return static_cast<uint8_t>(std::min(255.0, reflectance * exposure));
    };
    bool settled = false;
    for (int step = 0; step < 30 && !settled; ++step) {
      const uint8_t value = brightness();
      Unpace(control);
      settled = !control.Update(Uniform(64, 48, value, value, value));
    }
    EXPECT_TRUE(settled);
    EXPECT_GE(brightness(), 120);
    EXPECT_LE(brightness(), 135);
    const auto writes = sensor.Take();
    // Guards the end() - 5 below. Earlier writes belong to the steps on the way; the last five
    // must match the final settings.
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(std::vector<Write>(writes.end() - 5, writes.end()),
              Exposure(control.integrationTime, control.analogGainCodes.at(static_cast<size_t>(control.gainIndex))));
  }
}

TEST(OV9724WhiteBalanceControl, ResetsTheStartGainsAndEvaluatesEveryTenSeconds) {
  Sensor sensor;
  OV9724WhiteBalanceControl control(sensor.Sink());
  // Unlike the exposure control, this one sends nothing until it is reset.
  EXPECT_EQ(sensor.commands, 0);
  control.Reset();
  EXPECT_EQ(sensor.Take(), WhiteBalance(0x0401, 0x03F4, 0x0533));
  // Here a call that comes too early returns false, the opposite of the exposure control.
  EXPECT_FALSE(control.Update(Uniform(16, 16, 200, 100, 50))) << "within 10 s of construction";
  EXPECT_TRUE(sensor.Take().empty());
  Unpace(control);
  EXPECT_TRUE(control.Update(Uniform(16, 16, 0, 0, 0))) << "black: both gains at their lower limit";
  EXPECT_EQ(sensor.Take(), WhiteBalance(512, 0x0400, 512));
  EXPECT_EQ(control.gains[0], 512);
  EXPECT_EQ(control.gains[2], 512);
}

// A grey scene seen through the sensor's red and blue gains (16-bit, 1024 = 1): the loop moves
// the gains until the picture is about neutral; then they stay within a few steps of 8-bit
// rounding.
TEST(OV9724WhiteBalanceControl, ConvergesOnSyntheticFramesOfAGreyScene) {
  Sensor sensor;
  OV9724WhiteBalanceControl control(sensor.Sink());
  control.Reset();
  sensor.Take();
  const auto frame = [&] {
    // Green stays at 110. With the start gains red is also 110, but blue is 110 * 1331 / 1024, cut
    // to 142, so the loop begins with a blue cast.
    const auto channel = [](double gain) { return static_cast<uint8_t>(std::min(255.0, 110.0 * gain / 1024.0)); };
    return Uniform(1280, 720, channel(control.gains[0]), channel(1024), channel(control.gains[2]));
  };
  std::vector<std::pair<int, int>> late;
  for (int step = 0; step < 30; ++step) {
    Unpace(control);
    if (control.Update(frame())) {
      // Take empties the log, so writes from an update that returned false would remain and break
      // the next comparison here.
      EXPECT_EQ(sensor.Take(), WhiteBalance(control.gains[0], 0x0400, control.gains[2])) << "green written as 0x0400";
    }
    if (step >= 20) late.push_back({control.gains[0], control.gains[2]});
  }
  // Pairs compare by their first member, so this gives the spread of red only; blue is compared
  // with the first late value. One 8-bit level is about 1024 / 110, or 9.3 gain steps, so a limit
  // of 12 allows little more than one level.
  const auto [redLow, redHigh] = std::minmax_element(late.begin(), late.end());
  EXPECT_LE(redHigh->first - redLow->first, 12) << "red settles";
  for (const auto& [red, blue] : late) EXPECT_NEAR(blue, late.front().second, 12) << "blue settles";
  const RawRgbImage settled = frame();
  EXPECT_NEAR(settled.Data()[0], settled.Data()[1], 10) << "red " << control.gains[0];
  EXPECT_NEAR(settled.Data()[2], settled.Data()[1], 10) << "blue " << control.gains[2];
  EXPECT_LT(control.gains[2], 1331) << "the blue cast of the start gains is gone";
}

TEST(OV9724WhiteBalanceControl, ConvertsBlackToNeutralLab) {
  Sensor sensor;
  OV9724WhiteBalanceControl control(sensor.Sink());
  std::vector<float> labMeans;
  std::vector<float> rgbMeans;
  auto lab = control.RGBToLab(Uniform(2, 2, 0, 0, 0), labMeans, rgbMeans);
  // In 8-bit Lab the two colour channels are offset by 128, so neutral black is 0, 128, 128.
  EXPECT_EQ(std::vector<uint8_t>(lab->Data(), lab->Data() + 3), (std::vector<uint8_t>{0, 128, 128}));
  // The given means of 200 and 10 lie far from the neutral 128, yet the black pixels must stay as
  // they are.
  control.Adjust(*lab, {0.0f, 200.0f, 10.0f});
  EXPECT_EQ(std::vector<uint8_t>(lab->Data(), lab->Data() + 3), (std::vector<uint8_t>{0, 128, 128})) << "k = 0";
}

}  // namespace ov9724_control_test
