#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/value/ZqValue.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZqUsbDebugCommands.h"

namespace {

using Table = ZqUsbDebugMicArrayGen1::CommandTable;
using ZqUsbDebugCommands::MakeProductionDevice;
using ZqUsbDebugCommands::Success;

constexpr uint16_t kCustomCameraTask = 128;

constexpr const char* kOv9724Opening = "static struct ov9724_register OV9724_REG_FULL[] = { ";
constexpr const char* kOv5640Opening = "static struct ov5640_register OV5640_REG_FULL[] = { ";

// The OV9724 rows for 10-bit raw output, address=value in hexadecimal.
constexpr const char* kOv9724Raw10Rows =
    "0103=01 0104=01 0101=01 0112=0A 0113=0A 0303=08 0340=0b 0341=e0 4801=0f 5001=73 3831=44 0202=02 0203=20 "
    "5000=06 5182=03 5183=70 5001=73 4800=04 4815=40 0305=02 0104=00 0100=01";

// The OV5640 start-up rows before its test pattern, by group.
const std::pair<const char*, const char*> kOv5640CommonRows[] = {
    {"Reset, clocks, PLL and analogue set-up",
     "3103=11 3008=82 3008=42 3103=03 3017=00 3018=00 3034=18 3035=11 3036=54 3037=13 3108=01 3630=36 3631=0e "
     "3632=e2 3633=12 3621=e0 3704=a0 3703=5a 3715=78 3717=01 370b=60 3705=1a 3905=02 3906=10 3901=0a 3731=12 "
     "3600=08 3601=33 302d=60 3620=52 371b=20 471c=50 4800=04 3a13=43 3a18=00 3a19=f8 3635=13 3636=03 3634=40 "
     "3622=01"},
    {"50/60 Hz detector", "3c01=34 3c04=28 3c05=98 3c06=00 3c07=07 3c08=00 3c09=1c 3c0a=9c 3c0b=40"},
    {"Mirror and flip", "3820=40 3821=06"},
    {"Image windowing",
     "3814=11 3815=11 3800=00 3801=00 3802=00 3803=00 3804=0a 3805=3f 3806=07 3807=9f 3808=0a 3809=20 380a=07 "
     "380b=98 380c=0b 380d=1c 380e=07 380f=b0 3810=00 3811=10 3812=00 3813=04 3618=04 3612=2b 3708=64 3709=12 "
     "370c=00"},
    {"Exposure and gain control",
     "3a02=07 3a03=b0 3a08=01 3a09=27 3a0a=00 3a0b=f6 3a0e=06 3a0d=08 3a14=07 3a15=b0 4001=02 4004=06"},
    {"System control", "3000=00 3002=1c 3004=ff 3006=c3 300e=45 302e=08 4300=30 4837=0a 501f=00 440e=00"},
    {"ISP control", "5000=a7 5001=83"},
    {"Auto white balance",
     "5180=ff 5181=f2 5182=00 5183=14 5184=25 5185=24 5186=09 5187=09 5188=09 5189=75 518a=54 518b=e0 518c=b2 "
     "518d=42 518e=3d 518f=56 5190=46 5191=f8 5192=04 5193=70 5194=f0 5195=f0 5196=03 5197=01 5198=04 5199=12 "
     "519a=04 519b=00 519c=06 519d=82 519e=38"},
    {"Colour matrix", "5381=1e 5382=5b 5383=08 5384=0a 5385=7e 5386=88 5387=7c 5388=6c 5389=10 538a=01 538b=98"},
    {"Colour interpolation",
     "5300=08 5301=30 5302=10 5303=00 5304=08 5305=30 5306=08 5307=16 5309=08 530a=30 530b=04 530c=06"},
    {"Gamma",
     "5480=01 5481=08 5482=14 5483=28 5484=51 5485=65 5486=71 5487=7d 5488=87 5489=91 548a=9a 548b=aa 548c=b8 "
     "548d=cd 548e=dd 548f=ea 5490=1d"},
    {"Special digital effects", "5580=02 5583=40 5584=10 5589=10 558a=00 558b=f8"},
    {"Lens correction",
     "5800=23 5801=14 5802=0f 5803=0f 5804=12 5805=26 5806=0c 5807=08 5808=05 5809=05 580a=08 580b=0d 580c=08 "
     "580d=03 580e=00 580f=00 5810=03 5811=09 5812=07 5813=03 5814=00 5815=01 5816=03 5817=08 5818=0d 5819=08 "
     "581a=05 581b=06 581c=08 581d=0e 581e=29 581f=17 5820=11 5821=11 5822=15 5823=28 5824=46 5825=26 5826=08 "
     "5827=26 5828=64 5829=26 582a=24 582b=22 582c=24 582d=24 582e=06 582f=22 5830=40 5831=42 5832=24 5833=26 "
     "5834=24 5835=22 5836=22 5837=26 5838=44 5839=24 583a=26 583b=28 583c=42 583d=ce 5025=00"},
    {"Exposure stable range", "3a0f=30 3a10=28 3a1b=30 3a1e=26 3a11=60 3a1f=14"},
    {"JPEG output and MIPI speed, then power on", "3002=00 3006=fb 3035=13 3821=26 4713=02 460c=20 3008=02"},
};

// Register-table text, built line by line.
class RegisterTableText {
 public:
  explicit RegisterTableText(const char* opening) { mText << opening << "\n"; }
  void Comment(const char* text) { mText << "    // " << text << "\n"; }
  // Rows given as "address=value" words, delay 0.
  void Rows(const char* rows) {
    std::istringstream words(rows);
    std::string word;
    while (words >> word) {
      const auto equals = word.find('=');
      Row(word.substr(0, equals), word.substr(equals + 1));
    }
  }
  void Row(const std::string& address, const std::string& value) {
    mText << "    {0x" << address << ", 0x" << value << ", 0x00},\n";
  }
  std::string Close() {
    mText << "};\n";
    return mText.str();
  }

