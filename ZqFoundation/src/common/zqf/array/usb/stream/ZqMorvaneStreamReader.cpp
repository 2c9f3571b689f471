#include <zqf/array/usb/stream/ZqMorvaneStream.h>

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace ZqMorvaneStream {

namespace {

constexpr int kIsoTransfers = 4;
constexpr int kIsoPacketsPerTransfer = 32;
// 8 micro-frames x 4 frames: the 32 packets of one transfer.
constexpr ZqUsbIsoEndpointConfig kIsoConfig{8, 4, 1};
constexpr uint32_t kBulkTimeoutMs = 1000;
constexpr int32_t kOtherError = -99;

// When the previous isochronous delivery of the process finished storing, in microseconds of
// the wall clock; only for the interval of the statistics message.
std::atomic<int64_t> gPreviousDeliveryEnd{0};

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return value == 0 ? "0" : text;
}

std::string Address(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

int32_t ErrorCode(const std::exception& error) {
  const auto* usb = dynamic_cast<const ZqUsbDeviceException*>(&error);
  return usb ? usb->GetErrorCode() : kOtherError;
}

// The callback of one isochronous transfer: stores the packets that arrived with data.
ZqUsbDevice::IsoCallback MakeIsoCallback(const std::shared_ptr<MvStreamHandle>& handle, int32_t requested) {
  return [handle, requested](std::shared_ptr<ZqDataBlock> data) {
    MvStreamHandle& h = *handle;
    const int64_t start = NowMicroseconds();
    const uint64_t good = data ? data->Size() : 0;
    if (good > 0) WriteToRing(h, static_cast<const uint8_t*>(data->Data()), good);
    const int64_t end = NowMicroseconds();
    const int64_t interval = start - gPreviousDeliveryEnd.exchange(end);
    if (h.reportTransferStatistics) {
      Report(h, true,
             "[Transfer] Bytes recieved = " + std::to_string(good) + " / " + std::to_string(requested) + ". Interval " +
                 std::to_string(interval) + ", process time " + std::to_string(end - start));
    }
    return true;
  };
}

// Reports what became of the transfer of table entry `entry` (number `index`) as the reader's
// messages say it.
ZqUsbDevice::ZqUsbIsoContext::EventFunction MakeIsoEvents(const std::shared_ptr<MvStreamHandle>& handle,
                                                          const void* entry) {
  return [handle, entry](const ZqUsbDevice::ZqUsbIsoEvent& event) {
    using Kind = ZqUsbDevice::ZqUsbIsoEvent::Kind;
    MvStreamHandle& h = *handle;
    const std::string transfer = Address(event.transfer);
    switch (event.kind) {
      case Kind::Completed:
        if (event.status != 0) {
          Report(h, h.reportErrors, "[Transfer] Error (" + std::to_string(event.status) + "). Transfer not completed.");
        }
        for (size_t i = 0; i < event.packets.size(); ++i) {
          if (event.packets[i].status == 0) continue;
          Report(h, h.reportErrors,
                 "[Transfer] Error (" + std::to_string(event.packets[i].status) + "). Iso packet " + std::to_string(i) +
                     " not completed.");
        }
        break;
      case Kind::Cancelled:
        Report(h, h.reportProgress, "[Transfer] Cancel signalled for transfer " + transfer);
        Report(h, h.reportErrors, "[Transfer] Error (" + std::to_string(event.status) + "). Transfer not completed.");
        Report(h, h.reportProgress, "[Transfer] Transfer (" + transfer + "cancelled.");
        break;
      case Kind::ResubmitFailed:
        if (event.firstFailure && event.status != 0) {
          Report(h, h.reportErrors,
                 "[Transfer] Error (" + std::to_string(event.status) +
                     "). Failed initial resubmit after incomplete iso transfer " + transfer);
        }
        break;
      case Kind::DeviceGone:
        if (h.reportErrors) {
          Report(h, true,
                 "[Transfer] Error (" + std::to_string(event.error) + "). Failed to resubmit iso transfer (" +
                     transfer + ") because device is gone. Not resubmitting.");
        } else {
          Report(h, h.reportProgress, "[Transfer] Transfer (" + transfer + "cancelled.");
        }
        break;
      case Kind::CancelNotFound:
        Report(h, h.reportErrors,
               "[Reader] Iso transfer " + Address(entry) + " not found. May already be cancelled/completed.");
        break;
      case Kind::CancelFailed:
        Report(h, h.reportErrors,
               "[Reader] Error (" + std::to_string(event.error) + "). Failed to cancel iso transfer " + Address(entry));
        break;
    }
  };
}

void ReadIsochronous(const std::shared_ptr<MvStreamHandle>& handle) {
  MvStreamHandle& h = *handle;
  ZqUsbDevice& usb = *h.usbDevice;
  Report(h, h.reportProgress, "[Reader] Setting up for ISO transfers.");
  std::array<std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext>, kIsoTransfers> transfers{};
  bool failed = false;
  try {
    const int32_t packetLength = usb.GetMaxIsoPacketSize(h.endpoint);
    const int32_t bufferSize = kIsoPacketsPerTransfer * packetLength;
    Report(h, h.reportProgress, "[Reader] Iso packet size = " + std::to_string(packetLength));
    Report(h, h.reportProgress, "[Reader] Iso packet count = " + std::to_string(kIsoPacketsPerTransfer));
    Report(h, h.reportProgress, "[Reader] Iso buffer size = " + std::to_string(bufferSize));
    for (int i = 0; i < kIsoTransfers && !failed; ++i) {
      try {
        transfers[i] = usb.SetupIsoTransfer(h.endpoint, kIsoConfig, 0, MakeIsoCallback(handle, bufferSize));
      } catch (const std::exception&) {
        Report(h, h.reportErrors, "[Reader] Error. Failed to allocate libusb transfer.");
        failed = true;
        break;
      }
      Report(h, h.reportProgress,
             "[Reader] Allocated transfer #" + std::to_string(i) + " (" + Address(&transfers[i]) + ").");
      transfers[i]->events = MakeIsoEvents(handle, &transfers[i]);
      try {
        usb.IsoTransfer(*transfers[i]);
      } catch (const std::exception& error) {
        Report(h, h.reportErrors,
               "[Reader] Error (" + std::to_string(ErrorCode(error)) + "). Failed to submit transfer request #" +
                   std::to_string(i));
        Report(h, h.reportErrors, "[Reader] Bailing due to previous error(s).");
        failed = true;
        break;
      }
      Report(h, h.reportProgress, "[Reader] Submitted transfer #" + std::to_string(i));
    }
  } catch (const std::exception& error) {
    Report(h, h.reportErrors,
           "[Reader] Error (" + std::to_string(ErrorCode(error)) + "). Failed to query the iso packet size.");
    failed = true;
  }
  // The transfers complete on the USB layer's event thread; the reader waits for its exit.
  if (!failed) {
    std::unique_lock<std::mutex> reader(h.readerLock);
    h.readerSignal.wait(reader, [&] { return h.readerExitRequested.load(); });
    Report(h, h.reportProgress, "[Reader] Received exit signal.");
  }
  Report(h, h.reportProgress, "[Reader] Cancelling transfers.");
  for (int i = 0; i < kIsoTransfers; ++i) {
    if (!transfers[i]) continue;
    Report(h, h.reportProgress,
           "[Reader] Cancelling transfer #" + std::to_string(i) + " (" + Address(&transfers[i]) + ").");
    try {
      usb.TeardownIsoTransfer(*transfers[i]);
    } catch (const std::exception& error) {
      Report(h, h.reportErrors,
             "[Reader] Error (" + std::to_string(ErrorCode(error)) + "). Failed to cancel iso transfer " +
                 Address(&transfers[i]));
    }
    ++h.finishedTransferCount;
  }
  Report(h, h.reportProgress, "[Reader] Exiting libusb events loop.");
  Report(h, h.reportProgress, "[Reader] Freeing transfers.");
  for (int i = 0; i < kIsoTransfers; ++i) {
    if (!transfers[i]) continue;
    Report(h, h.reportProgress,
           "[Reader] Freeing transfer #" + std::to_string(i) + " (" + Address(&transfers[i]) + ").");
    transfers[i].reset();
  }
}

void ReadBulk(MvStreamHandle& h) {
  Report(h, h.reportProgress, "[Reader] Setting up for BULK transfers.");
  std::vector<uint8_t> buffer(h.bulkBufferSize, 0);
  while (!h.readerExitRequested) {
    int32_t transferred = 0;
    try {
      h.usbDevice->BulkTransfer(h.endpoint, buffer.data(), static_cast<int32_t>(buffer.size()), transferred,
                                kBulkTimeoutMs);
    } catch (const std::exception& error) {
      const auto* usb = dynamic_cast<const ZqUsbDeviceException*>(&error);
      if (!usb || !usb->IsTimeout()) {
        Report(h, h.reportErrors,
               "[Reader] Error (" + std::to_string(ErrorCode(error)) + "). Failed to read bulk input.");
        break;
      }
    }
    transferred = std::max<int32_t>(transferred, 0);
    Report(h, h.reportTransferStatistics, "[Reader] Bytes recieved = " + std::to_string(transferred));
    if (transferred > 0) {
      h.bytesReceived += static_cast<uint64_t>(transferred);
      WriteToRing(h, buffer.data(), static_cast<uint64_t>(transferred));
    }
  }
  if (h.readerExitRequested) Report(h, h.reportProgress, "[Reader] Received exit signal.");
  Report(h, h.reportProgress, "[Reader] Freeing read buffer(s).");
  Report(h, h.reportProgress, "[Reader] Freeing buffer " + Address(&buffer));
}

// Asks the writer to write what the ring holds and to end, and waits for it up to the five
// second deadline.
void StopWriter(MvStreamHandle& h) {
  const auto deadline =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(5);
  std::unique_lock<std::mutex> writer(h.writerLock);
  h.writerExitRequested = true;
  h.writerSignal.notify_all();
  Report(h, h.reportProgress, "[Reader] Waiting for writer thread to finish (up to 5 seconds).");
  if (!h.writerSignal.wait_until(writer, deadline, [&] { return !h.writerRunning; })) {
    Report(h, h.reportErrors, "[Reader] Error (110). Failed to wait on writer thread exit signal.");
  }
}

}  // namespace

void ReaderThreadMain(std::shared_ptr<MvStreamHandle> handle) {
  MvStreamHandle& h = *handle;
  Report(h, h.reportProgress, "[Reader] Starting read loop on endpoint " + Hex(h.endpoint));
  try {
    if (h.isIso) {
      ReadIsochronous(handle);
    } else {
      ReadBulk(h);
    }
  } catch (const std::exception& error) {
    Report(h, h.reportErrors, std::string("[Reader] Error (-99). ") + error.what());
  }
  StopWriter(h);
  Report(h, h.reportProgress, "[Reader] Thread terminated.");
  std::lock_guard<std::mutex> reader(h.readerLock);
  h.readerRunning = false;
  h.readerSignal.notify_all();
}

}  // namespace ZqMorvaneStream
