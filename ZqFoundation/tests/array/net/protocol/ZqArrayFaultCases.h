#pragma once

// Runs a table of fault cases against a simulated network array. Each case `c` has `name`,
// `fault(Faults&)`, `call(Record&)`, the expected ZqArrayFlashException text `thrown` ("" for
// none), the number of `requests` the array sees and a line `logged` ("" for none).

#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/log/ZqLog.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <string>

// `makeRecord()` gives a fresh record per case; `requestCount()` the requests the array saw so far.
template <typename Faults, typename Cases, typename Array, typename MakeRecord, typename RequestCount>
void ZqRunArrayFaultCases(const Cases& cases, Array& array, MakeRecord makeRecord, RequestCount requestCount) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = makeRecord();
    Faults faults;
    c.fault(faults);
    array.SetFaults(faults);
    const size_t before = requestCount();
    // The logger folds repeats of a line; a line of its own keeps each case's lines whole.
    ZqPrintMessage("case: %s", c.name);
    ZqLogCapture log;
    EXPECT_EQ(ZqErrorText<ZqArrayFlashException>([&] { c.call(record); }, ""), c.thrown);
    EXPECT_EQ(requestCount() - before, c.requests);
    if (*c.logged != 0) {
      EXPECT_GE(log.Count(c.logged), 1u);
    }
  }
}
