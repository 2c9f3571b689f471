/*
 * Picks single values and number arrays out of a stream of JSON events. Paths are registered with
 * their callbacks before parsing; OnMapKey then tracks the current key path and wakes the provider
 * whose path matches, which installs the callback that the next value event delivers to. mState
 * follows this hand-over and turns a key or an array in the wrong place into an error. The
 * providers are owned by the registry and point back to the handler. After parsing,
 * AllPathsMatched and GetFirstUnmatchedKey tell whether a path was not met.
 */
#include <core/spatialscanner/ZqSimplifiedFunctionalHandler.h>

#include <zqf/log/ZqLog.h>

#include <stdexcept>

namespace {

// Calls a copy of the callback: a callback may clear the handler's own (a reader's end action
// does, from inside the delivery), which must not destroy the callable while it runs.
template <typename Callback, typename... Arguments>
void Deliver(const Callback& callback, Arguments&&... arguments) {
  if (callback) {
    const Callback running = callback;
    running(std::forward<Arguments>(arguments)...);
  }
}

}  // namespace

// Once a value has been delivered, a repeated key leaves the state at Searching and its value
// passes unread.
void ZqSimplifiedFunctionalHandler::ValueContentProvider::OnKeyMatched() {
  if (!done) {
    mHandler->mState = State::ValueExpected;
    OnContentStart();
  }
}

void ZqSimplifiedFunctionalHandler::ValueContentProvider::OnContentStart() {
  if (mStartAction) {
    mStartAction();
  }
}

void ZqSimplifiedFunctionalHandler::ValueContentProvider::OnContentEnd() {
  if (mEndAction) {
    mEndAction();
  }
  mHandler->mState = State::Searching;
  done = true;
}

// The start action, run when the key matches, installs a handler callback that passes on one value
// and then ends the content itself. A value of another type does not reach it and leaves
// ValueExpected in place, so the next key is reported as unexpected.
void ZqSimplifiedFunctionalHandler::ValueContentProvider::ReadValue(std::function<void(const double&)> callback) {
  mStartAction = [this, callback = std::move(callback)] {
    mHandler->mDoubleCallback = [this, callback](double value) {
      callback(value);
      OnContentEnd();
    };
  };
  mEndAction = [this] { mHandler->mDoubleCallback = nullptr; };
}

void ZqSimplifiedFunctionalHandler::ValueContentProvider::ReadValue(std::function<void(const std::string&)> callback) {
  mStartAction = [this, callback = std::move(callback)] {
    mHandler->mStringCallback = [this, callback](const std::string& value) {
      callback(value);
      OnContentEnd();
    };
  };
  mEndAction = [this] { mHandler->mStringCallback = nullptr; };
}

void ZqSimplifiedFunctionalHandler::ArrayContentProvider::OnKeyMatched() {
  if (!done) {
    mHandler->mState = State::ArrayExpected;
  }
}

void ZqSimplifiedFunctionalHandler::ArrayContentProvider::OnContentStart() {
  mHandler->mState = State::InArray;
  if (mStartAction) {
    mStartAction();
  }
}

void ZqSimplifiedFunctionalHandler::ArrayContentProvider::OnContentEnd() {
  if (mEndAction) {
    mEndAction();
  }
  done = true;
}

// Unlike in the single-value reader, the callback stays installed for many values; OnArrayEnd ends
// the content, since the numbers themselves do not show which one is the last.
void ZqSimplifiedFunctionalHandler::ArrayContentProvider::ReadNumbers(std::function<void(double)> callback,
                                                                      FloatingPoint) {
  mStartAction = [this, callback = std::move(callback)] { mHandler->mDoubleCallback = callback; };
  mEndAction = [this] { mHandler->mDoubleCallback = nullptr; };
}

ZqSimplifiedFunctionalHandler::ZqSimplifiedFunctionalHandler(ErrorCallback errorCallback)
    : mErrorCallback(std::move(errorCallback)) {}

ZqSimplifiedFunctionalHandler::~ZqSimplifiedFunctionalHandler() = default;

// Filed under the last key of the path, so OnMapKey has to compare only the paths that end in the
// key it has just read.
void ZqSimplifiedFunctionalHandler::Register(const KeyPath& keyPath, std::shared_ptr<ContentProvider> provider) {
  if (keyPath.empty()) {
    throw std::invalid_argument("ZqSimplifiedFunctionalHandler: a key path needs at least one key");
  }
  mRegistry.emplace(keyPath.back(), std::make_pair(keyPath, std::move(provider)));
}

void ZqSimplifiedFunctionalHandler::ReadValue(const KeyPath& keyPath, std::function<void(const double&)> callback) {
  auto provider = std::make_shared<ValueContentProvider>(this);
  provider->ReadValue(std::move(callback));
  Register(keyPath, std::move(provider));
}

void ZqSimplifiedFunctionalHandler::ReadValue(const KeyPath& keyPath,
                                              std::function<void(const std::string&)> callback) {
  auto provider = std::make_shared<ValueContentProvider>(this);
  provider->ReadValue(std::move(callback));
  Register(keyPath, std::move(provider));
}

// Keeps a reference, so target must live until parsing is over. The same holds for
// ReadArrayValuesInto, which appends and does not clear.
void ZqSimplifiedFunctionalHandler::ReadValueInto(const KeyPath& keyPath, std::string& target) {
  ReadValue(keyPath, std::function<void(const std::string&)>([&target](const std::string& value) { target = value; }));
}

void ZqSimplifiedFunctionalHandler::ReadArrayValues(const KeyPath& keyPath,
                                                    std::function<void(const double&)> callback) {
  auto provider = std::make_shared<ArrayContentProvider>(this);
  provider->ReadNumbers([callback = std::move(callback)](double value) { callback(value); },
                        ArrayContentProvider::FloatingPoint{});
  Register(keyPath, std::move(provider));
}