 private:
  std::ostringstream mText;
};

// The first camera of the array's description: its part id and instance id.
struct CameraPart {
  uint16_t part;
  uint16_t instance;
};

CameraPart FirstCamera(const ZqUsbMicrophoneArrayGen1& array) {
  const auto cameras = array.GetArrayDescription().GetComponents(ArrayDescription::Component::Camera);
  if (cameras.empty()) throw std::runtime_error("The array has no camera");
  return {static_cast<uint16_t>(cameras.front().typeId), static_cast<uint16_t>(cameras.front().instanceId)};
}

// Parses the table and sends it to the camera as a custom camera task.
ZqKeyValueList WriteRegisterTable(const ZqMorvaneProductionDevice& production, const CameraPart& camera,
                                  const std::string& text) {
  const auto block = ZqMorvaneProductionDevice::GetCameraTaskDataFromHeaderFile(ZqBufferIoStream::Open(text));
  production.WriteCustomTask(camera.part, camera.instance, kCustomCameraTask, block);
  return Success();
}

}  // namespace

namespace ZqUsbDebugCommands {

void AddCameraCommands(Table& table, ZqUsbMicrophoneArrayGen1* array) {
  table["SetCameraInRAW10"] = {[array](ZqKeyValueList) {
                                 const auto production = MakeProductionDevice(*array);
                                 const CameraPart camera = FirstCamera(*array);
                                 RegisterTableText text(kOv9724Opening);
                                 text.Rows(kOv9724Raw10Rows);
                                 return WriteRegisterTable(*production, camera, text.Close());
                               },
                               "Set the camera in raw10 mode (NB: only OV9724)."};
  table["setCameraTestImage"] = {
      [array](ZqKeyValueList parameters) {
        const auto production = MakeProductionDevice(*array);
        const std::string imageSize = parameters.GetDefault("imageSize", "").GetString();
        const CameraPart camera = FirstCamera(*array);
        if (imageSize.empty()) {
          const auto driver = array->GetMorvaneDevice();
          for (const MvCameraMode& mode : driver->ListAvailableCameraModes(camera.part)) {
            if (mode.isDefault) {
              driver->SetCameraMode(camera.part, camera.instance, mode);
              break;
            }
          }
          return Success();
        }
        if (imageSize != "small" && imageSize != "large") throw std::runtime_error("Unknown value " + imageSize);
        RegisterTableText text(kOv5640Opening);
        for (const auto& [group, rows] : kOv5640CommonRows) {
          text.Comment(group);
          text.Rows(rows);
        }
        text.Comment("Test pattern");
        text.Row("503d", imageSize == "small" ? "80" : "82");
        return WriteRegisterTable(*production, camera, text.Close());
      },
      "Set the camera in image test mode, parameter \"imageSize\" with values 'small' or 'large'. If imageSize key "
      "is not present, a normal camera mode is set"};
  table["turnOffCamera"] = {[array](ZqKeyValueList) {
                              const auto production = MakeProductionDevice(*array);
                              const CameraPart camera = FirstCamera(*array);
                              RegisterTableText text(kOv5640Opening);
                              text.Row("3008", "82");
                              text.Row("3008", "42");
                              return WriteRegisterTable(*production, camera, text.Close());
                            },
                            "Turn off the camera"};
}

}  // namespace ZqUsbDebugCommands
