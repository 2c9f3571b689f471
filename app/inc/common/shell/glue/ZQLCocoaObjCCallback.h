#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

// The adapters through which a window connects one of its operations to an engine signal (a
// signal of the engine or a std::function slot). A call runs the operation on the thread that
// fires the signal, with the signal's arguments; the operation moves its view work to the main
// thread itself (ZQLCocoaDispatch). The operation is bound once, when the adapter is made, so a
// delivery costs one direct call.
//
// ZQLCocoaObjCCallback keeps its target alive as long as the adapter (or a copy, in a signal's
// slot list) exists; ZQLCocoaObjCWeakCallback holds it weakly and does nothing once it is gone.
template <typename Signature>
class ZQLCocoaObjCCallback;
template <typename Signature>
class ZQLCocoaObjCWeakCallback;

template <typename... Args>
class ZQLCocoaObjCCallback<void(Args...)> {
 public:
  template <typename Target, typename... Parameters>
  ZQLCocoaObjCCallback(std::string operation, std::shared_ptr<Target> target, void (Target::*method)(Parameters...))
      : mOperation(std::move(operation)),
        mTarget(target),
        mCall([raw = target.get(), method](Args... arguments) { (raw->*method)(std::forward<Args>(arguments)...); }) {}

  void operator()(Args... arguments) const { mCall(std::forward<Args>(arguments)...); }
  const std::string& GetOperation() const { return mOperation; }

 private:
  std::string mOperation;
  std::shared_ptr<void> mTarget;
  std::function<void(Args...)> mCall;
};

template <typename... Args>
class ZQLCocoaObjCWeakCallback<void(Args...)> {
 public:
  template <typename Target, typename... Parameters>
  ZQLCocoaObjCWeakCallback(std::string operation, const std::shared_ptr<Target>& target,
                           void (Target::*method)(Parameters...))
      : mOperation(std::move(operation)), mCall([weak = std::weak_ptr<Target>(target), method](Args... arguments) {
          if (const std::shared_ptr<Target> strong = weak.lock()) {
            ((*strong).*method)(std::forward<Args>(arguments)...);
          }
        }) {}

  void operator()(Args... arguments) const { mCall(std::forward<Args>(arguments)...); }
  const std::string& GetOperation() const { return mOperation; }

 private:
  std::string mOperation;
  std::function<void(Args...)> mCall;
};
