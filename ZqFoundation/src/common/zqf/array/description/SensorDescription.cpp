#include <zqf/array/description/SensorDescription.h>

#include <zqf/error/ZqException.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace {

using Component = ArrayDescription::Component;

std::optional<Component::Type> ComponentTypeOf(ZqSensorType type) {
  switch (type) {
    case ZqSensorType::Accelerometer:
      return Component::Accelerometer;
    case ZqSensorType::Gyro:
      return Component::Gyro;
    case ZqSensorType::Magnetometer:
      return Component::Magnetometer;
    case ZqSensorType::Temperature:
      return Component::Temperature;
    case ZqSensorType::ExternalInput:
      return Component::GpioInput;
  }
  return std::nullopt;
}

// The component of an external input that the array description does not list.
Component ExternalInputComponent(const ZqSensorStream& stream) {
  Component component;
  component.name = "ExternalInput" + std::to_string(stream.instanceId);
  component.type = Component::GpioInput;
  component.partName = "ExternalInput";
  component.typeId = stream.partId;
  component.instanceId = stream.instanceId;
  component.busAddress = -1;
  component.deviceAddress = -1;
  return component;
}

}  // namespace

SensorDescription::SensorDescription(const ZqKeyValueList& list, const ArrayDescription& arrayDescription)
    : mCalibrationData(list.Get("CalibrationData").GetKeyValueList()),
      mArrayDescription(arrayDescription),
      mStorageFormat(DoublePerIndex) {
  const ZqValueList& sensorList = list.Get("SensorList").GetValueList();
  for (const ZqValue& entry : sensorList) {
    const ZqKeyValueList& index = entry.GetKeyValueList();
    mIndexes.insert(ZqSensorStreamIndex{
        static_cast<uint16_t>(index.Get("partId").GetInt()), static_cast<uint16_t>(index.Get("instanceId").GetInt()),
        static_cast<ZqSensorType>(static_cast<int32_t>(index.Get("sensorType").GetInt())),
        static_cast<uint8_t>(index.Get("sensorStreamIndex").GetInt())});
  }
  if (sensorList.Size() == 2 && mIndexes.begin()->sensorType == ZqSensorType::ExternalInput) {
    mStorageFormat = PackedInputs;
  }
}

SensorDescription::SensorDescription(std::set<ZqSensorStreamIndex> indexes, const ZqKeyValueList& calibrationList,
                                     const ArrayDescription& arrayDescription)
    : mIndexes(std::move(indexes)),
      mCalibrationData(calibrationList),
      mArrayDescription(arrayDescription),
      mStorageFormat(DoublePerIndex) {}

SensorDescription::SensorDescription(const ArrayDescription& arrayDescription)
    : mIndexes{ZqSensorStreamIndex{0, 1, ZqSensorType::ExternalInput, 0},
               ZqSensorStreamIndex{0, 2, ZqSensorType::ExternalInput, 0}},
      mCalibrationData(ZqKeyValueList()),
      mArrayDescription(arrayDescription),
      mStorageFormat(PackedInputs) {}

std::vector<std::shared_ptr<const SensorDescription::SensorInstance>> SensorDescription::GetSensors(
    ZqSensorType type) const {
  const std::optional<Component::Type> componentType = ComponentTypeOf(type);
  const std::vector<Component> components =
      componentType ? mArrayDescription.GetComponents(*componentType) : std::vector<Component>{};

  std::vector<std::shared_ptr<const SensorInstance>> sensors;
  std::set<ZqSensorStream> handled;
  for (const ZqSensorStreamIndex& index : mIndexes) {
    const ZqSensorStream stream = index.GetSensorStream();
    if (index.sensorType != type || handled.contains(stream)) {
      continue;
    }
    std::optional<Component> carrier;
    for (const Component& component : components) {
      if (component.typeId == index.partId && component.instanceId == index.instanceId) {
        carrier = component;
        break;
      }
    }
    if (!carrier) {
      if (type != ZqSensorType::ExternalInput) {
        throw ZqException(ZqErrorKind::NotFound, "Did not find component");
      }
      carrier = ExternalInputComponent(stream);
    }
    sensors.push_back(std::make_shared<const SensorInstance>(
        SensorInstance{stream, *carrier, mCalibrationData.HasCalibration(stream)}));
    handled.insert(stream);
  }
  return sensors;
}

bool SensorDescription::IsImuAvailable() const {
  return !GetSensors(ZqSensorType::Accelerometer).empty() && !GetSensors(ZqSensorType::Gyro).empty() &&
         !GetSensors(ZqSensorType::Magnetometer).empty();
}

SensorDescription::DataFormat SensorDescription::GetDataFormat(
    const std::shared_ptr<const SensorInstance>& sensor) const {
  switch (sensor->sensorStream.sensorType) {
    case ZqSensorType::Accelerometer:
    case ZqSensorType::Gyro:
    case ZqSensorType::Magnetometer:
      return Vector3;
    case ZqSensorType::Temperature:
    case ZqSensorType::ExternalInput:
      return SingleValue;
  }
  throw ZqException(ZqErrorKind::InvalidInput, "SensorDescription::GetDataFormat: unknown sensor type");
}

std::shared_ptr<const SensorCalibration> SensorDescription::GetSensorCalibration(const ZqSensorStream& stream) const {
  return mCalibrationData.GetSensorCalibration(stream);
}

std::size_t SensorDescription::GetIndexOf(uint16_t partId, uint16_t instanceId, ZqSensorType type,
                                          uint8_t sensorStreamIndex) const {
  const auto found = mIndexes.find(ZqSensorStreamIndex{partId, instanceId, type, sensorStreamIndex});
  return static_cast<std::size_t>(std::distance(mIndexes.begin(), found));
}

ZqKeyValueList SensorDescription::AsList() const {
  ZqValueList sensorList;
  for (const ZqSensorStreamIndex& index : mIndexes) {
    sensorList.Add(ZqValue(ZqKeyValueList{
        {"partId", ZqValue(static_cast<int>(index.partId))},
        {"instanceId", ZqValue(static_cast<int>(index.instanceId))},
        {"sensorType", ZqValue(static_cast<int>(index.sensorType))},
        {"sensorStreamIndex", ZqValue(static_cast<int>(index.sensorStreamIndex))},
    }));
  }
  return ZqKeyValueList{{"CalibrationData", ZqValue(mCalibrationData.GetList())},
                        {"SensorList", ZqValue(std::move(sensorList))}};
}
