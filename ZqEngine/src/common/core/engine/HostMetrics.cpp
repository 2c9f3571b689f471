/*
 * Turns platform readings and process-wide byte counts into logged metrics. The constructor reads
 * the platform once, to record the metric names with their kinds and to note which readings this
 * host offers. CreateJobs then builds the periodic jobs, which take fresh readings and log them to
 * the database they are given. Utilisation and data rates are differences between two samples, so
 * those jobs carry the previous sample inside their own function objects, and their first run only
 * sets the starting point.
 */
#include <core/engine/HostMetrics.h>

#include <core/store/metrics/MetricsLoggerDatabase.h>
#include <core/store/metrics/MetricsLoggerDatabaseKeyError.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>
#include <zqf/network/socket/AsioGlobalUdpStats.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <array>
#include <memory>
#include <utility>

namespace {

using Counters = std::vector<std::pair<std::string, ZqPlatform::ComputeUsageCounter>>;

// One kind of traffic: its two metric names, its two process-wide byte counts, and the counts
// and time of the previous sample.
struct DataRateSource {
  // The names and the counting function are fixed; the last three fields change with each sample.
  // The counting function is a plain function pointer, so the lambdas given for it cannot capture
  // anything.
  const char* readName;
  const char* writeName;
  std::pair<uint64_t, uint64_t> (*counts)();
  // The -1 never enters a rate: while lastTime is still DistantPast, LogDataRates only stores the
  // counts.
  int64_t lastRead = -1;
  int64_t lastWrite = -1;
  ZqTimestamp lastTime = ZqTimestamp::DistantPast();
};

std::array<DataRateSource, 3> DataRateSources() {
  return {{{"host.ZqEngine.TCP.read", "host.ZqEngine.TCP.write",
            [] {
              return std::pair<uint64_t, uint64_t>(AsioGlobalTcpConnectionStats::GetReadCounter(),
                                                   AsioGlobalTcpConnectionStats::GetWriteCounter());
            }},
           {"host.ZqEngine.UDP.read", "host.ZqEngine.UDP.write",
            [] {
              return std::pair<uint64_t, uint64_t>(
                  ZqUdpSocket::GlobalReadByteCount() + AsioGlobalUdpStats::GetReadCounter(),
                  ZqUdpSocket::GlobalWriteByteCount() + AsioGlobalUdpStats::GetWriteCounter());
            }},
           {"host.ZqEngine.file.read", "host.ZqEngine.file.write", [] {
              return std::pair<uint64_t, uint64_t>(static_cast<uint64_t>(ZqFileIoStream::GlobalReadByteCount()),
                                                   static_cast<uint64_t>(ZqFileIoStream::GlobalWriteByteCount()));
            }}}};
}

// Logs the rates since the previous sample, stamped at the middle of the interval they cover.
void LogDataRates(MetricsLoggerDatabase& database, DataRateSource& source) {
  const auto [read, write] = source.counts();
  const ZqTimestamp now = ZqTimestamp::Now();
  // False on the first sample, when there is no earlier count to subtract.
  if (source.lastTime > ZqTimestamp::DistantPast()) {
    const double elapsedSeconds = (now - source.lastTime).GetSeconds();
    // A clock that did not advance (or went back) gives no rate.
    if (elapsedSeconds > 0) {
      // With 1000 bytes read at second 95 and 6000 at second 100, the rate is 5000 / 5 = 1000
      // bytes per second, stamped at second 97.5. The counts become doubles before the
      // subtraction, so a count that fell gives a negative rate and no unsigned wrap-around.
      const ZqTimestamp sampleTime = now - elapsedSeconds / 2;
      database.LogPoint(
          source.readName,
          {sampleTime, (static_cast<double>(read) - static_cast<double>(source.lastRead)) / elapsedSeconds});
      database.LogPoint(
          source.writeName,
          {sampleTime, (static_cast<double>(write) - static_cast<double>(source.lastWrite)) / elapsedSeconds});
    }
  }
  // Stored even when no rate was logged, so that after a clock set back the next interval starts
  // from the new time.
  source.lastRead = static_cast<int64_t>(read);
  source.lastWrite = static_cast<int64_t>(write);
  source.lastTime = now;
}

// Utilisation in percent of every core whose ticks grew since the previous counters.
std::vector<std::pair<std::string, double>> Utilization(const Counters& previous, const Counters& current) {
  // Cores are matched by index, so both lists must have the same length and order; the processor
  // job compares the sizes before it calls this.
  std::vector<std::pair<std::string, double>> values;
  for (size_t i = 0; i < current.size(); ++i) {
    const ZqPlatform::ComputeUsageCounter& now = current[i].second;
    const ZqPlatform::ComputeUsageCounter& before = previous[i].second;
    // Also keeps the divisor above zero. Busy going from 200 to 260 while the total goes from 1000
    // to 1200 gives 60 * 100 / 200 = 30 percent.
    if (now.total > before.total) {
      values.emplace_back(current[i].first, (static_cast<double>(now.busy) - static_cast<double>(before.busy)) * 100.0 /
                                                static_cast<double>(now.total - before.total));
    }
  }
  return values;
}

}  // namespace

