#pragma once

#include <memory>

// Holds one observer weakly, so that whoever keeps the wrapper does not keep the observer alive.
template <typename Observer>
struct ZQLObserverWeakWrapper {
  std::weak_ptr<Observer> weakObserver;
};
