#include <modules/node/HapticTestController.h>

#include <stdexcept>
#include <type_traits>

namespace {

const std::vector<std::string>& FendralPatternNames() {
  static const std::vector<std::string> names = {"Confirm",
                                                 "Alert",
                                                 "StrongClick_100",
                                                 "StrongClick_60",
                                                 "StrongClick_30",
                                                 "SharpClick_100",
                                                 "SharpClick_60",
                                                 "SharpClick_30",
                                                 "SoftBump_100",
                                                 "SoftBump_60",
                                                 "SoftBump_30",
                                                 "DoubleClick_100",
                                                 "DoubleClick_60",
                                                 "TripleClick_100",
                                                 "SoftFuzz_60",
                                                 "StrongBuzz_100",
                                                 "_750msAlert_100",
                                                 "_1000msAlert_100",
                                                 "StrongClick1_100",
                                                 "StrongClick2_80",
                                                 "StrongClick3_60",
                                                 "StrongClick4_30",
                                                 "MediumClick1_100",
                                                 "MediumClick2_80",
                                                 "MediumClick3_60",
                                                 "SharpTick1_100",
                                                 "SharpTick2_80",
                                                 "SharpTick3_60",
                                                 "ShortDoubleClickStrong1_100",
                                                 "ShortDoubleClickStrong2_80",
                                                 "ShortDoubleClickStrong3_60",
                                                 "ShortDoubleClickStrong4_30",
                                                 "ShortDoubleClickMedium1_100",
                                                 "ShortDoubleClickMedium2_80",
                                                 "ShortDoubleClickMedium3_60",
                                                 "ShortDoubleSharpTick1_100",
                                                 "ShortDoubleSharpTick2_80",
                                                 "ShortDoubleSharpTick3_60",
                                                 "LongDoubleSharpClickStrong1_100",
                                                 "LongDoubleSharpClickStrong2_80",
                                                 "LongDoubleSharpClickStrong3_60",
                                                 "LongDoubleSharpClickStrong4_30",
                                                 "LongDoubleSharpClickMedium1_100",
                                                 "LongDoubleSharpClickMedium2_80",
                                                 "LongDoubleSharpClickMedium3_60",
                                                 "LongDoubleSharpTick1_100",
                                                 "LongDoubleSharpTick2_80",
                                                 "LongDoubleSharpTick33_60",
                                                 "Buzz1_100",
                                                 "Buzz2_80",
                                                 "Buzz3_60",
                                                 "Buzz4_40",
                                                 "Buzz5_20",
                                                 "PulsingStrong1_100",
                                                 "PulsingStrong2_60",
                                                 "PulsingMedium1_100",
                                                 "PulsingMedium2_60",
                                                 "PulsingSharp1_100",
                                                 "PulsingSharp2_60",
                                                 "TransitionClick1_100",
                                                 "TransitionClick2_80",
                                                 "TransitionClick3_60",
                                                 "TransitionClick4_40",
                                                 "TransitionClick5_20",
                                                 "TransitionClick6_10",
                                                 "TransitionHum1_100",
                                                 "TransitionHum2_80",
                                                 "TransitionHum3_60",
                                                 "TransitionHum4_40",
                                                 "TransitionHum5_20",
                                                 "TransitionHum6_10",
                                                 "TransitionRampDownLongSmooth1_100to0",
                                                 "TransitionRampDownLongSmooth2_100to0",
                                                 "TransitionRampDownMediumSmooth1_100to0",
                                                 "TransitionRampDownMediumSmooth2_100to0",
                                                 "TransitionRampDownShortSmooth1_100to0",
                                                 "TransitionRampDownShortSmooth2_100to0",
                                                 "TransitionRampDownLongSharp1_100to0",
                                                 "TransitionRampDownLongSharp2_100to0",
                                                 "TransitionRampDownMediumSharp1_100to0",
                                                 "TransitionRampDownMediumSharp2_100to0",
                                                 "TransitionRampDownShortSharp1_100to0",
                                                 "TransitionRampDownShortSharp2_100to0",
                                                 "TransitionRampUpLongSmooth1_0to100",
                                                 "TransitionRampUpLongSmooth2_0to100",
                                                 "TransitionRampUpMediumSmooth1_0to100",
                                                 "TransitionRampUpMediumSmooth2_0to100",
                                                 "TransitionRampUpShortSmooth1_0to100",
                                                 "TransitionRampUpShortSmooth2_0to100",
                                                 "TransitionRampUpLongSharp1_0to100",
                                                 "TransitionRampUpLongSharp2_0to100",
                                                 "TransitionRampUpMediumSharp1_0to100",
                                                 "TransitionRampUpMediumSharp2_0to100",
                                                 "TransitionRampUpShortSharp1_0to100",
                                                 "TransitionRampUpShortSharp2_0to100",
                                                 "TransitionRampDownLongSmooth1_50to0",
                                                 "TransitionRampDownLongSmooth2_50to0",
                                                 "TransitionRampDownMediumSmooth1_50to0",
                                                 "TransitionRampDownMediumSmooth2_50to0",
                                                 "TransitionRampDownShortSmooth1_50to0",
                                                 "TransitionRampDownShortSmooth2_50to0",
                                                 "TransitionRampDownLongSharp1_50to0",
                                                 "TransitionRampDownLongSharp2_50to0",
                                                 "TransitionRampDownMediumSharp1_50to0",
                                                 "TransitionRampDownMediumSharp2_50to0",
                                                 "TransitionRampDownShortSharp1_50to0",
                                                 "TransitionRampDownShortSharp2_50to0",
                                                 "TransitionRampUpLongSmooth1_0to50",
                                                 "TransitionRampUpLongSmooth2_0to50",
                                                 "TransitionRampUpMediumSmooth1_0to50",
                                                 "TransitionRampUpMediumSmooth2_0to50",
                                                 "TransitionRampUpShortSmooth1_0to50",
                                                 "TransitionRampUpShortSmooth2_0to50",
                                                 "TransitionRampUpLongSharp1_0to50",
                                                 "TransitionRampUpLongSharp2_0to50",
                                                 "TransitionRampUpMediumSharp1_0to50",
                                                 "TransitionRampUpMediumSharp2_0to50",
                                                 "TransitionRampUpShortSharp1_0to50",
                                                 "TransitionRampUpShortSharp2_0to50",
                                                 "SmoothHum1_50",
                                                 "SmoothHum2_40",
                                                 "SmoothHum3_30",
                                                 "SmoothHum4_20",
                                                 "SmoothHum5_10"};
  return names;
}

}  // namespace

