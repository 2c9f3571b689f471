/*
 * Drives the isochronous transfers of a ZqLibUsbDevice against a fake libusb and checks delivery,
 * resubmission, event reports and teardown. A test sets up a context, submits it with IsoTransfer,
 * then plays libusb's part by filling in results and invoking the transfer's own callback through
 * Complete. The device answers by calling the context's callback and submitting the same transfer
 * again, which shows in the fake's call counts. Teardown of a transfer in flight blocks until its
 * cancellation is confirmed, so another thread has to run the fake's events meanwhile; a transfer
 * that is idle or already done can be torn down directly.
 */
#include "support/ZqLogCapture.h"
#include "usb/access/ZqFakeLibUsb.h"

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqLibUsbContext.h>
#include <zqf/usb/access/ZqLibUsbDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPacketSize = 100;

class IsoTransferTest : public ::testing::Test {
 protected:
  // Leaves the device open before the test body runs, since setup and submission go through its
  // handle.
  IsoTransferTest() : fake_(std::make_shared<ZqFakeLibUsb>()) {
    ZqFakeLibUsb::Device data;
    data.maxIsoPacketSize = kPacketSize;
    raw_ = fake_->AddDevice(data);
    device_ = std::make_shared<ZqLibUsbDevice>(raw_, std::make_shared<ZqLibUsbContext>(fake_));
    device_->Open();
  }

  // Two micro frames of two frames: four packets. Deliveries go to deliveries_ unless a callback
  // is given.
  std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext> SetupContext(ZqUsbDevice::IsoCallback callback = {}) {
    if (!callback) {
      // Reached only without a callback of the test's own; such a test leaves deliveries_ empty
      // whatever arrives.
      callback = [this](std::shared_ptr<ZqDataBlock> block) {
        deliveries_.push_back(block);
        return true;
      };
    }
    return device_->SetupIsoTransfer(0x87, {2, 2, 4, 0}, 50, std::move(callback));
  }

  // Completes the transfer as libusb would, with the given packet results.
  void Complete(libusb_transfer* transfer, int status, std::vector<std::pair<int, int>> packets = {}) {
    // Has to precede the callback, which may submit this same transfer again before it returns.
    fake_->Completing(transfer);
    transfer->status = static_cast<libusb_transfer_status>(status);
    // Packets left out keep their descriptors as they are. The list must not be longer than the
    // four packets the transfer was set up with.
    for (size_t i = 0; i < packets.size(); ++i) {
      transfer->iso_packet_desc[i].status = static_cast<libusb_transfer_status>(packets[i].first);
      transfer->iso_packet_desc[i].actual_length = static_cast<unsigned int>(packets[i].second);
    }
    // Runs the device's completion code on the calling thread. The transfer must not be touched
    // afterwards: a teardown on another thread may free it as soon as the completion is done with
    // it.
    transfer->callback(transfer);
  }

  // Tears down while another thread handles the USB events, as the discovery's thread does.
  void TeardownWithEvents(ZqUsbDevice::ZqUsbIsoContext& context) {
    std::atomic<bool> stop{false};
    // Without this thread nobody would deliver the cancellation that teardown waits for, and
    // teardown would end in its time-out.
    std::thread events([&] {
      while (!stop) fake_->RunEvents();
    });
    device_->TeardownIsoTransfer(context);
    // Set only after teardown has returned, so events keep running for the whole wait; the join
    // then ends the thread before the flag it reads goes out of scope.
    stop = true;
    events.join();
  }

  std::shared_ptr<ZqFakeLibUsb> fake_;
  // Kept so that a test can change the fake's data for this device after construction.
  libusb_device* raw_;
  std::shared_ptr<ZqLibUsbDevice> device_;
  // A delivery without data is stored as a null entry, so the size counts callbacks, not blocks
  // with bytes.
  std::vector<std::shared_ptr<ZqDataBlock>> deliveries_;
};

std::vector<unsigned char> Bytes(const std::shared_ptr<ZqDataBlock>& block) {
  // A null block compares as no bytes instead of being dereferenced.
  if (!block) return {};
  auto* data = static_cast<unsigned char*>(block->Data());
  return {data, data + block->Size()};
}

}  // namespace

