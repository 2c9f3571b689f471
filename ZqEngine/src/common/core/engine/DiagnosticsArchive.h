#pragma once

#include <memory>
#include <string>

class ConnectedSourcesReport;
class EventDatabase;
class ProductMetricsLog;
class ZqDataBlock;

// The main module's diagnostics archive: a zip archive built in memory of what support needs to
// know about this unit.
class DiagnosticsArchive {
 public:
  // Reads the events and metrics of the stores given, which must outlive this object.
  DiagnosticsArchive(EventDatabase& events, ProductMetricsLog& metrics);

  // The archive: product and host, recent system events, log and status files, recorded metrics.
  // Environment variables whose names suggest secrets are redacted, and secrets inside the other
  // values (ZqRedaction::RedactSecrets). Entries that cannot be added are logged and listed in
  // the archive's "missing_entries.json". Runs on the caller's thread; throws when the archive
  // itself cannot be built. With a report of the connected sources the archive holds
  // "sources.json".
  std::shared_ptr<ZqDataBlock> Create(const std::string& productName, ConnectedSourcesReport* sources = nullptr);

 private:
  EventDatabase& mEvents;
  ProductMetricsLog& mMetrics;
};
