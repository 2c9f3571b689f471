// The desktop's storage manager: the recordings folder as the internal drive, FAT and exFAT
// volumes of the mount table as removable drives, reported on every change while discovery runs;
// the progress record of disk actions; the logging folder with its fallback; and the unmounter,
// which never forces a busy volume off.
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqDiskUnmounter.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/platform/ZqStorageManagerLoggingUtils.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "zqf/platform/linux/ZqLinuxDiskUnmounter.h"
#include "zqf/platform/linux/ZqLinuxMountTable.h"
#include "zqf/platform/linux/ZqLinuxPlatform.h"
#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace zq_linux_storage_manager_test {

namespace {

namespace fs = std::filesystem;
using Drive = ZqStorageManager::StorageDrive;
using Status = ZqStorageManager::DriveStatus;
using Type = ZqStorageType;
using Query = ZqStorageManager::Query;
using Progress = ZqStorageManager::DiskActionProgress;
using Action = ZqStorageManager::DiskActionType;

// Devices and changes a test scripts; each Change() is one report to the watcher.
class ScriptedBlockDevices : public ZqLinuxBlockDeviceAccess {
 public:
  // Replaces the list without waking the watcher, so a test can prepare the devices and the mount
  // table first and then report both with one Change().
  void Set(std::vector<ZqLinuxBlockDevice> devices) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDevices = std::move(devices);
  }
  // Changes are counted, not flagged, so one made while the watcher is busy is still delivered:
  // two calls give two WaitForChange() results of true.
  void Change() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPending;
    mCondition.notify_all();
  }
  std::vector<ZqLinuxBlockDevice> ListDevices() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDevices;
  }
  void StartMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Clears the stop flag so that discovery can be started again after a stop. Changes still
    // pending are kept.
    mStopped = false;
  }
  bool WaitForChange(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate makes the wait return at once when a change is already pending or monitoring
    // has stopped, and it absorbs spurious wakeups.
    mCondition.wait_for(lock, timeout, [this] { return mPending > 0 || mStopped; });
    // A stop wins over pending changes: with mPending at 2 and mStopped set the result is false
    // and the count stays 2. A timeout without a change ends here as well.
    if (mStopped || mPending == 0) return false;
    --mPending;
    return true;
  }
  void StopMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    // The flag stays set until StartMonitoring(), so a wait that begins after the stop returns
    // false at once and does not sit out its timeout.
    mStopped = true;
    mCondition.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::vector<ZqLinuxBlockDevice> mDevices;
  int mPending = 0;
  bool mStopped = false;
};

// What a signal carried, in order.
template <typename Value>
class Reports {
 public:
  // Runs on whichever thread emits the signal, while the test waits or reads on its own, hence the
  // lock around each access to the list.
  void Add(const Value& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReports.push_back(value);
    mCondition.notify_all();
  }
  // The count is one-based and names a report, not the newest one: WaitFor(2) returns mReports[1]
  // even if a third has arrived. After 20 seconds without it the expectation fails and a
  // default-made Value is returned, so the test goes on without reading past the end.
  Value WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    EXPECT_TRUE(mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mReports.size() >= count; }));
    return mReports.size() >= count ? mReports[count - 1] : Value{};
  }
  // Returns a copy, so the caller can read it without the lock while more reports come in.
  std::vector<Value> All() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports;
  }
  // Does not wait. The number is meaningful for a test once the calls that emit have returned or
  // WaitFor() has seen the last expected report.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::vector<Value> mReports;
};

// Builds one line in the form of mountinfo: MountLine(21, 8, 17, "/media/stick", "vfat") gives "21
// 1 8:17 / /media/stick rw,relatime shared:1 - vfat /dev/x rw". The mount point is written as it
// is, without octal escapes, so it must hold no blank.
std::string MountLine(int id, uint32_t major, uint32_t minor, const fs::path& point, const std::string& type,
                      const std::string& source = "/dev/x", const std::string& root = "/",
                      const std::string& options = "rw,relatime") {
  return std::to_string(id) + " 1 " + std::to_string(major) + ":" + std::to_string(minor) + " " + root + " " +
         point.string() + " " + options + " shared:1 - " + type + " " + source + " rw\n";
}

// A source root whose mount table a test writes; "/" is an ext4 disk.
class FakeRoot {
 public:
  // Writes the table at once, so a manager built over this root finds "/" listed from the
  // beginning.
  FakeRoot() { Write(""); }
  // Replaces the whole table and does not append to it. The "/" line is put in front each time, so
  // Write("") amounts to unmounting everything but the root disk.
  void Write(const std::string& lines) {
    fs::create_directories(mFolder / "root/proc/self");
    ZqTestTempFolder::WriteFile(mFolder / "root/proc/self/mountinfo", MountLine(20, 8, 1, "/", "ext4") + lines);
  }
  // The tree that stands in for "/" is a subfolder. Folders made with operator/ lie beside it, and
  // the mount lines name them by their real absolute paths, not relative to this root.
  fs::path Root() const { return mFolder / "root"; }
  fs::path Path() const { return mFolder.Path(); }
  fs::path operator/(const std::string& name) const { return mFolder / name; }

 private:
  ZqTestTempFolder mFolder;
};

// A manager over the fake root, with settings and desktop folders of the test.
struct Desktop {
  // Must stay the first member: settings and desktop are initialised from it in declaration order.
  // Destruction runs the other way, so storage is released before the folders.
  FakeRoot root;
  fs::path settings = root / "settings";
  fs::path desktop = root / "desktop";
  // Does not own the object. The manager receives the ownership in the constructor, so this
  // pointer is good for as long as the manager keeps its devices.
  ScriptedBlockDevices* devices = nullptr;
  std::shared_ptr<ZqLinuxStorageManager> storage;

