#pragma once

#include <zqf/usb/access/ZqUsbTypes.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>

#include "usb/access/ZqSimulatedUsbDevice.h"

#include <memory>

// The USB face of a simulated controller card: a ZqSimulatedUsbDevice with the card's identity
// (vendor 0x2E33, the card's product), one configuration (value 1) whose interface 0 has bulk OUT
// 0x01, bulk IN 0x82 and interrupt IN 0x83 (the interrupt endpoint's maximum packet size is the
// card's event packet size), and the card's handlers for every transfer. Faults of the USB layer
// itself (time-outs, stalls, removal) can be injected on the device as for any simulated device.
// The card must outlive the device.
inline std::shared_ptr<ZqSimulatedUsbDevice> MakeSimulatedCardUsbDevice(ZqSimulatedControllerCard& card) {
  ZqSimulatedUsbDevice::Identity identity;
  identity.ids = {ZqSimulatedControllerCard::kVendorId, card.GetProductId()};
  auto device = std::make_shared<ZqSimulatedUsbDevice>(identity);
  auto configuration = std::make_shared<ZqUsbConfig>();
  configuration->value = 1;
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->number = 0;
  interface->alternateSettingCount = 1;
  interface->endpoints = {{{0x01, false, 512, 0, 0},
                           {0x82, true, 512, 0, 0},
                           {0x83, true, ZqSimulatedControllerCard::kInterruptPacketSize, 1, 0}}};
  configuration->interfaces.push_back(interface);
  device->SetConfigurations({configuration}, 0);
  device->SetMaxIsoPacketSize(ZqSimulatedControllerCard::kInterruptPacketSize);
  device->SetControlHandler([&card](const ZqSimulatedUsbDevice::ControlRequest& request, unsigned char* data) {
    return card.HandleControl(request.requestType, request.request, request.value, request.index, request.length, data);
  });
  device->SetTransferHandler([&card](uint8_t endpoint, unsigned char* data, int32_t length) {
    return card.HandleTransfer(endpoint, data, length);
  });
  return device;
}
