#include <zqf/api/commands/StreamApi.h>
#include <zqf/api/commands/ZqPlatformApi.h>
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/quillback/FendralUnitController.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "quillback/FendralHardwareTestSupport.h"
#include "support/ZqTestTempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace {

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// The External API host registers the battery stream on the hardware the unit's platform hands
// out (tools/api-host), its unit controller's: with the simulated main card on the bus the stream
// carries the card's readings.
TEST(FendralUnitHardwareApi, TheBatteryStreamCarriesTheCardsReadings) {
  ZqSimulatedCardOnBus rig;
  rig.Attach();
  ZqTestTempFolder folder;
  FendralUnitController unit(folder.Path(), [](const std::string&) { return std::string(); });
  unit.Start();
  const std::shared_ptr<ZqHardwareController<Fendral>> hardware = unit.GetHardwareController();
  ASSERT_NE(hardware, nullptr);
  Api::ExternalApi api(Api::AccessLevel::Extended, "Unit", "The unit's API", "stream", 8);
  Api::ZqPlatformApi::RegisterCommands(Api::CommandCategory("Configuration"), api, hardware);
  Api::StreamApi::RegisterCommands(Api::CommandCategory("Streaming"), api);
  apitest::ApiMessageRecorder recorder(api);

  ZqTestEvents events;
  hardware->SetupEvents(std::make_shared<ZqRecordingScreen>(events));
  recorder.Run(ZqKeyValueList{{"command", "InitStream"}, {"stream", "BatteryStatus"}, {"streamId", "unit"}});
  // The card's first reading, 80 % over a shutdown threshold of 5 %.
  ASSERT_TRUE(recorder.WaitForCount(2));
  EXPECT_TRUE(AnyContains(recorder.Texts(), R"("ChargePercent":79)")) << recorder.Texts().back();

  std::vector<uint8_t> page = rig.card.GetRecord(3, 2);
  page[0] = 55;
  rig.card.SetRecord(3, 2, page);
  const size_t before = recorder.Count();
  rig.card.RaisePower(5, 0);  // power event 6: the battery changed
  ASSERT_TRUE(recorder.WaitForCount(before + 1));
  EXPECT_TRUE(AnyContains(recorder.Texts(), R"("ChargePercent":53)")) << recorder.Texts().back();
}

}  // namespace
