#pragma once

#include <string>

// The names by which generation-2 array code looks up registers, flash fields and their values
// in the register map of the array type (ArrayNetworkRegisterMapping). Spelled as the map files
// spell them. A bit-field value is "<register>_ENUM_<field>_<value>", a whole-register value
// "<register>_VALUE_<value>"; "sampleMode" names both a register and a flash field, and the
// same value names serve both.
namespace ZqNetArrayGen2Names {

// "<name>_ENUM_<field>_<value>".
std::string BitFieldValueName(const std::string& name, const std::string& field, const std::string& value);
// "<name>_VALUE_<value>".
std::string RegisterValueName(const std::string& name, const std::string& value);

namespace Register {
constexpr const char* kForwardControl = "ForwardControl";
constexpr const char* kCameraSettings = "cameraSettings";
constexpr const char* kIcapCommand = "IcapCommand";
constexpr const char* kMainmode = "Mainmode";
constexpr const char* kResetTime = "ResetTime";
constexpr const char* kSampleMode = "sampleMode";
constexpr const char* kMicTimingLowFreqWeight = "MicTimingLowFreqWeight";
constexpr const char* kMicTimingHighFreqWeight = "MicTimingHighFreqWeight";
constexpr const char* kLedControlRed = "LedControlRed";
constexpr const char* kLedControlGreen = "LedControlGreen";
constexpr const char* kLedControlBlue = "LedControlBlue";
constexpr const char* kLedControlBlink = "LedControlBlink";
// Only their presence in the map is used: it selects the sensor stream version.
constexpr const char* kDisableControl = "disableControl";
constexpr const char* kSensorPacketInfo = "SensorPacketInfo";
// The camera sensor mailbox.
constexpr const char* kCameraRegDataMOSI = "cameraRegDataMOSI";
constexpr const char* kCameraRegAddressMOSI = "cameraRegAddressMOSI";
constexpr const char* kCameraRegDataMISO = "cameraRegDataMISO";
constexpr const char* kCameraRegAddressMISO = "cameraRegAddressMISO";
constexpr const char* kCameraRegCommand = "cameraRegCommand";
constexpr const char* kCameraAccessControl = "cameraAccessControl";
constexpr const char* kCameraDirectControl = "cameraDirectControl";
}  // namespace Register

// Fields of the flash-field block.
namespace FlashField {
constexpr const char* kCameraInfo = "CAMERAINFO";
constexpr const char* kIpUni = "IP_UNI";
constexpr const char* kIpMulti = "IP_MULTI";
constexpr const char* kMac0 = "MAC0";
constexpr const char* kMac1 = "MAC1";
constexpr const char* kProductId = "PRODUCT_ID";
constexpr const char* kProductVariant = "productVariant";
constexpr const char* kSampleMode = "sampleMode";
}  // namespace FlashField

namespace Value {
constexpr const char* kForwardControlEnable = "ForwardControl_VALUE_ENABLE";
constexpr const char* kForwardControlDisable = "ForwardControl_VALUE_DISABLE";
constexpr const char* kCameraSettingsSourceCameraChip = "cameraSettings_ENUM_source_camerachip";
constexpr const char* kCameraSettingsStopDataEnable = "cameraSettings_ENUM_stopdata_Enable";
constexpr const char* kCameraSettingsStopDataDisable = "cameraSettings_ENUM_stopdata_Disable";
constexpr const char* kIcapCommandStandardReboot = "IcapCommand_VALUE_STANDARDREBOOT";
constexpr const char* kMainmodeUpdate = "Mainmode_VALUE_UPDATE";
// Of the sampleMode register and flash field; 16537.5 Hz is spelled with "_" for the point.
constexpr const char* kSampleModeFrequency16537_5 = "sampleMode_ENUM_frequency_FS_16537_5";
constexpr const char* kSampleModeFrequency22050 = "sampleMode_ENUM_frequency_FS_22050";
constexpr const char* kSampleModeFrequency33075 = "sampleMode_ENUM_frequency_FS_33075";
constexpr const char* kSampleModeFrequency44100 = "sampleMode_ENUM_frequency_FS_44100";
constexpr const char* kSampleModeFrequency48000 = "sampleMode_ENUM_frequency_FS_48000";
constexpr const char* kSampleModeFrequencyDefault16537_5 = "sampleMode_ENUM_frequency_FS_default_16537_5";
constexpr const char* kSampleModeRegulationOn = "sampleMode_ENUM_regulation_on";
constexpr const char* kSampleModeRegulationOff = "sampleMode_ENUM_regulation_off";
constexpr const char* kLedControlBlinkExternalControlEnable = "LedControlBlink_ENUM_ExternalControl_enable";
constexpr const char* kLedControlBlinkExternalControlDisable = "LedControlBlink_ENUM_ExternalControl_disable";
constexpr const char* kLedControlBlinkBackOffOn = "LedControlBlink_ENUM_backoff_on";
constexpr const char* kLedControlBlinkBackOffOff = "LedControlBlink_ENUM_backoff_off";
constexpr const char* kLedControlBlinkFrontOffOn = "LedControlBlink_ENUM_frontoff_on";
constexpr const char* kLedControlBlinkFrontOffOff = "LedControlBlink_ENUM_frontoff_off";
constexpr const char* kCameraRegCommandWrite = "cameraRegCommand_ENUM_operation_WRITE";
constexpr const char* kCameraRegCommandRead = "cameraRegCommand_ENUM_operation_READ";
constexpr const char* kCameraDirectControlHardResetEnable = "cameraDirectControl_ENUM_hardreset_enable";
constexpr const char* kCameraDirectControlHardResetDisable = "cameraDirectControl_ENUM_hardreset_disable";
constexpr const char* kCameraInfoTypeFpgaCamera = "CAMERAINFO_ENUM_typeof_FPGACAMERA";
constexpr const char* kCameraInfoTypeIpCamera = "CAMERAINFO_ENUM_typeof_IPCAMERA";
constexpr const char* kCameraInfoModelStandard = "CAMERAINFO_ENUM_model_standard";
constexpr const char* kProductVariantDcControlCardRevA = "productVariant_ENUM_DCCard_DCControlCard_revA";
constexpr const char* kProductVariantDcControlCardRevB = "productVariant_ENUM_DCCard_DCControlCard_revB";
constexpr const char* kProductVariantDcControlCardRevC = "productVariant_ENUM_DCCard_DCControlCard_revC";
constexpr const char* kProductVariantSimpleDcDc = "productVariant_ENUM_DCCard_simpleDCDC";
}  // namespace Value

}  // namespace ZqNetArrayGen2Names
