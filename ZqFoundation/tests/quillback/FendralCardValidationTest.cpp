/*
 * Tests the checks made on the version data a controller card reports, and what follows when they
 * fail: errors are raised, the first refusing one is drawn on the card's screen and no connection
 * is made. The first test edits a passing version and hands it straight to Check. Later tests send
 * a simulated card through the hardware controller, and one goes through the whole unit platform,
 * comparing the last frame the card received with a golden image. A development marker file can
 * turn refusals into mere reports, depending on the build.
 */
#include <zqf/quillback/FendralCardValidation.h>
#include <zqf/quillback/FendralDisplayDevice.h>
#include <zqf/quillback/FendralHardwareController.h>
#include <zqf/quillback/FendralUnitController.h>
#include <zqf/quillback/FendralUnitPlatform.h>
#include <zqf/quillback/ZqQuillbackApi.h>

#include <gtest/gtest.h>

#include "handheld/ZqScreenTestSupport.h"
#include "quillback/FendralHardwareTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using Card = ZqSimulatedControllerCard;

// The baseline that passes every check: four cards at 1.1.0, controller 3.3.0 and battery profile
// 5. The bootstrap flag keeps its default. Tests change fields of a copy, so an error can be
// traced to the change.
QuillApiType::Version GoodVersion() {
  QuillApiType::Version version;
  version.controller = ZqVersion(3, 3, 0, "-release");
  version.batteryProfile = 5;
  for (const uint32_t id : {2510054u, 2510066u, 2510068u, 2510063u}) {
    version.cards.push_back({id, ZqVersion(1, 1, 0, ""), QuillApiType::CardName(id)});
  }
  return version;
}

// Flattens each error into "id|title|message", so a failing comparison prints readable text. The
// order of the errors is kept, because it is part of what is tested.
std::vector<std::string> IdsAndMessages(const std::vector<FendralCardValidation::ValidationError>& errors) {
  std::vector<std::string> texts;
  for (const auto& error : errors) {
    texts.push_back(error.id + "|" + std::string(error.title.View()) + "|" + error.message);
  }
  return texts;
}

// Has the same id and title as the card version error below; only the message tells the two apart.
const std::string kMissingCards =
    "amc.factory.data.missing|Missing AMC factory data|AMC is missing cards. Factory write setup from Trunnel is "
    "needed.";
const std::string kCardVersion =
    "amc.factory.data.missing|Missing AMC factory data|Unsupported AMC card version. Factory write setup from "
    "Trunnel is needed.";
const std::string kBootstrap =
    "amc.firmware.bootstrap|Bootstrap firmware image|AMC is booted from a bootstrap image. Software update is needed.";

