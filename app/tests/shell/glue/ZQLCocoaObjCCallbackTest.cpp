// The adapters that connect a window's operation to an engine signal.
#include <shell/glue/ZQLCocoaObjCCallback.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zqlcocoa_obj_ccallback_test {

namespace {

// Gathers what each operation received as text in one list: pairChanged(1, "a") adds "1a". One
// operation takes its argument by value and the other mixes a value with a reference, so the
// adapters meet both forms.
class Window {
 public:
  void valueChanged(std::string value) { values.push_back(value); }
  void pairChanged(int first, const std::string& second) { values.push_back(std::to_string(first) + second); }
  std::vector<std::string> values;
};

TEST(ZQLCocoaObjCCallbackTest, KeepsItsTargetAliveAndCallsItWithTheArguments) {
  auto window = std::make_shared<Window>();
  std::weak_ptr<Window> watch = window;
  ZqSignal<void(std::string)> signal;
  {
    const ZqScopedConnection connection = ZqScopedConnection::Create(
        signal.connect(ZQLCocoaObjCCallback<void(std::string)>("valueChanged:", window, &Window::valueChanged)));
    // Lets the test read the window after giving up its own reference. The pointer is valid only
    // inside this block, while the connection keeps the object.
    Window* raw = window.get();
    window.reset();
    EXPECT_FALSE(watch.expired()) << "the connection holds it";
    signal("on");
    EXPECT_EQ(raw->values, std::vector<std::string>{"on"});
  }
  // Leaving the block destroyed the scoped connection, and with it the slot that held the last
  // reference.
  EXPECT_TRUE(watch.expired()) << "released with the connection";
}

TEST(ZQLCocoaObjCCallbackTest, AWeakAdapterDoesNothingOnceItsTargetIsGone) {
  auto window = std::make_shared<Window>();
  const ZQLCocoaObjCWeakCallback<void(int, const std::string&)> callback("pairChanged:", window, &Window::pairChanged);
  EXPECT_EQ(callback.GetOperation(), "pairChanged:");
  callback(1, "a");
  EXPECT_EQ(window->values, std::vector<std::string>{"1a"});
  std::weak_ptr<Window> watch = window;
  // The test held the only strong reference, so this destroys the window.
  window.reset();
  EXPECT_TRUE(watch.expired()) << "not kept alive";
  // No window is left to inspect, so the check is that this call returns without touching the
  // destroyed target.
  callback(2, "b");
}

}  // namespace

}  // namespace zqlcocoa_obj_ccallback_test
