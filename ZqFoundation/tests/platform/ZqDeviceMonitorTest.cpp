/*
 * Tests the storage and USB monitors at two levels. Some tests call the handlers directly with
 * scripted devices, over a generic monitor that does nothing; the last two let a fake device
 * database drive the path from StartMonitoring to the signals. Reports are recorded as short
 * texts, so one comparison covers their content and their order. With the database, reports may
 * arrive later, so these tests wait for an expected count before they go on.
 */
#include <zqf/platform/ZqGenericDeviceMonitor.h>
#include <zqf/platform/ZqStorageDeviceMonitor.h>
#include <zqf/platform/ZqUdevAccess.h>
#include <zqf/platform/ZqUsbDeviceMonitor.h>

#include <gtest/gtest.h>

#include "platform/ZqFakeUdev.h"
#include "support/ZqErrorText.h"
#include "support/ZqEventRecorder.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <mutex>
#include <string>
#include <vector>

namespace zq_device_monitor_test {

namespace {

using DeviceType = ZqGenericDeviceMonitor::DeviceType;
using Subsystem = ZqGenericDeviceMonitor::Subsystem;
using Device = ZqScriptedDevice;

// A generic monitor that reports nothing: the handlers are called by the test.
class IdleMonitor : public ZqGenericDeviceMonitor {
 public:
  void StartMonitoring() override { monitoring = true; }
  bool IsMonitoring() const override { return monitoring; }
  void EndMonitoring() override { monitoring = false; }
  bool monitoring = false;
};

// Has the signature the monitors expect of their factory argument. It drops the filter and both
// functions, so no report can come from anywhere but the test's own calls.
std::unique_ptr<ZqGenericDeviceMonitor> MakeIdle(const ZqGenericDeviceMonitor::DeviceFilter&,
                                                 const ZqGenericDeviceMonitor::AddedFunction&,
                                                 const ZqGenericDeviceMonitor::RemovedFunction&) {
  return std::make_unique<IdleMonitor>();
}

// What the connected functions heard, one text per report.
using Heard = ZqEventRecorder;

// The caller has to keep the returned vector, since the connections end with it. The slots hold
// heard by reference, so it is declared before the connections in each test.
std::vector<ZqScopedConnection> Listen(ZqStorageDeviceMonitor& monitor, Heard& heard) {
  return {
      ZqScopedConnection::Create(monitor.DriveAddedSignal().connect([&](const ZqStorageDeviceMonitor::Drive& drive) {
        // The kind is written as its number, so a USB drive reads "+drive /dev/sdb 0".
        heard.Add("+drive " + drive.path.string() + " " + std::to_string(drive.kind));
      })),
      ZqScopedConnection::Create(
          monitor.PartitionAddedSignal().connect([&](const ZqStorageDeviceMonitor::Partition& partition) {
            heard.Add("+partition " + partition.path.string() + " " + partition.fileSystemType + " " +
                      partition.fileSystemLabel + " " + std::to_string(partition.kind));
          })),
      ZqScopedConnection::Create(monitor.DriveRemovedSignal().connect(
          [&](const std::filesystem::path& path) { heard.Add("-drive " + path.string()); })),
      ZqScopedConnection::Create(monitor.PartitionRemovedSignal().connect(
          [&](const std::filesystem::path& path) { heard.Add("-partition " + path.string()); }))};
}

// hangsFrom names the subsystems found above the device. Whole stands for a drive and Part for a
// partition.
Device Disk(const std::string& path, std::set<Subsystem> hangsFrom, DeviceType type = DeviceType::Whole) {
  Device device;
  device.path = path;
  device.type = type;
  device.hangsFrom = std::move(hangsFrom);
  return device;
}

// The ids are hexadecimal text without a prefix in most tests. Without a name the "product"
// attribute is missing, which differs from an empty one.
Device UsbDevice(const std::string& path, const std::string& vendor, const std::string& product,
                 std::optional<std::string> name = std::nullopt) {
  Device device;
  device.path = path;
  device.subsystem = Subsystem::Usb;
  device.type = DeviceType::Whole;
  device.attributes = {{"idVendor", vendor}, {"idProduct", product}};
  if (name) device.attributes["product"] = *name;
  return device;
}

TEST(ZqStorageDeviceMonitor, ClassifiesDrivesByTheBusTheyHangFrom) {
  struct Case {
    const char* what;
    Device device;
    int32_t kind;
  };
  // A SCSI disk is told apart by its ID_PATH: this one gives kind 2, while a bare "ip", a PCI path
  // or no property at all leaves it at 3.
  Device iscsi = Disk("/dev/sdc", {Subsystem::Scsi});
  iscsi.properties["ID_PATH"] = "ip-192.168.7.2:3260-iscsi-iqn.2024-01.store:disk-lun-0";
  Device twoLetters = Disk("/dev/sdd", {Subsystem::Scsi});
  twoLetters.properties["ID_PATH"] = "ip";
  Device sata = Disk("/dev/sde", {Subsystem::Scsi});
  sata.properties["ID_PATH"] = "pci-0000:00:17.0-ata-1";
  // Both cards hang from an Mmc parent, and the "type" attribute of that parent decides: "SD"
  // gives 1, while "MMC" falls to 5 like the virtual disk.
  Device sd = Disk("/dev/mmcblk0", {});
  sd.parents = {{Subsystem::Mmc, DeviceType::Other, {{"type", "SD"}}}};
  Device emmc = Disk("/dev/mmcblk1", {});
  emmc.parents = {{Subsystem::Mmc, DeviceType::Other, {{"type", "MMC"}}}};
  // The first row hangs from USB and SCSI at once, and USB wins. Testing SCSI first would turn USB
  // sticks into kind 3.
  const std::vector<Case> cases = {
      {"a USB stick, also a SCSI disk", Disk("/dev/sdb", {Subsystem::Usb, Subsystem::Scsi}), 0},
      {"an iSCSI disk", iscsi, 2},
      {"an ID_PATH of two letters", twoLetters, 3},
      {"a SATA disk", sata, 3},
      {"a SCSI disk without ID_PATH", Disk("/dev/sdf", {Subsystem::Scsi}), 3},
      {"an NVMe drive", Disk("/dev/nvme0n1", {Subsystem::Nvme}), 4},
      {"an SD card", sd, 1},
      {"an eMMC", emmc, 5},
      {"a virtual disk", Disk("/dev/vda", {}), 5},
  };
  // An empty set of kinds accepts every kind in the table.
  ZqStorageDeviceMonitor monitor({}, MakeIdle);
  Heard heard;
  const auto connections = Listen(monitor, heard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(monitor.HandleDeviceAdded(ZqScriptedDeviceContext(c.device)));
    // Stops here if nothing was recorded, as back() on an empty vector is undefined. A later
    // device that went unreported is still noticed, because the last text would carry another
    // path.
    ASSERT_FALSE(heard.Get().empty());
    EXPECT_EQ(heard.Get().back(), "+drive " + c.device.path.string() + " " + std::to_string(c.kind));
  }
}

TEST(ZqStorageDeviceMonitor, ReportsOnlyTheAcceptedKindsButEveryRemoval) {
  ZqStorageDeviceMonitor monitor({ZqStorageDeviceMonitor::kSdCard}, MakeIdle);
  Heard heard;
  const auto connections = Listen(monitor, heard);
  Device card = Disk("/dev/mmcblk0p1", {}, DeviceType::Part);
  card.parents = {{Subsystem::Mmc, DeviceType::Other, {{"type", "SD"}}}};
  card.fileSystemType = "exfat";
  card.fileSystemLabel = "CARD";
  // This partition is of kind 5 and only SD cards are accepted, so the handler returns false and
  // signals nothing.
  EXPECT_FALSE(monitor.HandleDeviceAdded(ZqScriptedDeviceContext(Disk("/dev/vda1", {}, DeviceType::Part))));
  EXPECT_TRUE(monitor.HandleDeviceAdded(ZqScriptedDeviceContext(card)));
  // Same accepted card, but the type Other has no signal to go to.
  Device other = card;
  other.type = DeviceType::Other;
  EXPECT_FALSE(monitor.HandleDeviceAdded(ZqScriptedDeviceContext(other))) << "neither drive nor partition";
  // A removal brings just a type and a path, so the kind cannot be checked any more. The partition
  // refused above is still reported as removed, and listeners have to cope with paths they never
  // heard of. The type Other is again dropped.
  monitor.HandleDeviceRemoved(DeviceType::Part, "/dev/vda1");
  monitor.HandleDeviceRemoved(DeviceType::Whole, "/dev/vda");
  monitor.HandleDeviceRemoved(DeviceType::Other, "/dev/loop0");
  EXPECT_EQ(heard.Get(), (std::vector<std::string>{"+partition /dev/mmcblk0p1 exfat CARD 1", "-partition /dev/vda1",
                                                   "-drive /dev/vda"}));
}

TEST(ZqUsbDeviceMonitor, TakesTheAcceptedIdsWithProductZeroForAWholeVendor) {
  struct Case {
    std::set<DeviceVendorAndProductId> accepted;
    const char* vendor;
    const char* product;
    bool taken;
  };
  // Product 0 accepts any product of the vendor, and an empty set accepts any device. In the last
  // row 0x11234 and 0x10002 are cut to 0x1234 and 2, which then match.
  const Case cases[] = {
      {{{0x1234, 0}}, "1234", "0001", true},     {{{0x1234, 0}}, "1234", "ffff", true},
      {{{0x1234, 0}}, "1235", "0001", false},    {{{0x1234, 2}}, "1234", "0002", true},
      {{{0x1234, 2}}, "1234", "0003", false},    {{}, "abcd", "ef01", true},
      {{{0x1234, 2}}, "0x1234", "0x0002", true},  // read as std::stoi with base 16 reads
      {{{0x1234, 2}}, "11234", "10002", true},    // the low 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + ":" + c.product);
    ZqUsbDeviceMonitor monitor(c.accepted, Subsystem::Usb, MakeIdle);
    EXPECT_EQ(
        monitor.HandleDeviceAdded(ZqScriptedDeviceContext(UsbDevice("/dev/bus/usb/001/002", c.vendor, c.product))),
        c.taken);
    // A refused device must not enter the list either.
    EXPECT_EQ(monitor.GetAddedDevices().size(), c.taken ? 1u : 0u);
  }
}

TEST(ZqUsbDeviceMonitor, ReadsTheIdsOfTheDeviceOrOfTheUsbDeviceItHangsFromAndRefusesOthers) {
  ZqUsbDeviceMonitor monitor({}, Subsystem::Usb, MakeIdle);
  // An interface is of type Part, so its own idVendor "9999" is ignored. Both ids and the name
  // come from the parent of type UsbDevice, while the path stays that of the interface.
  Device interface;
  interface.path = "/dev/ttyACM0";
  interface.subsystem = Subsystem::Usb;
  interface.type = DeviceType::Part;
  interface.attributes = {{"idVendor", "9999"}};  // not its own: an interface has no ids
  interface.parents = {
      {Subsystem::Usb, DeviceType::UsbDevice, {{"idVendor", "1da1"}, {"idProduct", "c000"}, {"product", "Camera"}}}};
  EXPECT_TRUE(monitor.HandleDeviceAdded(ZqScriptedDeviceContext(interface)));
  // A missing id is an ordinary refusal and returns false.
  Device noProduct = UsbDevice("/dev/bus/usb/1/4", "1da1", "1");
  noProduct.attributes.erase("idProduct");
  EXPECT_FALSE(monitor.HandleDeviceAdded(ZqScriptedDeviceContext(noProduct)));
  // An id that is present but has no hexadecimal digit makes std::stoi throw, and the handler lets
  // that out to its caller.
  for (const char* vendor : {"zz", ""}) {
    EXPECT_EQ(
        ZqThrownText([&] { monitor.HandleDeviceAdded(ZqScriptedDeviceContext(UsbDevice("/dev/x", vendor, "1"))); }),
        "invalid_argument: stoi")
        << "'" << vendor << "'";
  }
  // Just the interface was kept: neither the refusal nor the exceptions left an entry behind.
  EXPECT_EQ(
      monitor.GetAddedDevices(),
      (std::vector<ZqUsbDeviceMonitor::SimpleUsbDevice>{{"/dev/ttyACM0", {0x1DA1, 0xC000}, std::string("Camera")}}));
}

// Removals take every device of the path out and are always told; the signals come after the
// list changed, so their slots may read it.
TEST(ZqUsbDeviceMonitor, KeepsTheDevicesPresentAndToldEachRemoval) {
  ZqUsbDeviceMonitor monitor({}, Subsystem::Usb, MakeIdle);
  Heard heard;
  // Declared after monitor and heard, so the slot is disconnected before the objects it refers to
  // are destroyed.
  ZqScopedConnection added = ZqScopedConnection::Create(
      monitor.DeviceAddedSignal.connect([&](const ZqUsbDeviceMonitor::SimpleUsbDevice& device) {
        heard.Add("+" + device.path.string() + " listed " + std::to_string(monitor.GetAddedDevices().size()));
      }));
  ZqScopedConnection removed =
      ZqScopedConnection::Create(monitor.DeviceRemovedSignal.connect([&](const std::filesystem::path& path) {
        heard.Add("-" + path.string() + " listed " + std::to_string(monitor.GetAddedDevices().size()));
      }));
  monitor.HandleDeviceAdded(ZqScriptedDeviceContext(UsbDevice("/dev/a", "1", "1", "A")));
  monitor.HandleDeviceAdded(ZqScriptedDeviceContext(UsbDevice("/dev/b", "1", "2")));
  // The list does not merge equal devices: the second "/dev/a" makes three entries, and the single
  // removal below takes two out, leaving one.
  monitor.HandleDeviceAdded(ZqScriptedDeviceContext(UsbDevice("/dev/a", "1", "1", "A")));
  monitor.HandleDeviceRemoved("/dev/a");
  // A path that was never added is still told, with the list unchanged at one entry.
  monitor.HandleDeviceRemoved("/dev/never");
  EXPECT_EQ(heard.Get(), (std::vector<std::string>{"+/dev/a listed 1", "+/dev/b listed 2", "+/dev/a listed 3",
                                                   "-/dev/a listed 1", "-/dev/never listed 1"}));
  EXPECT_EQ(monitor.GetAddedDevices(),
            (std::vector<ZqUsbDeviceMonitor::SimpleUsbDevice>{{"/dev/b", {1, 2}, std::nullopt}}));
}

// On the device database: the devices present when monitoring starts, then scripted plugging,
// filtered by kind; nothing after the end.
TEST(ZqGenericDeviceMonitor, TheStorageMonitorReportsThePlugEventsOfTheDeviceDatabaseOfItsKinds) {
  ZqFakeUdev udev;
  // Lets monitors open the fake database while the scope lasts, so it has to stand before
  // StartMonitoring.
  ZqScopedUdevAccess scope(udev.Opener());
  // Plugged before the start, so both devices are found when monitoring begins. Only the first is
  // USB storage, which makes one report and not two.
  udev.Plug(Disk("/dev/sdb", {Subsystem::Usb, Subsystem::Scsi}));
  udev.Plug(Disk("/dev/sda", {Subsystem::Scsi}));
  ZqStorageDeviceMonitor monitor({ZqStorageDeviceMonitor::kUsbStorage});
  Heard heard;
  const auto connections = Listen(monitor, heard);
  EXPECT_FALSE(monitor.IsMonitoring());
  monitor.StartMonitoring();
  EXPECT_TRUE(monitor.IsMonitoring());
  // A second start throws, and the running monitor goes on: the plugs below are still reported.
  EXPECT_EQ(ZqErrorText([&] { monitor.StartMonitoring(); }), "Already started");
  // The initial drive has to be in before anything else is plugged, which keeps the order of the
  // texts fixed.
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Size() == 1; }));

  Device stick = Disk("/dev/sdb1", {Subsystem::Usb, Subsystem::Scsi}, DeviceType::Part);
  stick.fileSystemType = "vfat";
  stick.fileSystemLabel = "STICK";
  udev.Plug(stick);
  udev.Plug(Disk("/dev/sda2", {Subsystem::Scsi}, DeviceType::Part));  // not of the kind
  Device usb;  // of another subsystem: not reported to a monitor of block devices
  usb.path = "/dev/bus/usb/001/009";
  usb.subsystem = Subsystem::Usb;
  udev.Plug(usb);
  udev.Unplug("/dev/sdb1");
  udev.Unplug("/dev/sdb");
  // Four reports: the initial drive, the new partition and the two removals. The SCSI partition
  // and the USB device add none.
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Size() == 4; }));
  monitor.EndMonitoring();
  // Ending releases the monitor on the database, so the plug that follows reaches nobody and the
  // recorded texts stay at four.
  EXPECT_EQ(udev.Monitoring(), 0);
  udev.Plug(Disk("/dev/sdc", {Subsystem::Usb}));
  EXPECT_EQ(ZqErrorText([&] { monitor.EndMonitoring(); }), "Not started");
  EXPECT_EQ(heard.Get(), (std::vector<std::string>{"+drive /dev/sdb 0", "+partition /dev/sdb1 vfat STICK 0",
                                                   "-partition /dev/sdb1", "-drive /dev/sdb"}));
}