void RunWithVibrationEnabled(WduState& state, const std::function<void()>& play) {
  if (state.GetHapticFeedbackStatus() == WduState::HapticFeedbackStatus::Off) {
    state.RunAction(WduState::Action::SetHapticFeedbackLevel2);
    play();
    state.RunAction(WduState::Action::DisableHapticFeedback);
  } else {
    play();
  }
}

template <typename Hardware>
HapticTestController<Hardware>::HapticTestController(std::shared_ptr<WduState> state)
    : MenuController<Hardware>("Haptic Test", {"Menu_mini_icon_16x16", "Debug_icon_16x16", ""}, true, 0),
      state_(std::move(state)) {}

template <typename Hardware>
HapticTestController<Hardware>::~HapticTestController() = default;

template <typename Hardware>
std::vector<typename HapticTestController<Hardware>::PatternRow> HapticTestController<Hardware>::PatternList() {
  std::vector<PatternRow> rows;
  if constexpr (std::is_same_v<Hardware, uWDU>) {
    rows = {{"Confirm", Pattern{0}}, {"Alert", Pattern{1}}, {"Test", Pattern{2}}};
  } else {
    const auto& names = FendralPatternNames();
    for (size_t i = 0; i < names.size(); ++i) rows.push_back({names[i], Pattern{int32_t(i)}});
  }
  return rows;
}

template <typename Hardware>
void HapticTestController<Hardware>::Init(ZqDisplayDevice& display, BuzzerFunction buzzer, std::function<void()> close,
                                          std::function<void()> redraw) {
  buzzer_ = buzzer;
  MenuController<Hardware>::Init(display, std::move(buzzer), std::move(close), std::move(redraw));
}

template <typename Hardware>
void HapticTestController<Hardware>::PlayPattern(Pattern pattern) {
  RunWithVibrationEnabled(*state_, [this, pattern] { buzzer_(pattern); });
}

template <typename Hardware>
void HapticTestController<Hardware>::HandleEvent(ZqDisplayDevice& display, typename Hardware::Button button,
                                                 ZqHardwareEvent event) {
  MenuController<Hardware>::HandleEvent(display, button, event);
  constexpr int32_t kPlayButton = std::is_same_v<Hardware, uWDU> ? 0 : 4;
  if (event != ZqHardwareEvent::Press || static_cast<int32_t>(button) != kPlayButton) return;
  const uint64_t selected = this->GetSelectedMenuIndex();
  const std::vector<PatternRow> rows = PatternList();
  if (selected >= rows.size()) throw std::runtime_error("Out of range buzzerpattern");
  PlayPattern(rows[selected].pattern);
}

template <typename Hardware>
std::vector<typename MenuController<Hardware>::MenuItem> HapticTestController<Hardware>::PopulateMenu() {
  std::vector<typename MenuController<Hardware>::MenuItem> items;
  for (const PatternRow& row : PatternList()) {
    items.push_back({row.name, ZqDisplayDevice::LoadPng("Debug_icon_16x16"),
                     [this, pattern = row.pattern](ZqDisplayDevice&) { PlayPattern(pattern); }});
  }
  return items;
}

template class HapticTestController<uWDU>;
template class HapticTestController<Fendral>;