TEST(FendralCardValidation, ChecksCardsBootstrapControllerAndBatteryProfileInOrder) {
  struct Case {
    const char* name;
    std::function<void(QuillApiType::Version&)> change;
    std::vector<std::string> errors;
  };
  // The card is picked by its position in the baseline's list, not by its id: 0 is 2510054 and 2
  // is 2510068.
  const auto cardVersion = [](size_t card, ZqVersion version) {
    return [card, version](QuillApiType::Version& v) { v.cards[card].version = version; };
  };
  // Used on both sides of each limit: 4 and 6 pass while 3 and 7 fail, and the baseline's 5 lies
  // between them.
  const auto profile = [](uint16_t value) { return [value](QuillApiType::Version& v) { v.batteryProfile = value; }; };
  const auto profileError = [](int value) {
    return "battery.internal.profile.unsupported|Unsupported battery profile|Battery profile " + std::to_string(value) +
           " is not supported. Contact support.";
  };
  // The cases pin the limits. The card count must be exactly four. A card at 1.0.0 or 0.9.9 fails,
  // while 1.0.1 and 1.1.0 pass. The controller is not held to a mere minimum: 3.3.0 passes, but
  // 3.3.1 is refused just as 3.2.9 is.
  const std::vector<Case> cases = {
      {"a set-up card", [](QuillApiType::Version&) {}, {}},
      {"five cards, every version high",
       [](QuillApiType::Version& v) {
         // A surplus card gives the same "missing cards" error as an absent one, however high its
         // version is.
         v.cards.push_back({2510064, ZqVersion(9, 9, 0, ""), "Battery"});
       },
       {kMissingCards}},
      {"no cards", [](QuillApiType::Version& v) { v.cards.clear(); }, {kMissingCards}},
      {"third card 1.0.0", cardVersion(2, ZqVersion(1, 0, 0, "")), {kCardVersion}},
      {"first card 0.9.9", cardVersion(0, ZqVersion(0, 9, 9, "")), {kCardVersion}},
      {"third card 1.0.1", cardVersion(2, ZqVersion(1, 0, 1, "")), {}},
      {"third card 1.1.0", cardVersion(2, ZqVersion(1, 1, 0, "")), {}},
      {"bootstrap image", [](QuillApiType::Version& v) { v.isBootstrapImage = true; }, {kBootstrap}},
      {"controller 3.3.1",
       [](QuillApiType::Version& v) { v.controller = ZqVersion(3, 3, 1, "-beta"); },
       {"amc.controller.version.unsupported|Unsupported controller ver|Quillback controller version 3.3.1-beta is "
        "not supported. Contact support."}},
      {"controller 3.2.9",
       [](QuillApiType::Version& v) { v.controller = ZqVersion(3, 2, 9, ""); },
       {"amc.controller.version.unsupported|Unsupported controller ver|Quillback controller version 3.2.9 is not "
        "supported. Contact support."}},
      {"profile 3", profile(3), {profileError(3)}},
      {"profile 4", profile(4), {}},
      {"profile 6", profile(6), {}},
      {"profile 7", profile(7), {profileError(7)}},
      {"bootstrap with profile 3",
       [](QuillApiType::Version& v) {
         v.isBootstrapImage = true;
         v.batteryProfile = 3;
       },
       {kBootstrap, profileError(3)}},
      {"every check fails",
       [](QuillApiType::Version& v) {
         // Leaves three cards. The errors are expected in the order cards, bootstrap, controller,
         // battery profile; that order matters because a refused card shows the first one on its
         // screen.
         v.cards.pop_back();
         v.isBootstrapImage = true;
         v.controller = ZqVersion(1, 0, 17, "");
         v.batteryProfile = 0;
       },
       {kMissingCards, kBootstrap,
        "amc.controller.version.unsupported|Unsupported controller ver|Quillback controller version 1.0.17 is not "
        "supported. Contact support.",
        profileError(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change leaks into the next one.
    QuillApiType::Version version = GoodVersion();
    c.change(version);
    EXPECT_EQ(IdsAndMessages(FendralCardValidation::Check(version)), c.errors);
  }
}

// The errors the hardware controller raised, as "id|title|severity|message".
struct ErrorRecorder {
  // Guards both lists, so that the callbacks may run on another thread while the test reads.
  std::mutex mutex;
  std::vector<std::string> set;
  std::vector<std::string> cleared;

  // The callbacks hold a pointer to this recorder, so it must outlive the controller; the tests
  // declare it first, which destroys it last. System events are dropped, and a recording event is
  // reported as done at once so that nothing is left waiting for it.
  std::shared_ptr<FendralHardwareController> MakeController() {
    return std::make_shared<FendralHardwareController>(
        [](zqf::EventSeverity, std::string_view) {},
        [this](std::string_view id, zqf::SystemErrorTitle title, std::string_view message,
               zqf::EventSeverity severity) {
          std::lock_guard<std::mutex> lock(mutex);
          set.push_back(std::string(id) + "|" + std::string(title.View()) + "|" +
                        std::to_string(static_cast<int>(severity)) + "|" + std::string(message));
        },
        [this](std::string_view id) {
          std::lock_guard<std::mutex> lock(mutex);
          cleared.emplace_back(id);
        },
        [](ZqUnitController::RecordingEvent, std::function<void()> done) { done(); });
  }
  // Returns a copy made under the lock, so the caller can compare it while further errors come in.
  std::vector<std::string> Set() {
    std::lock_guard<std::mutex> lock(mutex);
    return set;
  }
};

// "id|title|message" as "id|title|3|message".
std::string WithSeverity(const std::string& error, int severity) {
  // Finds the second bar and puts the severity in front of it: "a|b|c" with 3 becomes "a|b" + "|3"
  // + "|c", that is "a|b|3|c". The text must hold at least two bars; with fewer, the last substr
  // throws std::out_of_range.
  const size_t second = error.find('|', error.find('|') + 1);
  return error.substr(0, second) + "|" + std::to_string(severity) + error.substr(second);
}

// What checks a card's frame against its golden: Pillow decodes the frame, ImageMagick compares
// it with the golden, pngcheck reads the golden.
#define ZQ_REQUIRE_CARD_FRAME_TOOLS()    \
  do {                                   \
    ZQ_REQUIRE_TOOL("/usr/bin/python3"); \
    ZQ_REQUIRE_PYTHON_MODULE("PIL");     \
    ZQ_REQUIRE_TOOL("pngcheck");         \
    ZQ_REQUIRE_TOOL("compare");          \
  } while (0)

// The last frame the card received, decoded, equals the golden "<name>.png" of the unit's screens;
// Pillow's own decoding of the frame and the golden are the same picture to ImageMagick, and the
// golden is a sound PNG to pngcheck. The test requires the card frame tools.
void ExpectCardShowsGolden(const Card& card, const std::string& name) {
  const std::vector<uint8_t> frame = card.LastScreenFrame();
  // Checked before the pixels are decoded and copied. A failed ASSERT leaves only this helper, so
  // the calling test goes on with its next statement.
  ASSERT_EQ(frame.size(), FendralDisplayDevice::kFrameBytes);
  auto shown = std::make_unique<ZqScreenFrame<Fendral>>();
  const std::vector<uint8_t> planes = DecodeRgb565BigEndian(frame);
  std::copy(planes.begin(), planes.end(), shown->pixels.begin());
  ExpectMatchesGolden(*shown, name);
  const char* update = std::getenv("ZQ_UPDATE_GOLDENS");
  // When goldens are being updated, the comparison with outside tools is left out. Only the exact
  // value "1" does this; an unset variable or "0" lets the checks go on.
  if (update && std::string(update) == "1") return;
  ZqTestTempFolder folder;
  // Building the string from iterators keeps zero bytes, which a C string would stop at.
  ZqTestTempFolder::WriteFile(folder / "frame.rgb565", std::string(frame.begin(), frame.end()));
  const auto converted = zqtest::Run(
      "/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/quillback/rgb565_frame_to_png.py frame 320 240 " +
      zqtest::Quoted((folder / "frame.rgb565").string()) + " " + zqtest::Quoted((folder / "frame.png").string()));
  // Without the converted picture the comparison below would have no input, so this one ends the
  // helper.
  ASSERT_EQ(converted.exitCode, 0) << converted.output;
  const std::string golden = zqtest::Quoted(GoldenPath(name).string());
  const auto check = zqtest::Run("pngcheck " + golden);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  // The AE metric is the number of pixels that differ, and "null:" discards the difference
  // picture. Equal pictures give exit code 0 and an output starting with "0"; an output of "152"
  // would fail.
  const auto difference =
      zqtest::Run("compare -metric AE " + zqtest::Quoted((folder / "frame.png").string()) + " " + golden + " null:");
  EXPECT_EQ(difference.exitCode, 0) << difference.output;
  EXPECT_EQ(difference.output.substr(0, 1), "0") << difference.output;
}

// Which rows of 24 pixels hold pixels of the colour (as the display keeps it).
std::vector<int> RowsWithColour(const Card& card, uint8_t red, uint8_t green, uint8_t blue) {
  auto shown = std::make_unique<ZqScreenFrame<Fendral>>();
  const std::vector<uint8_t> planes = DecodeRgb565BigEndian(card.LastScreenFrame());
  std::copy(planes.begin(), planes.end(), shown->pixels.begin());
  std::vector<int> rows;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (IsColour(PixelAt<Fendral>(*shown, x, y), red, green, blue)) {
        if (rows.empty() || rows.back() != y / 24) rows.push_back(y / 24);
        break;
      }
    }
  }
  return rows;
}

// A refused card raises each failed check's error with severity 3, shows the first one's title
// on its screen at full brightness, and gets no connection: no screen, no event thread.
TEST(FendralCardValidation, ARefusedCardRaisesItsErrorsAndShowsTheFirstOnItsScreen) {
  ZQ_REQUIRE_CARD_FRAME_TOOLS();
  struct Case {
    const char* golden;
    std::function<void(Card&)> change;
    std::vector<std::string> errors;
  };
  // Each golden belongs to the first error of its case. The last case shows this: both the
  // bootstrap image and the battery profile are wrong, two errors are raised, and the screen shows
  // the bootstrap one.
  const std::vector<Case> cases = {
      {"amc_error_factory_data_fendral", [](Card& card) { card.SetCards({}); }, {WithSeverity(kMissingCards, 3)}},
      {"amc_error_factory_data_fendral",
       [](Card& card) {
         // The count is right here, so it is the third card's 1.0 that brings the version error,
         // like the 1.0.0 case of the test above.
         card.SetCards({{2510054, 1, 2}, {2510066, 1, 1}, {2510068, 1, 0}, {2510063, 1, 1}});
       },
       {WithSeverity(kCardVersion, 3)}},
      {"amc_error_bootstrap_fendral", [](Card& card) { card.SetBootstrapImage(true); }, {WithSeverity(kBootstrap, 3)}},
      {"amc_error_controller_version_fendral",
       [](Card& card) { card.SetControllerVersion(3, 2, 9); },
       {"amc.controller.version.unsupported|Unsupported controller ver|3|Quillback controller version 3.2.9 is not "
        "supported. Contact support."}},
      {"amc_error_battery_profile_fendral",
       [](Card& card) { card.SetBatteryProfile(3); },
       {"battery.internal.profile.unsupported|Unsupported battery profile|3|Battery profile 3 is not supported. "
        "Contact support."}},
      {"amc_error_bootstrap_fendral",
       [](Card& card) {
         card.SetBootstrapImage(true);
         card.SetBatteryProfile(7);
       },
       {WithSeverity(kBootstrap, 3),
        "battery.internal.profile.unsupported|Unsupported battery profile|3|Battery profile 7 is not supported. "
        "Contact support."}},
  };
  ZqTestTempFolder folder;
  // Points the marker lookup into the test's own folder, where no such file is written, so the
  // outcome does not hang on the machine the test runs on.
  FendralCardValidation::ScopedHardwareDevelopmentMarker marker(folder / "IS_HARDWARE_DEVELOPMENT");  // absent
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors.front());
    Card card;
    c.change(card);
    auto device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
    ZqQuillbackApi api(device);
    // Dimmed first, so that the 15 read back later can only come from the refusal and not from a
    // starting value.
    api.SetScreenBrightness(QuillApiType::ScreenBrightness{3});
    ErrorRecorder errors;
    std::shared_ptr<FendralHardwareController> controller = errors.MakeController();
    ZqTestEvents events;
    auto screen = std::make_shared<ZqRecordingScreen>(events);
    // Forgets the brightness request just made, so the list checked below holds only what
    // CardAdded sent.
    card.ClearRequests();
    try {
      // Takes over the interface, which must not be used here afterwards. A refusal leaves by
      // exception, so reaching the next line is itself a failure.
      controller->CardAdded(std::move(api), screen);
      ADD_FAILURE() << "a refused card must throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "FendralHardwareController: AMC has errors");
    }
    // The errors are raised before the exception leaves CardAdded, so they can be read as soon as
    // it is caught.
    EXPECT_EQ(errors.Set(), c.errors);
    EXPECT_FALSE(controller->IsConnected());
    EXPECT_EQ(screen->Inits(), 0) << "the unit's screens never reach a refused card";
    EXPECT_EQ(card.GetBrightness(), 15);
    for (const auto& request : card.Requests()) {
      EXPECT_TRUE(request.command == 1 || (request.command >= 224 && request.command <= 226))
          << "only the version read, the screen properties, frame and brightness reach the card, not "
          << int(request.command);
    }
    // "Error" in its red on row 2, the title on row 4 and the plea on row 6 in white.
    EXPECT_EQ(RowsWithColour(card, 84 & 0xF8, 11 & 0xFC, 20 & 0xF8), (std::vector<int>{1, 2}));
    EXPECT_EQ(RowsWithColour(card, 0xF8, 0xFC, 0xF8), (std::vector<int>{3, 4, 5, 6}));
    ExpectCardShowsGolden(card, c.golden);
  }
}

