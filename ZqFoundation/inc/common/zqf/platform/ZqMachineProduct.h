#pragma once

namespace ZqLinuxUtils {

// The kind of machine a unit is, as software update descriptions name it; the numbers are
// stable. Other stands for every machine without a name (desktop computers among them).
enum class MachineProduct : int {
  Centos7 = 0,
  Centos8 = 1,
  GraylithIpc2 = 2,
  GraylithImx6 = 3,
  GraylithImx8 = 4,
  GraylithJetsonOrin = 5,
  Other = 6,
};

}  // namespace ZqLinuxUtils
