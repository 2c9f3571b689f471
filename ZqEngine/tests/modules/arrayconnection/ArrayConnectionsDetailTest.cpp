/*
 * Checks how an array is vetted before it gets a connection and how trouble with it is reported.
 * The factory looks at firmware, static fields and sample rate, and builds a connection only if
 * the array passes. A refused array gives null and leaves a system error, raised by the logger at
 * the engine's main module; a failure in the connection's own setup is thrown to the caller
 * instead. The logger also writes the log lines and clears an array's errors, which the tests
 * verify by reading the main module.
 */
#include <modules/arrayconnection/ArrayConnectionsDetail.h>

#include <modules/arrayconnection/ArrayConnection.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "FakeConnectedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace array_connections_detail_test {

namespace {

using ArrayConnections::detail::ConnectionFactory;
using ArrayConnections::detail::Logger;

// Both keys end in 1001, the serial number of the default fake settings, so errors of different
// arrays don't collide.
constexpr const char* kFirmwareKey = "com.brellix.arrayconnection.RequireFirmwareUpgrade.1001";
constexpr const char* kNotUsableKey = "com.brellix.arrayconnection.ArrayNotUsable.1001";

class ArrayConnectionsDetailTest : public ::testing::Test {
 protected:
  ConnectionTestEngine mEngine;
  // Initialised from mEngine, so it must stay declared after it: members are built in the order of
  // declaration.
  Logger mLogger{mEngine.Main()};
};

TEST(ConnectionFactoryTest, PreferredSamplerateBecomesItsRateOrIsRefused) {
  EXPECT_EQ(ConnectionFactory(true, Features::PreferredSamplerate::Hz44100).GetPreferredSamplerateHz(), 44100.0);
  EXPECT_EQ(ConnectionFactory(false, Features::PreferredSamplerate::Hz16537_5).GetPreferredSamplerateHz(), 16537.5);
  // The casts produce values outside the two enumerators. The 44100 shows that the value is a
  // choice and not a rate: even a valid number of hertz is refused.
  for (int value : {2, -1, 44100}) {
    EXPECT_EQ(ZqThrownText([&] { ConnectionFactory(true, static_cast<Features::PreferredSamplerate>(value)); }),
              "runtime_error: Unknown preferred samplerate")
        << value;
  }
}

TEST_F(ArrayConnectionsDetailTest, FactoryMakesAConnectionOfAUsableArray) {
  ConnectionFactory factory(true, Features::PreferredSamplerate::Hz44100);
  auto array = std::make_shared<FakeConnectedArray>(FakeArraySettings{});
  const std::shared_ptr<ArrayConnection> connection = factory(array, mLogger);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->GetMicrophoneArray(), array);
  EXPECT_FALSE(connection->IsActive());
  EXPECT_TRUE(mEngine.Main().ErrorKeys().empty());
}

TEST_F(ArrayConnectionsDetailTest, ArraysNeedingAFirmwareUpgradeAreReportedAndRefusedWhenTheProductSaysSo) {
  struct Case {
    bool refuse;
    bool required;
    bool connected;
    std::vector<std::string> errors;
    SystemEventSeverity severity;
    std::string message;
  };
  // The refuse flag decides both outcome and tone: an outdated array gets an error and no
  // connection, or a warning and a connection. In the last row no upgrade is needed, so nothing is
  // raised and its severity and message go unread.
  const std::vector<Case> cases = {
      {true, true, false, {kFirmwareKey}, SystemEventSeverity::Error, "The firmware in 1001 needs to be updated."},
      {false, true, true, {kFirmwareKey}, SystemEventSeverity::Warning, "The firmware in 1001 can be updated."},
      {true, false, true, {}, SystemEventSeverity::Error, ""},
  };
  for (const Case& c : cases) {
    Logger logger(mEngine.Main());
    ConnectionFactory factory(c.refuse, Features::PreferredSamplerate::Hz44100);
    FakeArraySettings settings;
    settings.firmwareUpgradeRequired = c.required;
    auto array = std::make_shared<FakeConnectedArray>(settings);
    EXPECT_EQ(factory(array, logger) != nullptr, c.connected) << c.refuse << c.required;
    EXPECT_EQ(mEngine.Main().ErrorKeys(), c.errors) << c.refuse << c.required;
    if (!c.errors.empty()) {
      const auto error = mEngine.Main().Error(kFirmwareKey);
      EXPECT_EQ(error.severity, c.severity);
      EXPECT_STREQ(error.title, "Firmware upgrade required");
      EXPECT_EQ(error.message, c.message);
    }
    // Also runs in the row without an error, where clearing must do no harm. It leaves the main
    // module empty for the next row.
    logger.ClearSystemErrorsForArray(*array);
    EXPECT_TRUE(mEngine.Main().ErrorKeys().empty());
  }
}

TEST_F(ArrayConnectionsDetailTest, ArraysWithMissingStaticFieldsAreRefused) {
  ConnectionFactory factory(false, Features::PreferredSamplerate::Hz44100);
  FakeArraySettings settings;
  settings.missingStaticFields = {true, "serial number"};
  auto array = std::make_shared<FakeConnectedArray>(settings);
  ZqLogCapture log;
  // Preparing alone reports the refusal too; the factory call below then prepares the array a
  // second time.
  EXPECT_FALSE(factory.PrepareArray(*array, mLogger));
  EXPECT_EQ(factory(array, mLogger), nullptr);
  // Two refusals leave one entry, because the same key is used for both.
  EXPECT_EQ(mEngine.Main().ErrorKeys(), std::vector<std::string>{kNotUsableKey});
  EXPECT_EQ(mEngine.Main().Error(kNotUsableKey).message, "1001: Missing static fields: serial number");
  // At least one and not exactly one, since both attempts above may write the line.
  EXPECT_GE(log.CountAt(1, "Array fake-gen1 1001 (fake-array-1) cannot be used: Missing static fields: serial number"),
            1u);
}