// Which failed checks refuse the card: all of them, and on a development unit the battery
// profile's alone.
TEST(FendralCardValidation, ADevelopmentUnitIsRefusedForItsBatteryProfileAlone) {
  // Fails all four checks. The copy made below differs only in its battery profile, 5, which
  // passes, so it fails three.
  QuillApiType::Version everything = GoodVersion();
  everything.cards.clear();
  everything.isBootstrapImage = true;
  everything.controller = ZqVersion(3, 2, 9, "");
  everything.batteryProfile = 3;
  QuillApiType::Version allButBattery = everything;
  allButBattery.batteryProfile = 5;
  const auto ids = [](const std::vector<FendralCardValidation::ValidationError>& errors) {
    std::vector<std::string> texts;
    for (const auto& error : errors) texts.push_back(error.id);
    return texts;
  };
  const std::vector<FendralCardValidation::ValidationError> errors = FendralCardValidation::Check(everything);
  EXPECT_EQ(ids(FendralCardValidation::Refusals(errors, false)),
            (std::vector<std::string>{"amc.factory.data.missing", "amc.firmware.bootstrap",
                                      "amc.controller.version.unsupported", "battery.internal.profile.unsupported"}));
  // The second argument says whether the unit counts as a development one. If it does, the first
  // three errors drop out and only the battery profile's can still refuse the card.
  EXPECT_EQ(ids(FendralCardValidation::Refusals(errors, true)),
            std::vector<std::string>{"battery.internal.profile.unsupported"});
  // The same three errors refuse a card on an ordinary unit and leave nothing to refuse it on a
  // development unit. An empty error list stays empty.
  EXPECT_EQ(FendralCardValidation::Refusals(FendralCardValidation::Check(allButBattery), false).size(), 3u);
  EXPECT_TRUE(FendralCardValidation::Refusals(FendralCardValidation::Check(allButBattery), true).empty());
  EXPECT_TRUE(FendralCardValidation::Refusals({}, true).empty());
}

