// The host metrics log of the main module: not built yet, so no metrics log is opened.
#include <core/product/ProductMainModule.h>

void ProductMainModule::OpenMetricsLog() {}

void ProductMainModule::StartMetricsJobs() {}
