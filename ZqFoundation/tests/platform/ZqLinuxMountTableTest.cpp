#include "zqf/platform/linux/ZqLinuxMountTable.h"
#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq_linux_mount_table_test {

namespace fs = std::filesystem;

namespace {

// A desktop with a FAT stick (its mount point holds a blank), an exFAT card that mounts a part of
// its file system, a folder mounted over on the card, a line that is no mount and one cut short.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "40 22 8:17 / /media/usb\\040stick rw,nosuid,nodev,relatime shared:30 master:2 - vfat /dev/sdb1 rw,codepage=437\n"
    "41 22 8:33 /sub /media/card rw,relatime - exfat /dev/sdc1 rw\n"
    "42 41 0:40 / /media/card/tmp rw - tmpfs tmpfs rw,size=1024k\n"
    "43 22 8:49 / /media/old rw - msdos /dev/sdd1 rw\n"
    "this is no mount line\n"
    "44 22 8:50 / /media/cut rw - ext4\n";

std::vector<std::string> Listing(const ZqLinuxMountTable& table) {
  std::vector<std::string> lines;
  for (const auto& mount : table.GetMounts()) lines.push_back(mount.mountPoint.string() + "\t" + mount.fileSystemType);
  return lines;
}

TEST(ZqLinuxMountTable, ReadsTheKernelsMountTableWithItsEscapes) {
  const ZqLinuxMountTable table = ZqLinuxMountTable::Parse(kMountInfo);
  EXPECT_EQ(Listing(table),
            (std::vector<std::string>{"/\text4", "/proc\tproc", "/media/usb stick\tvfat", "/media/card\texfat",
                                      "/media/card/tmp\ttmpfs", "/media/old\tmsdos"}));
  ASSERT_EQ(table.GetMounts().size(), 6u);
  const auto& stick = table.GetMounts()[2];
  EXPECT_EQ(stick.source, "/dev/sdb1");
  EXPECT_EQ(stick.root, "/");
  EXPECT_EQ(stick.options, "rw,nosuid,nodev,relatime");
  EXPECT_EQ(table.GetMounts()[3].root, "/sub");
  EXPECT_TRUE(ZqLinuxMountTable::Parse("").GetMounts().empty());
  EXPECT_EQ(Listing(ZqLinuxMountTable::Parse("1 0 0:1 / /a\\134b\\011c rw - ext4 x rw\n")),
            (std::vector<std::string>{"/a\\b\tc\text4"}));
}

// findmnt (util-linux) reads the same file as the same mount points and file systems.
TEST(ZqLinuxMountTable, ListsWhatFindmntListsOfTheSameFile) {
  ZQ_REQUIRE_TOOL("findmnt");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  // findmnt refuses the lines that are no mounts; they are left out of both.
  std::string valid = kMountInfo;
  valid = valid.substr(0, valid.find("this is no mount line"));
  ZqTestTempFolder::WriteFile(folder / "mountinfo", valid);
  const auto result = zqtest::RunForOutput(
      "findmnt -J -l -F " + zqtest::Quoted((folder / "mountinfo").string()) +
      " -o TARGET,FSTYPE | /usr/bin/python3 -c 'import json, sys\n"
      "for f in json.load(sys.stdin)[\"filesystems\"]: print(f[\"target\"] + \"\\t\" + f[\"fstype\"])'");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream out(result.output);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  EXPECT_EQ(Listing(ZqLinuxMountTable::Parse(valid)), lines);
}

TEST(ZqLinuxMountTable, FindsTheDeepestMountHoldingAPath) {
  const ZqLinuxMountTable table =
      ZqLinuxMountTable::Parse(kMountInfo + std::string("50 40 8:18 / /media/usb\\040stick rw - ext2 "
                                                        "/dev/sde1 rw\n"));
  struct Case {
    const char* path;
    const char* mountPoint;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/home/user/Recordings/a.zq", "/"},
      {"/media/usb stick", "/media/usb stick"},
      {"/media/usb stick/rec/a.zq", "/media/usb stick"},
      {"/media/usb stickx/a.zq", "/"},  // not a parent, only a prefix of the text
      {"/media/card/tmp/x", "/media/card/tmp"},
      {"/media/card/./x/../y", "/media/card"},
      {"/media/card/", "/media/card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto mount = table.FindMountHolding(c.path);
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->mountPoint, c.mountPoint);
  }
  EXPECT_EQ(table.FindMountHolding("/media/usb stick/a")->fileSystemType, "ext2") << "the later mount covers";
  EXPECT_FALSE(ZqLinuxMountTable::Parse("").FindMountHolding("/a").has_value());
}

// FAT and exFAT volumes are removable; the rest, and paths the table cannot place, are not.
TEST(ZqLinuxMountTable, ThePlatformTellsFilesOnFatAndExfatVolumesAsRemovable) {
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder root;
  fs::create_directories(root / "proc" / "self");
  ZqTestTempFolder::WriteFile(root / "proc" / "self" / "mountinfo", kMountInfo);
  const ZqLinuxPlatform platform(root.Path());
  struct Case {
    const char* path;
    bool removable;
  };
  const Case cases[] = {
      {"/media/usb stick/rec/a.zq", true}, {"/media/card/b.zq", true}, {"/media/old/c", true},
      {"/media/card/tmp/d", false},        {"/home/user/e.zq", false}, {"/proc/1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform.FileResidesOnRemovableStorage(c.path), c.removable) << c.path;
  }
  ZqTestTempFolder empty;
  EXPECT_FALSE(ZqLinuxPlatform(empty.Path()).FileResidesOnRemovableStorage("/media/usb stick/a"));
}

}  // namespace

}  // namespace zq_linux_mount_table_test