// With the development marker present: the product build (a build without ZQ_HARDWARE_DEVELOPMENT)
// refuses every failing card as without the marker; a development build reports the failures
// with "amc.hardware.development" and connects the card, unless its battery profile is wrong.
TEST(FendralCardValidation, TheDevelopmentMarkerCountsInADevelopmentBuildAndNeverForTheBatteryProfile) {
  ZqTestTempFolder folder;
  // The file is empty; for the marker its presence is what counts.
  ZqTestTempFolder::WriteFile(folder / "IS_HARDWARE_DEVELOPMENT", "");
  FendralCardValidation::ScopedHardwareDevelopmentMarker marker(folder / "IS_HARDWARE_DEVELOPMENT");
  // Asked from the code under test, so one test holds for both kinds of build and picks its
  // expectations at run time.
  const bool development = FendralCardValidation::HonoursDevelopmentMarker();
  const std::string developmentError =
      "amc.hardware.development|Hardware development state|2|The device is in a hardware development state. All AMC "
      "validation errors will only be shown as system events.";
  const std::string controller =
      "amc.controller.version.unsupported|Unsupported controller ver|3|Quillback controller version 1.0.17 is not "
      "supported. Contact support.";
  const auto battery = [](int profile) {
    return "battery.internal.profile.unsupported|Unsupported battery profile|3|Battery profile " +
           std::to_string(profile) + " is not supported. Contact support.";
  };
  const auto failEverything = [](Card& card) {
    // Five cards, so the count check is the one that fails. The battery profile is left alone,
    // which lets one case use this change as it is and another add a wrong profile to it.
    card.SetCards({{2510054, 1, 2}, {2510066, 1, 1}, {2510068, 2, 0}, {2510063, 1, 1}, {2510064, 1, 1}});
    card.SetBootstrapImage(true);
    card.SetControllerVersion(1, 0, 17);
  };
  struct Case {
    const char* name;
    std::function<void(Card&)> change;
    std::vector<std::string> errors;
    // Decides the outcome in a development build. In a product build the golden decides instead: a
    // null pointer there means the card is accepted.
    bool batteryWrong;
    const char* productGolden;  // the refused card's screen
  };
  const std::vector<Case> cases = {
      {"every check fails",
       [&](Card& card) {
         failEverything(card);
         card.SetBatteryProfile(3);
       },
       {WithSeverity(kMissingCards, 3), WithSeverity(kBootstrap, 3), controller, battery(3)},
       true,
       "amc_error_factory_data_fendral"},
      {"every check but the battery profile's fails",
       failEverything,
       {WithSeverity(kMissingCards, 3), WithSeverity(kBootstrap, 3), controller},
       false,
       "amc_error_factory_data_fendral"},
      {"the battery profile alone",
       [](Card& card) { card.SetBatteryProfile(7); },
       {battery(7)},
       true,
       "amc_error_battery_profile_fendral"},
      {"nothing fails", [](Card&) {}, {}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card;
    c.change(card);
    auto device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(card);
    ZqQuillbackApi api(device);
    ErrorRecorder errors;
    std::shared_ptr<FendralHardwareController> hardware = errors.MakeController();
    ZqTestEvents events;
    auto screen = std::make_shared<ZqRecordingScreen>(events);
    // Unlike in the refusal test above, returning normally is a valid outcome here, so the
    // exception is only noted and compared with the expectation afterwards.
    bool refused = false;
    try {
      hardware->CardAdded(std::move(api), screen);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "FendralHardwareController: AMC has errors");
      refused = true;
    }
    // For "every check but the battery profile's fails", a product build expects a refusal, since
    // a golden is named, and a development build expects a connection. For "nothing fails" both
    // expect a connection.
    const bool refusedHere = development ? c.batteryWrong : c.productGolden != nullptr;
    EXPECT_EQ(refused, refusedHere);
    EXPECT_EQ(hardware->IsConnected(), !refusedHere);
    std::vector<std::string> expected = c.errors;
    // Added in every case, even when nothing fails: a development build reports the marker itself,
    // after the validation errors.
    if (development) expected.push_back(developmentError);
    EXPECT_EQ(errors.Set(), expected);
    if (refused) {
      EXPECT_EQ(card.GetBrightness(), 15);
      // A development build is refused for the battery profile alone, so that is the screen shown
      // even when the missing cards were reported first. A product build shows the first error of
      // the case.
      ExpectCardShowsGolden(card, development ? "amc_error_battery_profile_fendral" : c.productGolden);
    }
  }
}