void ZqSimplifiedFunctionalHandler::ReadArrayValuesInto(const KeyPath& keyPath, std::vector<double>& target) {
  ReadArrayValues(keyPath, [&target](const double& value) { target.push_back(value); });
}

bool ZqSimplifiedFunctionalHandler::AllPathsMatched() const {
  for (const auto& [key, entry] : mRegistry) {
    if (!entry.second->matched) {
      return false;
    }
  }
  return true;
}

std::string ZqSimplifiedFunctionalHandler::GetFirstUnmatchedKey() const {
  for (const auto& [key, entry] : mRegistry) {
    if (!entry.second->matched) {
      return key;
    }
  }
  return std::string();
}

bool ZqSimplifiedFunctionalHandler::MatchesKeyPath(KeyPath registered, KeyPath keyPath) {
  while (true) {
    if (registered.empty()) {
      return keyPath.empty();
    }
    if (keyPath.empty()) {
      return false;
    }
    if (registered.back() == "*") {
      return true;
    }
    if (registered.back() != keyPath.back()) {
      return false;
    }
    registered.pop_back();
    keyPath.pop_back();
  }
}

// Takes the key of the finished value off the path. Inside an array nothing is popped, as the
// numbers share the array's one key, which OnArrayEnd removes.
void ZqSimplifiedFunctionalHandler::ValueEnded() {
  if (mArrayDepth == 0 && !mKeyPath.empty()) {
    mKeyPath.pop_back();
  }
}

void ZqSimplifiedFunctionalHandler::ReportError(const std::string& message) {
  mState = State::Failed;
  if (mErrorCallback) {
    mErrorCallback(message);
    return;
  }
  throw std::runtime_error("ZqSimplifiedFunctionalHandler Unhandeled error: " + message);
}

void ZqSimplifiedFunctionalHandler::OnNull(ZqJsonParser&) {
  Deliver(mNullCallback);
  ValueEnded();
}

void ZqSimplifiedFunctionalHandler::OnBoolean(ZqJsonParser&, bool value) {
  Deliver(mBooleanCallback, value);
  ValueEnded();
}

void ZqSimplifiedFunctionalHandler::OnInteger(ZqJsonParser&, int64_t value) {
  // An integer beyond 2^53 may be rounded on its way to the double callback: 9007199254740993
  // arrives as 9007199254740992.
  if (mIntegerCallback) {
    Deliver(mIntegerCallback, value);
  } else {
    // A number written without fraction ("2") is as good a double as "2.0".
    Deliver(mDoubleCallback, static_cast<double>(value));
  }
  ValueEnded();
}

void ZqSimplifiedFunctionalHandler::OnDouble(ZqJsonParser&, double value) {
  Deliver(mDoubleCallback, value);
  ValueEnded();
}

void ZqSimplifiedFunctionalHandler::OnString(ZqJsonParser&, const std::string& value) {
  Deliver(mStringCallback, value);
  ValueEnded();
}

void ZqSimplifiedFunctionalHandler::OnMapKey(ZqJsonParser&, const std::string& key) {
  if (mState != State::Searching) {
    ReportError("Unexpected key entry under matched key " + LastKey());
    return;
  }
  mKeyPath.push_back(key);
  const auto [first, last] = mRegistry.equal_range(key);
  // The first matching registration wins, so a second one for the same path is not served and
  // stays unmatched.
  for (auto entry = first; entry != last; ++entry) {
    if (MatchesKeyPath(entry->second.first, mKeyPath)) {
      mCurrentProvider = entry->second.second;
      mCurrentProvider->OnKeyMatched();
      mCurrentProvider->matched = true;
      return;
    }
  }
}

void ZqSimplifiedFunctionalHandler::OnMapStart(ZqJsonParser&) { Deliver(mMapStartCallback); }

void ZqSimplifiedFunctionalHandler::OnMapEnd(ZqJsonParser&) {
  Deliver(mMapEndCallback);
  ValueEnded();
}

void ZqSimplifiedFunctionalHandler::OnArrayStart(ZqJsonParser&) {
  if (mState == State::ArrayExpected) {
    mCurrentProvider->OnContentStart();
  } else if (mState != State::Searching) {
    // Counted before the error is reported, because ReportError may throw, and the OnArrayEnd of
    // this array takes one off again.
    ++mArrayDepth;
    ReportError("Unexpected array under matched key " + LastKey());
    return;
  }
  ++mArrayDepth;
}

void ZqSimplifiedFunctionalHandler::OnArrayEnd(ZqJsonParser&) {
  if (mState == State::InArray) {
    // Reset here because the array provider's OnContentEnd, unlike the value provider's, leaves
    // the state alone.
    mState = State::Searching;
    mCurrentProvider->OnContentEnd();
    mCurrentProvider.reset();
  }
  --mArrayDepth;
  if (mArrayDepth == 0 && !mKeyPath.empty()) {
    mKeyPath.pop_back();
  }
}

void ZqSimplifiedFunctionalHandler::OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue>) {
  ReportError("Unexpected OnZqValueComplete callback.");
}

// Errors from the parser itself are passed on or logged; mState stays as it is and nothing is
// thrown. ReportError instead sets Failed, and throws when there is no error callback.
void ZqSimplifiedFunctionalHandler::OnError(ZqJsonParser&, std::string message) {
  if (mErrorCallback) {
    mErrorCallback(message);
    return;
  }
  ZqPrintError("ZqSimplifiedFunctionalHandler Unhandeled error: %s", message.c_str());
}
