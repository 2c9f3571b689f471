/*
 * Builds a debug menu whose first three entries create a screen when chosen and push it onto the
 * menu's own navigation stack. The fourth raises EnterShipMode on the shared WduState, leaving the
 * work to whoever handles its actions.
 */
#include <modules/node/WduDebugMenuController.h>

#include <modules/node/HapticTestController.h>
#include <modules/node/MechanicalTestController.h>
#include <zqf/handheld/GamesMenuController.h>

template <typename Hardware>
WduDebugMenuController<Hardware>::WduDebugMenuController(std::shared_ptr<WduState> state)
    : MenuController<Hardware>("Debug menu", {"Menu_mini_icon_16x16", "Debug_icon_16x16"}, true, 0),
      state_(std::move(state)) {}

template <typename Hardware>
WduDebugMenuController<Hardware>::~WduDebugMenuController() = default;

template <typename Hardware>
std::vector<typename MenuController<Hardware>::MenuItem> WduDebugMenuController<Hardware>::PopulateMenu() {
  // The navigation item comes first: off a navigation stack nothing is made.
  const auto push = [this](ZqDisplayDevice& display, auto make) {
    // The lambda carries the menu's this pointer, and the entries copy it, so the menu has to
    // outlive the entries it returns.
    auto& navigation = this->GetNavigationItem();
    navigation.PushController(display, make(), true);
  };
  return {
      {"Mechanical test", ZqDisplayDevice::LoadPng("Confirm_icon_16x16"),
       [this, push](ZqDisplayDevice& display) {
         // Passing a maker instead of a finished screen delays construction until the navigation
         // item has been obtained.
         push(display, [this] { return std::make_shared<MechanicalTestController<Hardware>>(state_); });
       }},
      {"Haptic test", ZqDisplayDevice::LoadPng("Confirm_icon_16x16"),
       [this, push](ZqDisplayDevice& display) {
         push(display, [this] { return std::make_shared<HapticTestController<Hardware>>(state_); });
       }},
      {"Games", ZqDisplayDevice::LoadPng("Games_icon_16x16"),
       [push](ZqDisplayDevice& display) {
         push(display, [] { return std::make_shared<GamesMenuController<Hardware>>(); });
       }},
      {"Enter Ship mode", ZqDisplayDevice::LoadPng("power"),
       [this](ZqDisplayDevice&) { state_->RunAction(WduState::Action::EnterShipMode); }},
  };
}

// A further hardware type needs its own line here to link.
template class WduDebugMenuController<Fendral>;