// A machine whose folders are one test folder.
class ValidationTestMachine final : public ZqPlatform {
 public:
  explicit ValidationTestMachine(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The directory asked for is ignored, so whatever is looked up through this machine lands in the
  // test folder.
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return folder_; }
  std::filesystem::path GetProductExecutablePath(std::string name) const override { return folder_ / name; }

 private:
  std::filesystem::path folder_;
};

// On the unit, its platform set up as the host sets it up: a card that needs a software update
// is refused when it comes up (its errors and the failed start-up reach the unit controller);
// after the update it connects when it is back.
TEST(FendralCardValidation, TheUnitRefusesACardUntilItIsFixedAndComesBack) {
  ZQ_REQUIRE_CARD_FRAME_TOOLS();
  ZqTestTempFolder folder;
  FendralCardValidation::ScopedHardwareDevelopmentMarker marker(folder / "IS_HARDWARE_DEVELOPMENT");
  // What the card bus's and the unit's threads report into outlives them.
  std::mutex mutex;
  std::vector<std::string> set;
  std::vector<std::string> cleared;
  ZqTestEvents events;
  ZqSimulatedCardOnBus rig;
  // Set before the card is attached, so its first arrival is the one refused.
  rig.card.SetBootstrapImage(true);
  ValidationTestMachine machine(folder.Path());
  FendralUnitPlatform platform(machine);
  // Has to be in place before the instance is asked for its unit controller on the next line. The
  // override, the platform and the machine are declared so that each is destroyed before the one
  // it refers to.
  ZqScopedPlatformOverride platformOverride(platform);
  const std::shared_ptr<ZqUnitController> unit = ZqPlatform::GetInstance()->GetUnitController();
  // Both connections are made before Start, so errors raised during start-up are heard too. The
  // message is dropped, and the entries read "id|title|severity".
  ZqConnection setConnection = unit->ConnectToErrorSet([&](std::string_view id, zqf::SystemErrorTitle title,
                                                           std::string_view, zqf::EventSeverity severity) {
    std::lock_guard<std::mutex> lock(mutex);
    set.push_back(std::string(id) + "|" + std::string(title.View()) + "|" + std::to_string(static_cast<int>(severity)));
  });
  ZqConnection clearedConnection = unit->ConnectToErrorCleared([&](std::string_view id) {
    {
      // Locked in a block of its own and released before the notification, because the waiting
      // test takes the same mutex in its condition.
      std::lock_guard<std::mutex> lock(mutex);
      cleared.emplace_back(id);
    }
    events.Notify();
  });
  platform.Start();  // the kernel log may be unreadable here: logged, the unit goes on
  const ZqPlatform::UnitHardwareController found = ZqPlatform::GetInstance()->GetUnitHardwareController();
  // The result is a variant, and std::get would throw if it held another alternative, so the test
  // stops here in that case.
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ZqHardwareController<Fendral>>>(found));
  const auto hardware = std::get<std::shared_ptr<ZqHardwareController<Fendral>>>(found);
  auto screen = std::make_shared<ZqRecordingScreen>(events);
  // Attached before the events are set up, so the card is already there to be found and refused.
  rig.Attach();
  hardware->SetupEvents(screen);  // gives up after 3 seconds
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> amc;
    for (const std::string& error : set) {
      // A starts-with test. Errors from other parts of the unit, which depend on the machine
      // running the test, are left out of the comparison.
      if (error.rfind("amc.", 0) == 0) amc.push_back(error);
    }
    // The order counts: first the failed check, then the failed start-up that results from it.
    EXPECT_EQ(amc, (std::vector<std::string>{"amc.firmware.bootstrap|Bootstrap firmware image|3",
                                             "amc.usb.connection|AMC in a failed state|3"}));
  }
  EXPECT_FALSE(hardware->GetBatteryStatus().has_value()) << "no connection";
  ExpectCardShowsGolden(rig.card, "amc_error_bootstrap_fendral");
  EXPECT_EQ(screen->Inits(), 0);

  // The card object keeps its state while it is off the bus, so the cleared flag is what the unit
  // finds on return. A new device object over the same card takes the place of the old one before
  // it is attached again.
  rig.card.SetBootstrapImage(false);
  rig.Detach();
  rig.device = std::make_shared<ZqSimulatedControllerCardUsbDevice>(rig.card);
  rig.Attach();
  // The reconnection is handled on other threads, so its results are waited for rather than read
  // at once. The condition locks the mutex because the list is filled from those threads.
  ASSERT_TRUE(events.WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(cleared.begin(), cleared.end(), "amc.usb.connection") != cleared.end();
  }));
  // The count was 0 after the refusal, so 1 means the unit's screen was set up by the second
  // arrival and just once.
  ASSERT_TRUE(events.WaitFor([&] { return screen->Inits() == 1; }));
  EXPECT_TRUE(hardware->GetBatteryStatus().has_value());
}