  Desktop() {
    fs::create_directories(settings);
    fs::create_directories(desktop);
    auto scripted = std::make_unique<ScriptedBlockDevices>();
    // The pointer has to be taken here, because scripted is null once it has been moved into the
    // manager.
    devices = scripted.get();
    // The folder callbacks capture this and read the members when they are called. A Desktop must
    // therefore stay at its address while the manager lives, and must not be copied or moved.
    storage = std::make_shared<ZqLinuxStorageManager>(
        ZqLinuxStorageManager::Folders{[this] { return settings; }, [this] { return desktop; }}, root.Root(),
        std::move(scripted));
  }
  fs::path Preferences() const { return settings / "StoragePreferences"; }
  // Replaces the preferences file. The stream is a temporary that closes at the end of its
  // statement, so the bytes are in the file before the caller starts discovery.
  void WritePreferences(const ZqKeyValueList& list) const {
    const ZqHeapDataBlock bytes = ZqBinaryWriter::WriteKeyValueList(list);
    std::ofstream(Preferences(), std::ios::binary)
        .write(static_cast<const char*>(bytes.Data()), static_cast<std::streamsize>(bytes.Size()));
  }
  // Reads the folder back from the file and not from the manager, which shows what a later start
  // would find.
  std::string StoredFolder() const {
    std::ifstream in(Preferences(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file cannot be opened and reads as empty, so it gives the same marker as an empty
    // one. The marker is no absolute path and cannot be mistaken for a stored folder.
    if (bytes.empty()) return "<no preferences>";
    return ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size())
        .GetKeyValueList()
        .Get("CurrentDirectory")
        .GetString();
  }
};

// The process's own mount table lists the mount points findmnt lists, a blank and a backslash
// in a folder name included.
TEST(ZqLinuxMountTableTest, ListsTheMountPointsFindmntListsOfThisProcess) {
  ZQ_REQUIRE_TOOL("findmnt");
  ZQ_REQUIRE_TOOL("jq");
  const auto skipped = ZqRunOnSmallDisk(64 * 1024, [](const fs::path& disk) {
    // The name on disk is "a stick\x" with one backslash. The kernel writes it in mountinfo as
    // "a\040stick\134x", so both escapes have to be decoded to match.
    const fs::path odd = disk / "a stick\\x";
    fs::create_directories(odd);
    // Mounting needs the rights of the environment the lambda runs in. A failed ASSERT leaves the
    // lambda, not the whole test.
    ASSERT_EQ(mount("zqtest", odd.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536"), 0) << std::strerror(errno);
    std::vector<std::string> ours;
    // Read after the mount above, so that the new entry is in the table. findmnt runs as a child
    // process and inherits the same mount namespace, which makes the two listings comparable.
    const ZqLinuxMountTable table = ZqLinuxMountTable::ReadFile("/proc/self/mountinfo");
    for (const auto& entry : table.GetMounts()) ours.push_back(entry.mountPoint.string());
    // findmnt's JSON form carries the names unescaped; jq reads them out one per line.
    const auto listed = zqtest::RunForOutput("findmnt --json --list --output TARGET | jq -r '.filesystems[].target'");
    ASSERT_EQ(listed.exitCode, 0);
    std::vector<std::string> theirs;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) theirs.push_back(line);
    // The order of the two listings is not part of the check. Duplicates are kept, so a mount
    // point that is covered twice has to appear twice in both.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    // Equality alone would also hold if both sides had left the odd folder out, so its presence is
    // checked separately.
    EXPECT_NE(std::find(ours.begin(), ours.end(), odd.string()), ours.end());
  });
  // GTEST_SKIP returns from the function it stands in, so the reason is handed out of the helper
  // and the skip is made in the test body.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqLinuxMountTableTest, ReadsTheDeviceNumbersAndSkipsLinesOfAnotherShape) {
  // Two optional fields stand before the "-", where other lines have one or none, so the file
  // system type has to be found from the separator and not by a fixed position.
  const ZqLinuxMountTable table = ZqLinuxMountTable::Parse(
      "36 35 98:7 /mnt1 /mnt/a\\040b rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n");
  ASSERT_EQ(table.GetMounts().size(), 1u);
  EXPECT_EQ(table.GetMounts()[0].major, 98u);
  EXPECT_EQ(table.GetMounts()[0].minor, 7u);
  // These are the options of the mount, the sixth field, and not those of the file system at the
  // end of the line, which read "rw,errors=continue".
  EXPECT_EQ(table.GetMounts()[0].options, "rw,noatime");
  // In turn: an empty text, a line without the "-" separator, a device number without its colon, a
  // major number that is no number, and a line that ends after two fields.
  for (const char* broken : {"", "22 1 0:21 / /proc rw proc proc rw", "22 1 021 / /proc rw - proc proc rw",
                             "22 1 x:1 / /proc rw - proc proc rw", "22 1"}) {
    EXPECT_TRUE(ZqLinuxMountTable::Parse(broken).GetMounts().empty()) << broken;
  }
  // The lookup takes the decoded name and ignores a trailing slash. Unlike FindMountHolding() it
  // wants the mount point itself, so "/mnt", a mere parent of it, finds nothing.
  EXPECT_EQ(table.FindMountAt("/mnt/a b/")->source, "/dev/root");
  EXPECT_FALSE(table.FindMountAt("/mnt").has_value());
}

TEST(ZqLinuxStorageManagerTest, ClassifiesVolumesByTheirFileSystem) {
  Desktop machine;
  // The manager was built before this table was written and discovery is not running, so its
  // answers below depend on the table being read after this point.
  machine.root.Write(MountLine(21, 8, 17, "/media/stick", "vfat") + MountLine(22, 8, 33, "/media/big", "exfat") +
                     MountLine(23, 0, 4, "/proc", "proc") + MountLine(24, 0, 30, "/srv/net", "nfs4") +
                     MountLine(25, 8, 49, "/mnt/ro", "ext4", "/dev/sdd1", "/", "ro,nosuid"));
  struct Case {
    const char* path;
    Type type;
    uint64_t limit;
    bool writable;
  };
  // The path is judged by the deepest mount above it; "/home/user/Desktop" falls to the ext4 root.
  // The limits are 4 GiB less one byte for vfat (0xFFFFFFFF) and 2^41 bytes, or 2 TiB, for the
  // rest. A network file system counts as internal, and "ro" among the mount options makes a path
  // unwritable.
  const Case cases[] = {
      {"/home/user/Desktop", Type::InternalDrive, 0x20000000000ULL, true},
      {"/media/stick/recordings", Type::RemovableUSBStorage, 0xFFFFFFFFULL, true},
      {"/media/big", Type::RemovableUSBStorage, 0x20000000000ULL, true},
      {"/proc/self", Type::Unknown, 0x20000000000ULL, true},
      {"/srv/net/share", Type::InternalDrive, 0x20000000000ULL, true},
      {"/mnt/ro/x", Type::InternalDrive, 0x20000000000ULL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(machine.storage->GetStorageType(c.path), c.type);
    EXPECT_EQ(machine.storage->GetFilesizeLimit(c.path), c.limit);
    EXPECT_EQ(machine.storage->IsWritable(c.path), c.writable);
  }
  // Without a listed volume, only paths below the media folders count as removable.
  fs::remove(machine.root.Root() / "proc/self/mountinfo");
  EXPECT_EQ(machine.storage->GetStorageType("/media/stick"), Type::RemovableUSBStorage);
  EXPECT_EQ(machine.storage->GetStorageType("/run/media/user/stick"), Type::RemovableUSBStorage);
  // With the table gone not even "/" is listed, so a path that would have been internal by the
  // ext4 root becomes Unknown.
  EXPECT_EQ(machine.storage->GetStorageType("/home/user"), Type::Unknown);
}

TEST(ZqLinuxStorageManagerTest, DrivesAreTheFatAndExfatVolumesGroupedByTheirDisks) {
  ZqTestTempFolder folder;
  fs::create_directories(folder / "stick");
  fs::create_directories(folder / "card");
  // The benchmark file is looked for in the real folder at the mount point, which is why stick and
  // card exist on disk. It makes the card Valid, while the stick without one is expected to
  // require benchmarking.
  ZqTestTempFolder::WriteFile(folder / "card" / ".zqBenchmark", "{}");
  // Both partitions of the stick name /dev/sdb as their disk, which puts them into one drive. The
  // whole disk, 8:16, has no mount line and adds no partition.
  const std::vector<ZqLinuxBlockDevice> devices = {
      {"/dev/sdb", "/dev/sdb", 8, 16, Type::RemovableUSBStorage},
      {"/dev/sdb1", "/dev/sdb", 8, 17, Type::RemovableUSBStorage},
      {"/dev/sdb2", "/dev/sdb", 8, 18, Type::RemovableUSBStorage},
      {"/dev/mmcblk0p1", "/dev/mmcblk0", 179, 1, Type::RemovableSDCardStorage},
      {"/dev/sdc1", "/dev/sdc", 8, 33, Type::RemovableUSBStorage},
  };
  const ZqLinuxMountTable mounts = ZqLinuxMountTable::Parse(
      MountLine(20, 8, 1, "/", "ext4", "/dev/sda1") + MountLine(21, 8, 17, folder / "stick", "vfat", "/dev/sdb1") +
      // A folder of the stick bound elsewhere is no volume of its own.
      MountLine(22, 8, 17, "/bound/elsewhere", "vfat", "/dev/sdb1", "/sub") +
      MountLine(23, 8, 18, "/media/second", "exfat", "/dev/sdb2") +
      MountLine(24, 179, 1, folder / "card", "vfat", "/dev/mmcblk0p1") +
      // An ext4 stick is not a removable volume; a FAT volume udev does not know is one.
      MountLine(25, 8, 33, "/media/ext", "ext4", "/dev/sdc1") +
      MountLine(26, 7, 0, "/media/loop", "msdos", "/dev/loop0"));
  const ZqStorageManager::StorageDrives drives = ZqLinuxStorageManager::BuildExternalDrives(devices, mounts);
  // Of the seven mount lines the ext4 root, the bound subfolder and the ext4 stick drop out. The
  // four left make three drives, since two of them share /dev/sdb.
  ASSERT_EQ(drives.size(), 3u);
  ZqStorageManager::Partition stick;
  stick.deviceName = "/dev/sdb1";
  stick.path = (folder / "stick").string();
  stick.parentDiskPath = "/dev/sdb";
  stick.storageType = Type::RemovableUSBStorage;
  stick.fileSizeLimit = 0xFFFFFFFFULL;
  // Starts as a copy, so parent disk and storage type are equal by construction and the
  // differences are just those set below.
  ZqStorageManager::Partition second = stick;
  second.deviceName = "/dev/sdb2";
  second.path = "/media/second";
  second.fileSizeLimit = 0x20000000000ULL;
  // Compares the drive by value, partitions and their order included. The drive as a whole carries
  // the 4 GiB limit of its vfat partition, although its exfat partition allows files of 2 TiB.
  EXPECT_EQ(
      *drives[0],
      (Drive{"/dev/sdb", {stick, second}, Type::RemovableUSBStorage, Status::RequiresBenchmarking, 0xFFFFFFFFULL}));
  EXPECT_EQ(drives[1]->diskPath, "/dev/mmcblk0");
  EXPECT_EQ(drives[1]->storageType, Type::RemovableSDCardStorage);
  EXPECT_EQ(drives[1]->status, Status::Valid);
  // No entry of the device list describes this volume, so the source of its mount line serves as
  // both disk path and device name, and its type is given as USB storage.
  EXPECT_EQ(drives[2]->diskPath, "/dev/loop0");
  EXPECT_EQ(drives[2]->storageType, Type::RemovableUSBStorage);
  EXPECT_EQ(drives[2]->partitions.at(0).deviceName, "/dev/loop0");
}

// The recordings folder, by the preferences file and the folders that exist.
TEST(ZqLinuxStorageManagerTest, FindsTheRecordingsFolderAtTheStartOfDiscovery) {
  // Expected values are functions because the folders lie in a temporary folder that is new for
  // each case.
  struct Case {
    const char* name;
    std::function<void(Desktop&)> prepare;
    std::function<fs::path(const Desktop&)> expected;
    std::function<std::string(const Desktop&)> stored;  // CurrentDirectory afterwards
  };
  const auto onDesktop = [](const Desktop& d) { return d.desktop / "Recordings"; };
  const Case cases[] = {
      {"a new user records on the desktop", [](Desktop&) {}, onDesktop,
       [](const Desktop&) { return std::string("<no preferences>"); }},
      {"the folder of the preferences",
       [](Desktop& d) {
         fs::create_directories(d.root / "mine");
         d.WritePreferences({{"CurrentDirectory", (d.root / "mine").string()}});
       },
       [](const Desktop& d) { return d.root / "mine"; }, [](const Desktop& d) { return (d.root / "mine").string(); }},
      {"a missing folder of the preferences is made",
       [](Desktop& d) {
         // Its parent, the test's folder, exists, so one level is missing and the folder may be
         // made.
         d.WritePreferences({{"CurrentDirectory", (d.root / "made").string()}});
       },
       [](const Desktop& d) { return d.root / "made"; }, [](const Desktop& d) { return (d.root / "made").string(); }},
      {"one level only: the desktop's folder instead",
       [](Desktop& d) {
         // Neither "a" nor "b" exists. Two levels are missing, so the stored folder is given up
         // and the preferences are rewritten to the folder used instead.
         d.WritePreferences({{"CurrentDirectory", (d.root / "a" / "b").string()}});
       },
       onDesktop, [](const Desktop& d) { return (d.desktop / "Recordings").string(); }},
      {"never made on a removable volume",
       [](Desktop& d) {
         // The mount point exists and just "rec" is missing, so the one-level rule would allow
         // making it. The vfat mount is what rules it out.
         d.root.Write(MountLine(21, 8, 17, d.root / "stick", "vfat"));
         fs::create_directories(d.root / "stick");
         d.WritePreferences({{"CurrentDirectory", (d.root / "stick" / "rec").string()}});
       },
       onDesktop, [](const Desktop& d) { return (d.desktop / "Recordings").string(); }},
      {"earlier versions' folder in the settings stays",
       [](Desktop& d) { fs::create_directories(d.settings / "Recordings"); },
       [](const Desktop& d) { return d.settings / "Recordings"; },
       [](const Desktop& d) { return (d.settings / "Recordings").string(); }},
      {"a damaged preferences file leaves the default",
       [](Desktop& d) { ZqTestTempFolder::WriteFile(d.Preferences(), "not a key-value list"); }, onDesktop,
       [](const Desktop&) { return std::string("<unreadable>"); }},
      {"a desktop folder that is missing is made",
       [](Desktop& d) {
         // Now the desktop and the Recordings folder in it are both missing. The default is made
         // all the same: the limit of one level applies to a folder from the preferences, not to
         // this one.
         fs::remove_all(d.desktop);
         d.WritePreferences({{"CurrentDirectory", (d.root / "x" / "y").string()}});
       },
       onDesktop, [](const Desktop& d) { return (d.desktop / "Recordings").string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case keeps the folders and preferences of one case from deciding
    // the next.
    Desktop machine;
    c.prepare(machine);
    machine.storage->StartDiscovering();
    EXPECT_EQ(machine.storage->GetInternalDriveDirectory(), c.expected(machine));
    // Naming the folder is not enough; it must exist once discovery has started, because
    // recordings are to be written into it.
    EXPECT_TRUE(fs::is_directory(c.expected(machine)));
    const std::string stored = c.stored(machine);
    // The marker stands for a file that is no key-value list. Its content is left unchecked, since
    // StoredFolder() would have to parse it.
    if (stored != "<unreadable>") {
      EXPECT_EQ(machine.StoredFolder(), stored);
    }
    const auto partition = machine.storage->GetInternalRecordingPartition(Query::InternalOnly);
    ASSERT_TRUE(partition.has_value());
    EXPECT_EQ(partition->path, c.expected(machine).string());
    machine.storage->StopDiscovering();
  }
}

TEST(ZqLinuxStorageManagerTest, AChosenFolderIsStoredAndAnnounced) {
  ZqLogCapture log;
  Desktop machine;
  Reports<ZqStorageManager::StorageDrives> reports;
  // The callback refers to reports, so the connection is declared after it and is destroyed before
  // it.
  const ZqScopedConnection connection = machine.storage->ConnectToStorageDrivesChanged(
      [&](const ZqStorageManager::StorageDrives& drives) { reports.Add(drives); });
  machine.storage->StartDiscovering();
  const fs::path chosen = machine.root / "chosen";
  machine.storage->SetInternalDriveDirectory(chosen);
  // Read without waiting: the setter has to emit before it returns. Exactly one report also shows
  // that starting discovery emitted none.
  ASSERT_EQ(reports.Count(), 1u);
  const ZqStorageManager::StorageDrives announced = reports.WaitFor(1);
  ASSERT_EQ(announced.size(), 1u) << "the internal drive alone";
  // The internal drive is told by its empty disk path; the external ones carry the path of their
  // device.
  EXPECT_EQ(announced[0]->diskPath, "");
  EXPECT_EQ(announced[0]->status, Status::Valid);
  EXPECT_EQ(announced[0]->partitions.at(0).path, chosen.string());
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(machine.StoredFolder(), chosen.string());
  // The same folder again changes nothing.
  machine.storage->SetInternalDriveDirectory(chosen.string() + "/");
  // The trailing slash does not make it another folder, so neither a second report nor a new
  // choice comes of it.
  EXPECT_EQ(reports.Count(), 1u);
  // A missing folder on a removable volume is refused: the desktop's folder instead.
  machine.root.Write(MountLine(21, 8, 17, machine.root / "stick", "vfat"));
  // No Change() follows the new table, so the setter has to notice the vfat mount by itself and
  // cannot rely on the watcher having been told.
  machine.storage->SetInternalDriveDirectory(machine.root / "stick" / "rec");
  EXPECT_EQ(machine.storage->GetInternalDriveDirectory(), machine.desktop / "Recordings");
  // The message opens with the full signature of the setter, so renaming it or changing its
  // parameter changes the text expected here.
  EXPECT_EQ(log.Count("virtual void ZqLinuxStorageManager::SetInternalDriveDirectory(std::filesystem::path) : "
                      "Permission denied when creating directory " +
                      (machine.root / "stick" / "rec").string() + ", redirecting to ~/Desktop/Recordings"),
            1u);
  // The stored folder is the one of the next start.
  machine.storage->SetInternalDriveDirectory(chosen);
  // The chosen folder was set once more just before, because the refusal had moved the manager to
  // the desktop's folder. Stopping empties the list of drives but must not lose the choice.
  machine.storage->StopDiscovering();
  EXPECT_TRUE(machine.storage->ListStorageDrives(Query::All).empty());
  machine.storage->StartDiscovering();
  EXPECT_EQ(machine.storage->GetInternalDriveDirectory(), chosen);
  machine.storage->StopDiscovering();
}

// A recordings folder on an exFAT stick is no internal drive: it counts as an external one.
TEST(ZqLinuxStorageManagerTest, ARecordingsFolderOnAStickIsExternal) {
  Desktop machine;
  // The folder exists beforehand, and that is why it is accepted: on a removable volume it is
  // making a folder that is refused, not using one.
  fs::create_directories(machine.root / "stick" / "rec");
  machine.root.Write(MountLine(21, 8, 17, machine.root / "stick", "exfat"));
  machine.WritePreferences({{"CurrentDirectory", (machine.root / "stick" / "rec").string()}});
  machine.storage->StartDiscovering();
  EXPECT_FALSE(machine.storage->GetInternalRecordingPartition(Query::All).has_value());
  const auto external = machine.storage->GetExternalStorageDrives(Query::All);
  // The recordings folder and the volume it lies on are listed as two separate drives, the folder
  // first.
  ASSERT_EQ(external.size(), 2u);
  EXPECT_EQ(external[0]->partitions.at(0).path, (machine.root / "stick" / "rec").string());
  EXPECT_EQ(external[1]->partitions.at(0).path, (machine.root / "stick").string());
  machine.storage->StopDiscovering();
}

TEST(ZqLinuxStorageManagerTest, ReportsVolumesMountedAndUnmountedWhileDiscovering) {
  Desktop machine;
  Reports<ZqStorageManager::StorageDrives> reports;
  const ZqScopedConnection connection = machine.storage->ConnectToStorageDrivesChanged(
      [&](const ZqStorageManager::StorageDrives& drives) { reports.Add(drives); });
  EXPECT_TRUE(machine.storage->ListPartitions(Query::All).empty()) << "nothing before discovery";
  machine.storage->StartDiscovering();
  const fs::path internal = machine.desktop / "Recordings";
  // The temporary folder is in no listed volume but "/", so the recordings folder takes the
  // internal type and the 2 TiB limit of the ext4 root. Comparing whole partitions checks the
  // usage type too.
  ZqStorageManager::Partition recordings(internal.string(), Type::InternalDrive,
                                         ZqStorageManager::PartitionUsageType::Recording, 0x20000000000ULL);
  EXPECT_EQ(machine.storage->ListPartitions(Query::All), std::vector<ZqStorageManager::Partition>{recordings});
  // Starting fills the lists without a signal, so a listener has to ask for the first state
  // itself.
  EXPECT_EQ(reports.Count(), 0u);

  // Attached without a volume: no drive.
  machine.devices->Set({{"/dev/sdb", "/dev/sdb", 8, 16, Type::RemovableUSBStorage},
                        {"/dev/sdb1", "/dev/sdb", 8, 17, Type::RemovableUSBStorage}});
  machine.devices->Change();
  // Mounted: one report from the signal, the internal drive first in it.
  const fs::path stick = machine.root / "stick";
  fs::create_directories(stick);
  machine.root.Write(MountLine(21, 8, 17, stick, "vfat", "/dev/sdb1"));
  // The report comes after the folder and the table are in place. Signalled earlier, the watcher
  // could read the old table, find no difference and emit nothing.
  machine.devices->Change();
  // The watcher works on its own thread, so this wait also makes sure that the lists read below
  // have been updated.
  const ZqStorageManager::StorageDrives mounted = reports.WaitFor(1);
  // This report carries the internal drive alone. The new stick is taken from ListStorageDrives(),
  // where it follows the internal drive at index 1.
  ASSERT_EQ(mounted.size(), 1u);
  EXPECT_EQ(mounted[0]->partitions.at(0).path, internal.string());
  const auto all = machine.storage->ListStorageDrives(Query::All);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->diskPath, "/dev/sdb");
  EXPECT_EQ(all[1]->status, Status::RequiresBenchmarking);
  EXPECT_EQ(all[1]->fileSizeLimit, 0xFFFFFFFFULL);
  EXPECT_EQ(machine.storage->ListPartitions(Query::All).size(), 2u);
  EXPECT_EQ(machine.storage->ListPartitions(Query::InternalOnly).size(), 1u);
  EXPECT_EQ(machine.storage->GetParentDriveForPartition(all[1]->partitions[0])->diskPath, "/dev/sdb");
  // The partition was built by the test and has no parent disk path, which leads to the internal
  // drive with its empty path.
  EXPECT_EQ(machine.storage->GetParentDriveForPartition(recordings)->partitions.at(0).path, internal.string());
  EXPECT_EQ(machine.storage->GetExternalStorageDrives(Query::All).size(), 1u);
  EXPECT_EQ(machine.storage->GetExternalStorageDrives(Query::InternalOnly).size(), 0u);
  // A change that changes nothing is not reported; the unmount is.
  machine.devices->Change();
  // The watcher may handle the change above before or after this write. Either the first change
  // finds nothing and the second reports the unmount, or the first reports it and the second finds
  // nothing; both ways give one more report.
  machine.root.Write("");
  machine.devices->Change();
  reports.WaitFor(2);
  EXPECT_EQ(machine.storage->ListStorageDrives(Query::All).size(), 1u);
  EXPECT_EQ(reports.Count(), 2u);
  machine.storage->StopDiscovering();
  EXPECT_TRUE(machine.storage->ListPartitions(Query::All).empty());
  EXPECT_TRUE(machine.storage->GetExternalStorageDrives(Query::All).empty());
}

// The machine's own udev and mount table: discovery starts and stops, every drive it lists
// beside the recordings folder is removable, and the desktop runs no disk action.
TEST(ZqLinuxStorageManagerTest, RunsOnTheMachinesUdevAndRefusesDiskActions) {
  // Set up before the platform, so that the settings and desktop folders the platform finds are
  // those of the test and not the user's.
  ZqScopedXdgFolders folders;
  ZqLinuxPlatform platform;
  const std::shared_ptr<ZqStorageManager> storage = platform.GetStorageManager();
  ASSERT_TRUE(std::dynamic_pointer_cast<ZqLinuxStorageManager>(storage));
  EXPECT_EQ(platform.GetStorageManager(), storage) << "one manager per platform";
  storage->StartDiscovering();
  EXPECT_EQ(storage->GetInternalDriveDirectory(), folders.Path() / "desktop" / "Recordings");
  // What is attached depends on the machine, so the loop may run zero times and checks no more
  // than the type.
  for (const auto& drive : storage->GetExternalStorageDrives(Query::All)) {
    EXPECT_NE(drive->storageType, Type::InternalDrive);
  }
  EXPECT_FALSE(storage->ListPartitions(Query::InternalOnly).empty());
  EXPECT_TRUE(storage->ListSupportedDiskActions().empty());
  EXPECT_FALSE(storage->IsDiskActionSupported(Action::Benchmark));
  EXPECT_FALSE(storage->IsDiskActionSupported(Action::Format));

  // Both actions fail with the refusal, logged, and end as failed.
  ZqLogCapture log;
  Reports<Progress> reports;
  const ZqScopedConnection connection =
      storage->ConnectToDiskActionProgress([&](const Progress& progress) { reports.Add(progress); });
  const auto drive = std::make_shared<const Drive>(Drive{"/dev/sdb", {}, Type::RemovableUSBStorage});
  // True means the action was taken up, not that it is supported. The refusal comes afterwards,
  // through the progress signal.
  ASSERT_TRUE(storage->RunDiskActionAsync(std::make_unique<ZqStorageManager::FormatDiskAction>(), drive));
  // Each refused action sends two reports, "Starting..." and "Failed", both at 0.0. Waiting for
  // the second, and for the fourth below, also lets one action end before the next begins, as just
  // one may run at a time.
  EXPECT_EQ(reports.WaitFor(2), (Progress{Action::Format, "/dev/sdb", "Failed", 0.0}));
  ASSERT_TRUE(storage->RunDiskActionAsync(
      std::make_unique<ZqStorageManager::BenchmarkDiskAction>([](const auto&) { FAIL() << "never run"; }), drive));
  EXPECT_EQ(reports.WaitFor(4), (Progress{Action::Benchmark, "/dev/sdb", "Failed", 0.0}));
  EXPECT_EQ(reports.All()[0], (Progress{Action::Format, "/dev/sdb", "Starting...", 0.0}));
  EXPECT_EQ(log.Count("Error running disk action: FormatDiskAction not implemented on platform."), 1u);
  EXPECT_EQ(log.Count("Error running disk action: BenchmarkDiskAction not implemented on platform."), 1u);
  // The record has to be cleared by the time the final report is out; the second action above
  // could not have started otherwise.
  EXPECT_FALSE(storage->GetDiskActionProgress().has_value());
  storage->StopDiscovering();
}

// A manager of one drive whose actions a test holds and lets go.
class HeldActions : public ZqStorageManager {
 public:
  void StartDiscovering() override {}
  void StopDiscovering() override {}
  StorageDrives ListStorageDrives(Query) const override { return mDrives; }
  std::vector<Partition> ListPartitions(Query) const override { return {}; }
  std::filesystem::path GetInternalDriveDirectory() const override { return {}; }
  void SetInternalDriveDirectory(std::filesystem::path) override {}
  std::set<DiskActionType> ListSupportedDiskActions() const override { return {DiskActionType::Benchmark}; }
  void HandleMalfunctioningDrive(const std::shared_ptr<const StorageDrive>& drive) override {
    handled.push_back(drive ? drive->diskPath : "<none>");
  }
  void RunBenchmarkDiskAction(BenchmarkDiskAction& action, const std::shared_ptr<const StorageDrive>&) override {
    // Runs the work on the calling thread and turns each number it passes into a progress record.
    // An exception from the work skips the line that marks the action finished and is left to the
    // caller, which ends the action as failed.
    action.GetWork()([this](double progress) { UpdateDiskActionProgress(progress, "Benchmarking"); });
    SetDiskActionFinished();
  }

  // Public, so that a test fills in the drives directly; the lookups of the base class work on
  // what ListStorageDrives() returns.
  StorageDrives mDrives;
  std::vector<std::string> handled;
};

TEST(ZqStorageManagerTest, RunsOneActionAtATimeWithItsProgressRecord) {
  const auto storage = std::make_shared<HeldActions>();
  EXPECT_FALSE(storage->GetDiskActionProgress().has_value());
  Reports<Progress> reports;
  const ZqScopedConnection connection =
      storage->ConnectToDiskActionProgress([&](const Progress& progress) { reports.Add(progress); });
  const auto drive = std::make_shared<const Drive>(Drive{"/dev/sdb", {}, Type::RemovableUSBStorage});
  std::promise<void> release;
  // The lambda holds its future by copy, and a plain std::future cannot be copied.
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(
      storage->RunDiskActionAsync(std::make_unique<ZqStorageManager::BenchmarkDiskAction>(
                                      [released](const ZqStorageManager::BenchmarkDiskAction::Progress& progress) {
                                        // The reports come in this order: "Starting..." at 0.0,
                                        // then 0.25, then 0.999 for the 1.0 below, and last "Done"
                                        // at 1.0.
                                        progress(0.25);
                                        released.wait();
                                        progress(1.0);
                                      }),
                                  drive));
  // The second report proves that the work has begun, and it cannot end before the promise is set.
  // The refusals below therefore meet a running action and do not depend on timing.
  EXPECT_EQ(reports.WaitFor(2).progress, 0.25);
  // A second action is refused and dropped; the running one goes on.
  EXPECT_FALSE(storage->RunDiskActionAsync(std::make_unique<ZqStorageManager::FormatDiskAction>(), drive));
  // Starting by hand is refused in the same way and leaves the running action's record untouched,
  // as the next line checks.
  EXPECT_FALSE(storage->SetDiskActionStarted(Action::Format, "/dev/other"));
  EXPECT_EQ(*storage->GetDiskActionProgress(), (Progress{Action::Benchmark, "/dev/sdb", "Benchmarking", 0.25}));
  release.set_value();
  // Only finishing brings the value 1.0, so a listener can take it as the end and not as a last
  // step of the work.
  EXPECT_EQ(reports.WaitFor(4), (Progress{Action::Benchmark, "/dev/sdb", "Done", 1.0}));
  const std::vector<Progress> all = reports.All();
  EXPECT_EQ(all[0], (Progress{Action::Benchmark, "/dev/sdb", "Starting...", 0.0}));
  EXPECT_EQ(all[2].progress, 0.999) << "a running action never shows 1";
  EXPECT_FALSE(storage->GetDiskActionProgress().has_value());
  // Without an action the progress operations change and emit nothing; failing only logs.
  ZqLogCapture log;
  ZqPrintMessage("idle from here");  // a repeated line would only be counted
  storage->UpdateDiskActionProgress(0.5, "late");
  storage->SetDiskActionFinished();
  storage->SetDiskActionFailed();
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_EQ(log.Count("Setting disk action failed."), 1u);
  // A failing work ends the action as failed and logs its error.
  ASSERT_TRUE(storage->RunDiskActionAsync(
      std::make_unique<ZqStorageManager::BenchmarkDiskAction>(
          [](const ZqStorageManager::BenchmarkDiskAction::Progress&) { throw std::runtime_error("disk gone"); }),
      drive));
  // The failed action adds its own two reports to the four before, "Starting..." as the fifth and
  // "Failed" as the sixth.
  EXPECT_EQ(reports.WaitFor(6), (Progress{Action::Benchmark, "/dev/sdb", "Failed", 0.0}));
  // Read as soon as the sixth report is in, so the error has to be logged before "Failed" is sent.
  EXPECT_EQ(log.Count("Error running disk action: disk gone"), 1u);
}

TEST(ZqStorageManagerTest, NamesItsKindsAndFindsDrivesOfPartitions) {
  EXPECT_EQ(ZqStorageManager::StorageTypeToString(Type::NonRemovableSDCardStorage), "NonRemovableSDCardStorage");
  // The cast makes a value that has no name. It must throw and not return some default text; the
  // same holds for the usage type below.
  EXPECT_EQ(ZqThrownText([] { ZqStorageManager::StorageTypeToString(static_cast<Type>(6)); }),
            "runtime_error: Unrecognized storage type.");
  EXPECT_EQ(ZqStorageManager::PartitionUsageTypeToString(ZqStorageManager::PartitionUsageType::Ignored), "Ignored");
  EXPECT_EQ(ZqThrownText([] {
              ZqStorageManager::PartitionUsageTypeToString(static_cast<ZqStorageManager::PartitionUsageType>(4));
            }),
            "runtime_error: Unrecognized partition usage type.");
  HeldActions storage;
  ZqStorageManager::Partition first("/media/a", Type::RemovableUSBStorage);
  first.parentDiskPath = "/dev/sdb/";
  // One drive of each sort that matters here: a network drive without partitions, a removable one
  // that holds first, and the internal one with an empty disk path.
  storage.mDrives = {std::make_shared<const Drive>(Drive{"/dev/sdc", {}, Type::NetworkDrive}),
                     std::make_shared<const Drive>(Drive{"/dev/sdb", {first}, Type::RemovableUSBStorage}),
                     std::make_shared<const Drive>(Drive{"", {{"/rec"}}, Type::InternalDrive})};
  EXPECT_EQ(storage.GetParentDriveForPartition(first)->diskPath, "/dev/sdb") << "compared as paths";
  EXPECT_EQ(storage.GetParentDriveForPartition(ZqStorageManager::Partition("/rec"))->diskPath, "");
  // Its parent is none of the three drives, so the lookup gives null and does not fall back to
  // another drive.
  ZqStorageManager::Partition lost("/media/x");
  lost.parentDiskPath = "/dev/sdz";
  EXPECT_FALSE(storage.GetParentDriveForPartition(lost));
  // The report is made for a partition, but the handler receives the drive found for it, or null
  // for lost.
  storage.ReportMalfunctioningDrive(first);
  storage.ReportMalfunctioningDrive(lost);
  EXPECT_EQ(storage.handled, (std::vector<std::string>{"/dev/sdb", "<none>"}));
  // Every type but InternalDrive counts as external here, so the network drive is included beside
  // the stick.
  EXPECT_EQ(storage.GetExternalStorageDrives(Query::All).size(), 2u);
  EXPECT_EQ(storage.GetInternalRecordingPartition(Query::All)->path, "/rec");
  EXPECT_FALSE(storage.GetScsiController());
  EXPECT_TRUE(storage.IsDiskActionSupported(Action::Benchmark));
  EXPECT_FALSE(storage.IsDiskActionSupported(Action::Format));
}

TEST(ZqStorageManagerLoggingUtilsTest, FallsBackWhenTheLogFolderCannotBeMade) {
  ZqTestTempFolder folder;
  const fs::path markers = folder / "markers";
  fs::create_directories(markers);
  EXPECT_FALSE(ZqStorageManagerLoggingUtils::IsUsingFallbackLoggingDirectory(markers));
  // Two missing levels are made at once, and the wanted folder is returned without leaving a
  // marker.
  EXPECT_EQ(ZqStorageManagerLoggingUtils::GetLoggingDirectory(folder / "logs" / "unit", folder / "fallback", markers),
            folder / "logs" / "unit");
  EXPECT_TRUE(fs::is_directory(folder / "logs" / "unit"));
  EXPECT_FALSE(ZqStorageManagerLoggingUtils::IsUsingFallbackLoggingDirectory(markers));
  // Below a file no folder can be made.
  ZqTestTempFolder::WriteFile(folder / "file", "x");
  // A plain file in place of the parent makes this fail for every user, root included, whom
  // missing permissions would not stop.
  EXPECT_EQ(ZqStorageManagerLoggingUtils::GetLoggingDirectory(folder / "file" / "logs", folder / "fallback" / "logs",
                                                              markers),
            folder / "fallback" / "logs");
  EXPECT_TRUE(fs::is_directory(folder / "fallback" / "logs"));
  // The fallback is remembered as a file in the markers folder, so the question below is answered
  // from disk and needs no state in memory.
  EXPECT_TRUE(fs::exists(markers / ".fallback_logging"));
  EXPECT_TRUE(ZqStorageManagerLoggingUtils::IsUsingFallbackLoggingDirectory(markers));
}

// Ejecting never forces: a volume with a file still open for writing stays mounted, the file
// stays writable and the eject is reported as failed and busy; once the file is closed it goes.
TEST(ZqLinuxDiskUnmounterTest, ABusyVolumeStaysMountedAndIsReportedBusy) {
  const auto skipped = ZqRunOnSmallDisk(1024 * 1024, [](const fs::path& disk) {
    ZqLogCapture log;
    // An open descriptor keeps the file system in use, so a plain unmount fails with EBUSY until
    // the file is closed.
    const int file = ::open((disk / "recording.vel").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    // Waits for the callback before it returns, so the promise and the unmounter outlive the call
    // whether the callback comes from this thread or another.
    const auto eject = [&disk] {
      std::promise<bool> outcome;
      const auto unmounter = ZqDiskUnmounter::Create(disk);
      unmounter->Run([&outcome](bool unmounted) { outcome.set_value(unmounted); });
      return outcome.get_future().get();
    };
    EXPECT_FALSE(eject());
    // Rules out a lazy detach as well, which would take the entry from the table while open files
    // went on working.
    EXPECT_TRUE(ZqLinuxMountTable::Read("/").FindMountAt(disk).has_value()) << "still mounted";
    // All four bytes must be taken, which shows that the volume was not made read-only under the
    // open file.
    EXPECT_EQ(::write(file, "more", 4), 4);
    EXPECT_EQ(log.Count("Could not unmount " + disk.string() + ": the volume is busy"), 1u);
    ::close(file);
    // The same volume goes with a new unmounter once it is free, so the failed attempt leaves
    // nothing behind that blocks the next.
    EXPECT_TRUE(eject());
    EXPECT_FALSE(ZqLinuxMountTable::Read("/").FindMountAt(disk).has_value());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_linux_storage_manager_test
