#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/morvane/protocol/ZqMorvaneDataMaps.h>
#include <zqf/value/ZqKeyValueList.h>

#include <stdexcept>

bool ZqMorvaneDeviceGen1_1_0::IsGlobalStreamingEnabled(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_EnableGlobalStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_DisableGlobalStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::IsAudioStreamingEnabled(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::EnableAudioStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::DisableAudioStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::IsVideoStreamingEnabled(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::EnableVideoStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::DisableVideoStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

bool ZqMorvaneDeviceGen1_1_0::IsSensorStreamingEnabled(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::EnableSensorStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::DisableSensorStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::StartStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::StopStreaming(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

MvCameraMode ZqMorvaneDeviceGen1_1_0::GetCameraMode(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::SetCameraMode(uint16_t, uint16_t, const MvCameraMode&) {
  throw std::logic_error("unimplemented");
}

uint16_t ZqMorvaneDeviceGen1_1_0::GetCameraFrameSize(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::SetCameraFrameSize(uint16_t, uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

std::vector<MvCameraMode> ZqMorvaneDeviceGen1_1_0::_ListAvailableCameraModes(uint16_t) {
  throw std::logic_error("unimplemented");
}

MvAudioSampleRate ZqMorvaneDeviceGen1_1_0::GetAudioSampleRate(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::SetAudioSampleRate(uint16_t, uint16_t, MvAudioSampleRate) {
  throw std::logic_error("unimplemented");
}

std::vector<MvAudioSampleRate> ZqMorvaneDeviceGen1_1_0::_GetAvailableSampleRatesForIso() {
  throw std::logic_error("unimplemented");
}

std::vector<MvAudioSampleRate> ZqMorvaneDeviceGen1_1_0::_GetAvailableSampleRatesForBulk() {
  throw std::logic_error("unimplemented");
}

MvAudioSampleRate ZqMorvaneDeviceGen1_1_0::_GetCachedSampleRate() {
  throw std::logic_error("unimplemented");
}

std::vector<uint16_t> ZqMorvaneDeviceGen1_1_0::_GetTaskListUsingControlEndpoint() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_GetTaskUsingControlEndpoint(uint16_t) {
  throw std::logic_error("unimplemented");
}

std::vector<MvTaskInfo> ZqMorvaneDeviceGen1_1_0::_GetAllAvailableTasks() {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadTaskData(uint16_t, uint16_t, uint16_t, uint32_t) {
  throw std::logic_error("unimplemented");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadTaskDataUsingControlEndpoint(std::shared_ptr<const ZqDataBlock>, uint16_t, uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteTaskData(uint16_t, uint16_t, uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_WriteTaskDataUsingControlEndpoint(uint16_t, std::shared_ptr<const ZqDataBlock>) {
  throw std::logic_error("unimplemented");
}

uint16_t ZqMorvaneDeviceGen1_1_0::_GetTaskIdForOperation(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

uint16_t ZqMorvaneDeviceGen1_1_0::_GetTaskIdForOperationUsingControlEndpoint(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

void ZqMorvaneDeviceGen1_1_0::_TriggerTaskUsingControlEndpoint(uint16_t, uint16_t) {
  throw std::logic_error("unimplemented");
}

MvTaskStatus ZqMorvaneDeviceGen1_1_0::_GetTaskStatus() {
  throw std::logic_error("unimplemented");
}

