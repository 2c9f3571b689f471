#pragma once

// The choices of the MPEG-4 movie exports are those of the scene export.
#include <core/export/writer/ZqExportOptions.h>