TEST_F(IsoTransferTest, SetupShapesTheTransferWithoutSubmitting) {
  auto context = SetupContext();
  libusb_transfer* transfer = context->transfer;
  EXPECT_EQ(context->bufferSize, 4 * kPacketSize);
  EXPECT_EQ(transfer->num_iso_packets, 4);
  EXPECT_EQ(transfer->length, 4 * kPacketSize);
  EXPECT_EQ(transfer->endpoint, 0x87);
  EXPECT_EQ(transfer->type, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS);
  EXPECT_EQ(transfer->timeout, 50u);
  // With this flag libusb frees the packet buffer together with the transfer, so nobody else may
  // free it.
  EXPECT_TRUE(transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER);
  EXPECT_EQ(transfer->dev_handle, device_->GetDeviceHandle());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(transfer->iso_packet_desc[i].length, static_cast<unsigned>(kPacketSize));
  EXPECT_EQ(fake_->CallCount("submit"), 0u);
  // Nothing was submitted, so no cancellation has to be confirmed and no event thread is needed.
  device_->TeardownIsoTransfer(*context);
}

TEST_F(IsoTransferTest, SetupFailuresRaise) {
  // A negative size stands for the libusb error of the size query, which setup must raise instead
  // of using it as a length.
  fake_->DeviceData(raw_).maxIsoPacketSize = LIBUSB_ERROR_NOT_FOUND;
  EXPECT_THROW(SetupContext(), ZqUsbDeviceException);
  // Restored so that the second attempt gets past the size query and fails at the allocation.
  fake_->DeviceData(raw_).maxIsoPacketSize = kPacketSize;
  fake_->Script("alloc_transfer", {1});
  try {
    SetupContext();
    FAIL();
  } catch (const ZqException& e) {
    EXPECT_STREQ(e.what(), "Failed to allocate libusb transfer.");
  }
}

