#include <zqf/array/usb/production/ZqMorvaneProductionNames.h>

const std::map<uint16_t, std::string> kMvFpgaImageProductFolderNameMap = {
    {0, "fpga_gen1"},       {1, "fpga_gen1"},    {5, "fpga_qrd910ip"}, {6, "fpga_qrd910"},   {7, "fpga_line"},
    {8, "fpga_line"},       {9, "fpga_line"},    {10, "fpga_qrm330"},  {11, "fpga_mictest"}, {12, "fpga_qrd910a"},
    {13, "fpga_qrd910ipa"}, {14, "fpga_plumet"}, {15, "fpga_qrv520a"},
};