// The operator's instruction screens of the factory setup reach the card as their goldens: the
// first takes the live connection down, the second is drawn through an interface of its own.
TEST(FendralFactoryScreens, TheInstructionsReachTheCardAsTheirGoldens) {
  ZQ_REQUIRE_CARD_FRAME_TOOLS();
  ZqSimulatedCardOnBus rig;
  ErrorRecorder errors;
  std::shared_ptr<FendralHardwareController> controller = errors.MakeController();
  ZqTestEvents events;
  // The card has to be attached before SetupEvents, since the connection is expected as soon as
  // that call returns.
  rig.Attach();
  controller->SetupEvents(std::make_shared<ZqRecordingScreen>(events));
  ASSERT_TRUE(controller->IsConnected());
  // Fetched while the controller is connected, so drawing through it has a live connection to take
  // down, which the next expectation confirms.
  std::optional<FendralHardwareController::FactoryApi> connected = controller->GetFactoryApi();
  connected->DisplayInstruction(FendralHardwareController::FactoryApi::setupInProgressInstruction);
  EXPECT_FALSE(controller->IsConnected());
  ExpectCardShowsGolden(rig.card, "factory_setup_in_progress_fendral");
  // Fetched again now that the connection is gone: the factory interface must be available in that
  // state too, and its drawing must still reach the card.
  std::optional<FendralHardwareController::FactoryApi> unconnected = controller->GetFactoryApi();
  unconnected->DisplayInstruction(FendralHardwareController::FactoryApi::setupDoneInstruction);
  ExpectCardShowsGolden(rig.card, "factory_setup_done_fendral");
  // The instruction screens leave the card at full brightness, the same 15 a refused card ends
  // with.
  EXPECT_EQ(rig.card.GetBrightness(), 15);
}

}  // namespace
