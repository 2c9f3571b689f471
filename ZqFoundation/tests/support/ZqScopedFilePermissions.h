#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// While it lives, the thread that made it leaves the permission checks to the files' modes, as a
// user's program does, though the tests run as root: its effective CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH are dropped, and given back at its end (they stay permitted). Other threads
// keep theirs. Honoured() is false when the kernel refuses; nothing is changed then.
class ZqScopedFilePermissions {
 public:
  ZqScopedFilePermissions() {
    if (::syscall(SYS_capget, &mHeader, mBefore) != 0) return;
    __user_cap_data_struct dropped[_LINUX_CAPABILITY_U32S_3];
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) dropped[i] = mBefore[i];
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      dropped[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    }
    mHonoured = ::syscall(SYS_capset, &mHeader, dropped) == 0;
  }
  ~ZqScopedFilePermissions() {
    if (mHonoured) ::syscall(SYS_capset, &mHeader, mBefore);
  }
  ZqScopedFilePermissions(const ZqScopedFilePermissions&) = delete;
  ZqScopedFilePermissions& operator=(const ZqScopedFilePermissions&) = delete;

  bool Honoured() const { return mHonoured; }

 private:
  __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct mBefore[_LINUX_CAPABILITY_U32S_3] = {};
  bool mHonoured = false;
};