TEST_F(ArrayConnectionsDetailTest, ArraysWithADynamicRateAreSetToThePreferredRateWhenTheyOfferIt) {
  struct Case {
    const char* name;
    bool dynamic;
    std::vector<double> available;
    std::optional<std::string> setError;
    bool usable;
    double rateAfterHz;
  };
  // All rows start at 44100 and prefer 16537.5. Only a dynamic array that offers the preferred
  // rate is switched. A missing offer or a fixed rate is no obstacle and keeps 44100, whereas an
  // array that rejects the switch becomes unusable.
  const std::vector<Case> cases = {
      {"offered", true, {44100.0, 16537.5}, std::nullopt, true, 16537.5},
      {"not offered", true, {44100.0, 48000.0}, std::nullopt, true, 44100.0},
      {"fixed rate", false, {44100.0, 16537.5}, std::nullopt, true, 44100.0},
      {"refused by the array", true, {16537.5}, "rate locked", false, 44100.0},
  };
  ConnectionFactory factory(false, Features::PreferredSamplerate::Hz16537_5);
  for (const Case& c : cases) {
    FakeArraySettings settings;
    settings.dynamicSamplerate = c.dynamic;
    settings.availableSamplerates = c.available;
    settings.samplerateError = c.setError;
    FakeConnectedArray array(settings);
    EXPECT_EQ(factory.PrepareArray(array, mLogger), c.usable) << c.name;
    EXPECT_EQ(array.GetSamplerate(), c.rateAfterHz) << c.name;
    if (!c.usable) {
      EXPECT_EQ(mEngine.Main().Error(kNotUsableKey).message, "1001: rate locked") << c.name;
    }
    // The rows share one serial number, so an error left standing would leak into the next row.
    mLogger.ClearSystemErrorsForArray(array);
  }
}

// Preparation succeeds here and the connection's constructor fails. The factory lets that
// exception through and does not turn it into null, so callers must handle both.
TEST_F(ArrayConnectionsDetailTest, ConnectionErrorsReachTheFactorysCaller) {
  ConnectionFactory factory(false, Features::PreferredSamplerate::Hz44100);
  FakeArraySettings settings;
  settings.deviceReady = false;
  auto array = std::make_shared<FakeConnectedArray>(settings);
  EXPECT_EQ(ZqThrownText([&] { factory(array, mLogger); }),
            "runtime_error: void ArrayConnection::SetupArrayConnection() USB device not coming up ready/streaming");
}

TEST_F(ArrayConnectionsDetailTest, LogLinesNameTheArray) {
  FakeConnectedArray array(FakeArraySettings{});
  ZqLogCapture log;
  mLogger.LogDetected(array);
  mLogger.LogActivated(array);
  mLogger.LogDeactivated(array);
  mLogger.LogLost(array);
  const std::string name = "fake-gen1 1001 (fake-array-1)";
  // The four lines share the array's description and differ only in their prefix, and each must
  // appear once at level 3.
  for (const std::string line : {"Detected array: ", "Activated array: ", "Deactivated array: ", "Lost Array: "}) {
    EXPECT_EQ(log.CountAt(3, line + name), 1u) << line;
  }
  EXPECT_EQ(Logger::DescribeArray(array), name);
  EXPECT_EQ(Logger::ArrayName(array), "1001");

  // An array that reports no information is named by its identifier.
  class BareArray : public ZqMicrophoneArray {
    std::string GetArrayIdentifier() const override { return "bare-7"; }
  } bare;
  EXPECT_EQ(Logger::DescribeArray(bare), "bare-7");
  EXPECT_EQ(Logger::ArrayName(bare), "bare-7");
}

TEST_F(ArrayConnectionsDetailTest, SystemErrorsAreClearedPerArray) {
  FakeArraySettings first;
  FakeArraySettings second;
  second.identifier = "fake-array-2";
  second.serial = "2002";
  FakeConnectedArray one(first);
  FakeConnectedArray two(second);
  mLogger.SetSystemErrorFailedToActivate(one, "stream refused");
  mLogger.SetSystemErrorFailedToActivate(two, "cable");
  // The first array now has two errors and the second has one, which makes the three keys counted
  // below.
  mLogger.SetSystemErrorRequireFirmwareUpgrade(one, true);

  const auto failed = mEngine.Main().Error("com.brellix.arrayconnection.FailedToActivate.1001");
  EXPECT_EQ(failed.severity, SystemEventSeverity::Error);
  EXPECT_STREQ(failed.title, "Failed to activate array");
  EXPECT_EQ(failed.message, "Failed to activate 1001: stream refused");
  EXPECT_EQ(mEngine.Main().ErrorKeys().size(), 3u);

  mLogger.ClearSystemErrorsForArray(one);
  // Both errors of the first array go in one call, whatever their kind, and that of the second
  // stays.
  EXPECT_EQ(mEngine.Main().ErrorKeys(), std::vector<std::string>{"com.brellix.arrayconnection.FailedToActivate.2002"});
  // Clearing an array that has no errors left must change nothing.
  mLogger.ClearSystemErrorsForArray(one);
  mLogger.ClearSystemErrorsForArray(two);
  EXPECT_TRUE(mEngine.Main().ErrorKeys().empty());
}

}  // namespace

}  // namespace array_connections_detail_test