HostMetrics::HostMetrics(const ZqPlatform& platform) : mPlatform(platform) {
  const auto thermal = platform.GetThermalZoneTemperatures();
  const auto counters = platform.GetComputeUtilizationCounters();
  const auto frequencies = platform.GetCpuFrequencies();
  mHasThermalZones = !thermal.empty();
  // One of the two is enough, since the processor job copes with either reading being empty.
  mHasProcessorReadings = !counters.empty() || !frequencies.empty();
  for (const auto& [name, celsius] : thermal) {
    mMetrics.emplace(name, ZqMetric::Environmental::TemperatureInCelsius);
  }
  for (const auto& [name, counter] : counters) {
    mMetrics.emplace(name, ZqMetric::Performance::UtilizationInPercent);
  }
  for (const auto& [name, megahertz] : frequencies) {
    mMetrics.emplace(name, ZqMetric::Performance::CpuFrequency);
  }
  // The data rate job takes its sources from the same function, so the names recorded here and
  // those logged later agree.
  for (const DataRateSource& source : DataRateSources()) {
    mMetrics.emplace(source.readName, ZqMetric::Performance::Datarate);
    mMetrics.emplace(source.writeName, ZqMetric::Performance::Datarate);
  }
}

std::vector<HostMetrics::Job> HostMetrics::CreateJobs() const {
  // The jobs keep this bare pointer, so the platform must outlive them.
  const ZqPlatform* platform = &mPlatform;
  std::vector<Job> jobs;
  if (mHasThermalZones) {
    jobs.push_back({"temperatures", ZqTimeInterval::Seconds(10), [platform](MetricsLoggerDatabase& database) {
                      try {
                        database.LogPoints(ZqTimestamp::Now(), platform->GetThermalZoneTemperatures());
                      } catch (const MetricsLoggerDatabaseKeyError& error) {
                        ZqPrintError("Cannot log CPU temperatures. Metric(s) missing on init. %s", error.what());
                      }
                    }});
  }
  if (mHasProcessorReadings) {
    // The list of previous counters starts empty and lives in the job, which is why the lambda is
    // mutable. Frequencies and utilisation have separate handlers, so a key error in the first
    // does not keep the second from being logged.
    jobs.push_back({"processor", ZqTimeInterval::Seconds(5),
                    [platform, previous = Counters()](MetricsLoggerDatabase& database) mutable {
                      const auto frequencies = platform->GetCpuFrequencies();
                      if (!frequencies.empty()) {
                        try {
                          database.LogPoints(ZqTimestamp::Now(), frequencies);
                        } catch (const MetricsLoggerDatabaseKeyError&) {
                          ZqPrintError("Cannot log CPU frequencies. Metric(s) missing on init.");
                        }
                      }
                      Counters counters = platform->GetComputeUtilizationCounters();
                      // A change in the number of cores skips one run.
                      if (counters.size() == previous.size()) {
                        const ZqTimestamp now = ZqTimestamp::Now();
                        const auto values = Utilization(previous, counters);
                        // Empty when the host gives no counters or when no core's total has grown
                        // since the last run.
                        if (!values.empty()) {
                          try {
                            database.LogPoints(now, values);
                          } catch (const MetricsLoggerDatabaseKeyError&) {
                            ZqPrintError("Cannot log CPU counters. Metric(s) missing on init.");
                          }
                        }
                      }
                      // Replaced after the comparison and also when the sizes differed: going from
                      // 4 cores to 2 logs nothing in that run, and the next one compares 2 with 2.
                      previous = std::move(counters);
                    }});
  }
  // Added without a condition, as these counts come from the process and not from the platform.
  // The job owns its copy of the sources, and with it the previous samples.
  jobs.push_back({"data rates", ZqTimeInterval::Seconds(5),
                  [sources = DataRateSources()](MetricsLoggerDatabase& database) mutable {
                    for (DataRateSource& source : sources) {
                      LogDataRates(database, source);
                    }
                  }});
  return jobs;
}