TEST(ZqGenericDeviceMonitor, TheUsbMonitorKeepsTheAcceptedDevicesOfTheDeviceDatabase) {
  ZqFakeUdev udev;
  ZqScopedUdevAccess scope(udev.Opener());
  udev.Plug(UsbDevice("/dev/bus/usb/001/002", "1da1", "c000", "USB camera"));
  udev.Plug(UsbDevice("/dev/bus/usb/001/003", "046d", "0825", "Webcam"));
  // Without the factory argument the monitor uses its default generic monitor, which here works on
  // the fake database. The entry with product 0 takes any product of that vendor, and the webcam
  // matches neither entry.
  ZqUsbDeviceMonitor monitor({{0x1DA1, 0xC000}, {0x05CA, 0}}, Subsystem::Usb);
  Heard heard;
  ZqScopedConnection added = ZqScopedConnection::Create(monitor.DeviceAddedSignal.connect(
      [&](const ZqUsbDeviceMonitor::SimpleUsbDevice& device) { heard.Add("+" + device.path.string()); }));
  ZqScopedConnection removed = ZqScopedConnection::Create(
      monitor.DeviceRemovedSignal.connect([&](const std::filesystem::path& path) { heard.Add("-" + path.string()); }));
  monitor.StartMonitoring();
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Size() == 1; }));
  // The capture has to exist before the device with the unreadable id is plugged, or its message
  // would be missed.
  ZqLogCapture log;
  udev.Plug(UsbDevice("/dev/bus/usb/002/001", "zz05", "1844"));  // costs only itself
  udev.Plug(UsbDevice("/dev/bus/usb/002/002", "05ca", "1844", "Stereo camera"));
  udev.Unplug("/dev/bus/usb/001/002");
  ASSERT_TRUE(ZqWaitUntil([&] { return heard.Size() == 3; }));
  EXPECT_EQ(heard.Get(),
            (std::vector<std::string>{"+/dev/bus/usb/001/002", "+/dev/bus/usb/002/002", "-/dev/bus/usb/001/002"}));
  // When the database drives the handler, the exception of std::stoi does not end the monitoring.
  // It is logged once with the device's path, and the devices after it are still handled.
  EXPECT_EQ(log.CountAt(1, "Device monitor: the device /dev/bus/usb/002/001 was not taken: stoi"), 1u);
  // The first camera left the list when it was unplugged, so the one plugged later is the only
  // entry.
  EXPECT_EQ(monitor.GetAddedDevices(), (std::vector<ZqUsbDeviceMonitor::SimpleUsbDevice>{
                                           {"/dev/bus/usb/002/002", {0x05CA, 0x1844}, std::string("Stereo camera")}}));
  monitor.EndMonitoring();
  EXPECT_EQ(monitor.GetAddedDevices().size(), 1u) << "the list stays";
}

}  // namespace

}  // namespace zq_device_monitor_test