TEST_F(IsoTransferTest, CompletedTransferDeliversTheGoodPacketsBackToBack) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> packets;  // status, actual length
    std::vector<int> expectedPackets;          // packet index per delivered run of bytes
    // Runs parallel to expectedPackets: entry k is the number of bytes taken from packet
    // expectedPackets[k].
    std::vector<int> expectedLengths;
  };
  // In "second failed" the good data lies at buffer offsets 0 to 9, 200 to 219 and 300 to 329, and
  // must arrive as one block of 60 bytes without the gaps. The failed packet is dropped although
  // it claims 100 bytes.
  const Case cases[] = {
      {"all full", {{0, 100}, {0, 100}, {0, 100}, {0, 100}}, {0, 1, 2, 3}, {100, 100, 100, 100}},
      {"second failed", {{0, 10}, {LIBUSB_TRANSFER_ERROR, 100}, {0, 20}, {0, 30}}, {0, 2, 3}, {10, 20, 30}},
      {"empty packets skipped", {{0, 0}, {0, 7}, {0, 0}, {0, 1}}, {1, 3}, {7, 1}},
      {"nothing arrived", {{0, 0}, {0, 0}, {LIBUSB_TRANSFER_STALL, 0}, {0, 0}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliveries_.clear();
    auto context = SetupContext();
    device_->IsoTransfer(*context);
    // Byte j of packet p gets the value 50p + j, so a run copied from the wrong offset shows up:
    // offset 205 is packet 2, byte 5, value 105. The largest value, 3 * 50 + 99 = 249, still fits
    // a byte.
    for (int i = 0; i < 4 * kPacketSize; ++i)
      context->transfer->buffer[i] = static_cast<unsigned char>(i / kPacketSize * 50 + i % kPacketSize);
    // Taken after the first submission, because the count runs on over the cases; only the
    // resubmission may add to it.
    const size_t submits = fake_->CallCount("submit");
    Complete(context->transfer, LIBUSB_TRANSFER_COMPLETED, c.packets);
    ASSERT_EQ(deliveries_.size(), 1u);
    std::vector<unsigned char> expected;
    for (size_t k = 0; k < c.expectedPackets.size(); ++k) {
      for (int j = 0; j < c.expectedLengths[k]; ++j)
        expected.push_back(static_cast<unsigned char>(c.expectedPackets[k] * 50 + j));
    }
    if (expected.empty()) {
      // The callback still runs once when no packet brought data, with a null block.
      EXPECT_EQ(deliveries_[0], nullptr);
    } else {
      EXPECT_EQ(Bytes(deliveries_[0]), expected);
    }
    EXPECT_EQ(fake_->CallCount("submit"), submits + 1) << "resubmitted";
    // The resubmitted transfer is in flight again, so teardown needs the event thread.
    TeardownWithEvents(*context);
  }
}

TEST_F(IsoTransferTest, FailedStatusesResubmitWithoutDeliveringAndCancelledFinishes) {
  // Even a status of NO_DEVICE leads to another submission; it is the error returned by a
  // submission that ends the streaming, as the next test shows. Only a cancelled transfer is
  // finished by its status.
  const std::pair<int, bool> cases[] = {
      {LIBUSB_TRANSFER_ERROR, true},    {LIBUSB_TRANSFER_TIMED_OUT, true}, {LIBUSB_TRANSFER_STALL, true},
      {LIBUSB_TRANSFER_OVERFLOW, true}, {LIBUSB_TRANSFER_NO_DEVICE, true}, {LIBUSB_TRANSFER_CANCELLED, false},
  };
  for (auto [status, resubmitted] : cases) {
    SCOPED_TRACE(status);
    deliveries_.clear();
    auto context = SetupContext();
    device_->IsoTransfer(*context);
    const size_t submits = fake_->CallCount("submit");
    Complete(context->transfer, status);
    EXPECT_TRUE(deliveries_.empty());
    EXPECT_EQ(fake_->CallCount("submit"), submits + (resubmitted ? 1 : 0));
    {
      // The done flag is shared with the completion code and read under the context's mutex.
      std::lock_guard<std::mutex> lock(context->mutex);
      EXPECT_EQ(context->done, !resubmitted);
    }
    TeardownWithEvents(*context);
  }
  EXPECT_TRUE(fake_->liveTransfers.empty());
}

TEST_F(IsoTransferTest, ResubmissionRetriesUntilTheDeviceIsGone) {
  auto context = SetupContext();
  device_->IsoTransfer(*context);
  // Scripted after IsoTransfer, so the first submission succeeds and the errors meet the
  // resubmissions.
  fake_->Script("submit", {LIBUSB_ERROR_IO, LIBUSB_ERROR_BUSY, LIBUSB_ERROR_NO_DEVICE});
  Complete(context->transfer, LIBUSB_TRANSFER_COMPLETED, {{0, 1}, {0, 0}, {0, 0}, {0, 0}});
  // One initial submission plus three failed attempts: IO and BUSY are retried, NO_DEVICE ends the
  // loop.
  EXPECT_EQ(fake_->CallCount("submit"), 4u);
  EXPECT_TRUE(context->done);
  // The context is already done, so teardown has nothing to wait for and runs without an event
  // thread.
  device_->TeardownIsoTransfer(*context);
  EXPECT_TRUE(fake_->liveTransfers.empty());
}

// What became of each return of a transfer, told to the context's events in order: its status
// and packets, each failed resubmission (the first marked), a device that is gone, the cancel.
TEST_F(IsoTransferTest, TellsItsEventsWhatBecameOfTheTransfer) {
  using Event = ZqUsbDevice::ZqUsbIsoEvent;
  auto context = SetupContext();
  std::vector<std::string> told;
  // Installed before the submission so that no event is missed. It captures locals of the test by
  // reference and must not be called after they are gone.
  context->events = [&](const Event& event) {
    std::string text;
    switch (event.kind) {
      case Event::Kind::Completed:
        text = "completed " + std::to_string(event.status);
        for (const Event::Packet& packet : event.packets) {
          // Written as status:actual/requested, so 7 bytes received in a packet of 100 read
          // "0:7/100".
          text += " " + std::to_string(packet.status) + ":" + std::to_string(packet.actualLength) + "/" +
                  std::to_string(packet.length);
        }
        break;
      case Event::Kind::Cancelled:
        text = "cancelled " + std::to_string(event.status);
        break;
      case Event::Kind::ResubmitFailed:
        text = "resubmit " + std::to_string(event.error) + (event.firstFailure ? " first" : "") + " after " +
               std::to_string(event.status);
        break;
      case Event::Kind::DeviceGone:
        text = "gone " + std::to_string(event.error);
        break;
      case Event::Kind::CancelNotFound:
        text = "not found";
        break;
      case Event::Kind::CancelFailed:
        text = "cancel failed " + std::to_string(event.error);
        break;
    }
    EXPECT_EQ(event.transfer, context->transfer) << text;
    told.push_back(text);
  };
  device_->IsoTransfer(*context);
  Complete(context->transfer, LIBUSB_TRANSFER_COMPLETED, {{0, 100}, {LIBUSB_TRANSFER_ERROR, 0}, {0, 7}, {0, 0}});
  Complete(context->transfer, LIBUSB_TRANSFER_ERROR);
  fake_->Script("submit", {LIBUSB_ERROR_IO, LIBUSB_ERROR_BUSY, LIBUSB_ERROR_NO_DEVICE});
  Complete(context->transfer, LIBUSB_TRANSFER_TIMED_OUT);
  // The failed transfer (status 1) is told without packets. The timed-out one (status 2) meets the
  // errors IO (-1), BUSY (-6) and NO_DEVICE (-4): only the first failure is marked, and the last
  // is told twice, as a failed resubmission and as the device gone.
  EXPECT_EQ(told, (std::vector<std::string>{"completed 0 0:100/100 1:0/100 0:7/100 0:0/100", "completed 1",
                                            "completed 2", "resubmit -1 first after 2", "resubmit -6 after 2",
                                            "resubmit -4 after 2", "gone -4"}));
  told.clear();
  // No transfer in flight any more: the cancel finds none, and the teardown ends the events.
  fake_->Script("cancel", {LIBUSB_ERROR_NOT_FOUND});
  device_->TeardownIsoTransfer(*context);
  EXPECT_EQ(told, std::vector<std::string>{"not found"});
  // Teardown must drop the handler, which still refers to this test's locals.
  EXPECT_FALSE(context->events);
}

TEST_F(IsoTransferTest, ACancelledTransferIsToldAsCancelled) {
  auto context = SetupContext();
  std::vector<int> cancelled;
  context->events = [&](const ZqUsbDevice::ZqUsbIsoEvent& event) {
    if (event.kind == ZqUsbDevice::ZqUsbIsoEvent::Kind::Cancelled) cancelled.push_back(event.status);
  };
  device_->IsoTransfer(*context);
  TeardownWithEvents(*context);
  // The handler ran on the event thread; the join inside TeardownWithEvents makes the vector
  // complete and readable here.
  EXPECT_EQ(cancelled, std::vector<int>{LIBUSB_TRANSFER_CANCELLED});
}

TEST_F(IsoTransferTest, NoDeliveryOrResubmissionOnceTeardownBegan) {
  auto context = SetupContext();
  device_->IsoTransfer(*context);
  {
    // What teardown does first, under the context's lock.
    std::lock_guard<std::mutex> lock(context->mutex);
    context->callback = nullptr;
  }
  // Four full packets, so an absent delivery can only come from the cleared callback.
  Complete(context->transfer, LIBUSB_TRANSFER_COMPLETED, {{0, 100}, {0, 100}, {0, 100}, {0, 100}});
  EXPECT_TRUE(deliveries_.empty());
  // Only the initial submission; the completion marks the context done instead of sending the
  // transfer again.
  EXPECT_EQ(fake_->CallCount("submit"), 1u);
  EXPECT_TRUE(context->done);
  // TeardownIsoTransfer is not called in this test, so the transfer is freed by hand.
  fake_->FreeTransfer(context->transfer);
}

TEST_F(IsoTransferTest, AThrowingCallbackIsLoggedAndStreamingGoesOn) {
  ZqLogCapture log;
  // The exception has to be caught inside the completion function, since that function is called
  // by libusb, which is C code.
  auto context = SetupContext([](std::shared_ptr<ZqDataBlock>) -> bool { throw std::runtime_error("bad frame"); });
  device_->IsoTransfer(*context);
  Complete(context->transfer, LIBUSB_TRANSFER_COMPLETED, {{0, 1}, {0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(log.Count("void ZqLibUsbDevice::OnIsoTransferCompleted(libusb_transfer*): "
                      "Got error from iso callback"),
            1u);
  EXPECT_EQ(log.Count(": bad frame"), 1u);
  EXPECT_EQ(fake_->CallCount("submit"), 2u) << "resubmitted";
  TeardownWithEvents(*context);
  EXPECT_TRUE(fake_->liveTransfers.empty());
}

TEST_F(IsoTransferTest, TeardownOfANeverSubmittedTransferFreesItAtOnce) {
  ZqLogCapture log;
  auto context = SetupContext();
  device_->TeardownIsoTransfer(*context);
  // Cancelling and waiting would be pointless here, as no completion could ever arrive for a
  // transfer that was not submitted.
  EXPECT_EQ(fake_->CallCount("cancel"), 0u);
  EXPECT_EQ(fake_->CallCount("free_transfer"), 1u);
  EXPECT_TRUE(fake_->liveTransfers.empty());
  EXPECT_EQ(log.Count("Timed out waiting"), 0u);
  EXPECT_EQ(log.Count("Leaking transfer"), 0u);
}

TEST_F(IsoTransferTest, TeardownCancelsAndFreesOnceLibusbConfirms) {
  auto context = SetupContext();
  device_->IsoTransfer(*context);
  TeardownWithEvents(*context);
  EXPECT_EQ(fake_->CallCount("cancel"), 1u);
  EXPECT_TRUE(fake_->liveTransfers.empty());
  EXPECT_FALSE(context->keepAlive);
}

TEST_F(IsoTransferTest, TeardownWaitsForADeliveryInProgress) {
  // The first latch holds the test until the callback is running, the second holds the callback
  // until the teardown thread is about to tear down. The expectations hold whether the callback or
  // the teardown gets ahead after that.
  std::latch inCallback(1), teardownStarting(1);
  std::atomic<bool> callbackReturned{false};
  auto context = SetupContext([&](std::shared_ptr<ZqDataBlock>) {
    inCallback.count_down();
    teardownStarting.wait();
    callbackReturned = true;
    return true;
  });
  device_->IsoTransfer(*context);
  // Copied before the threads start, because teardown sets the context's pointer to null.
  libusb_transfer* transfer = context->transfer;
  std::thread completion([&] { Complete(transfer, LIBUSB_TRANSFER_COMPLETED, {{0, 1}, {0, 0}, {0, 0}, {0, 0}}); });
  inCallback.wait();
  bool returnedBeforeTeardownEnded = false;
  size_t submitsAtTeardownEnd = 0;
  std::thread teardown([&] {
    teardownStarting.count_down();
    TeardownWithEvents(*context);
    // Sampled the moment teardown returns; after the joins below the flag would be true in any
    // case and prove nothing.
    returnedBeforeTeardownEnded = callbackReturned;
    submitsAtTeardownEnd = fake_->CallCount("submit");
  });
  teardown.join();
  completion.join();
  EXPECT_TRUE(returnedBeforeTeardownEnded) << "teardown waited for the callback";
  // Compared after the completion thread has ended, so a late resubmission would raise the count.
  EXPECT_EQ(fake_->CallCount("submit"), submitsAtTeardownEnd) << "no resubmission after teardown";
  EXPECT_EQ(fake_->CallCount("free_transfer"), 1u);
  EXPECT_EQ(fake_->liveTransfers.count(transfer), 0u);
  EXPECT_EQ(context->transfer, nullptr);
}

TEST_F(IsoTransferTest, UnconfirmedCancellationLeaksTheTransferWithItsContext) {
  ZqLogCapture log;
  // With no confirmation and a failing cancel, teardown can only run into its time-out, so it is
  // called without an event thread.
  fake_->confirmCancel = false;
  fake_->Script("cancel", {LIBUSB_ERROR_INTERRUPTED});
  auto context = SetupContext();
  device_->IsoTransfer(*context);
  libusb_transfer* transfer = context->transfer;
  device_->TeardownIsoTransfer(*context);
  // Each line names the operation by its signature.
  const std::string teardown = "void ZqLibUsbDevice::TeardownIsoTransfer(ZqUsbDevice::ZqUsbIsoContext&): ";
  EXPECT_EQ(log.Count(teardown + "Failed to cancel iso transfer"), 1u);
  EXPECT_EQ(log.Count(teardown + "Timed out waiting for iso transfer"), 1u);
  EXPECT_EQ(log.Count(teardown + "Leaking transfer due to not getting cancel signal"), 1u);
  EXPECT_EQ(fake_->liveTransfers.count(transfer), 1u);
  // The context holds a shared pointer to itself, because libusb may still call back with the
  // leaked transfer.
  ASSERT_EQ(context->keepAlive, context);
  // A late completion still finds its context.
  std::weak_ptr<ZqUsbDevice::ZqUsbIsoContext> weak = context;
  // Drops the test's own reference; from here only keepAlive holds the context.
  context.reset();
  ASSERT_FALSE(weak.expired());
  Complete(transfer, LIBUSB_TRANSFER_CANCELLED);
  EXPECT_TRUE(weak.lock()->done);
  fake_->FreeTransfer(transfer);
  // Breaks the cycle, which would otherwise leak the context. The temporary from lock() keeps the
  // object alive until the statement ends, so keepAlive is not destroyed in the middle of its own
  // reset.
  weak.lock()->keepAlive.reset();
}
