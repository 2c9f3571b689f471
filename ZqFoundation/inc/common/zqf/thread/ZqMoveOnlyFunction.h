/*
 * Wraps a callable of any type behind one call signature and hands over ownership on a move. The
 * constructor puts the callable in a Model, placed in the wrapper's own buffer or on the heap, and
 * calls go through the Concept base pointer, where null means empty. TakeFrom and Reset carry
 * moving and destruction, and both tell the two placements apart by comparing that pointer with
 * the buffer's address.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zqf {

template <typename Signature>
class move_only_function;

// A callable that can be moved but not copied, so it may own move-only state (a pending
// operation's buffers, a promise). A callable of up to three pointers that moves without
// throwing is kept inside the object, a larger one in one heap object it owns. An empty one
// throws std::bad_function_call when called. Not thread-safe.
template <typename Result, typename... Arguments>
class move_only_function<Result(Arguments...)> {
 public:
  move_only_function() noexcept = default;
  move_only_function(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  // Excluding the wrapper's own type keeps this template from competing with the move constructor
  // and wrapping a wrapper in itself.
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, move_only_function> &&
                                        std::is_invocable_r_v<Result, std::decay_t<Callable>&, Arguments...>>>
  move_only_function(Callable&& callable) {  // NOLINT(google-explicit-constructor)
    using Stored = std::decay_t<Callable>;
    if constexpr (kInline<Stored>) {
      mCallable = ::new (static_cast<void*>(mStorage)) Model<Stored>(std::forward<Callable>(callable));
    } else {
      mCallable = new Model<Stored>(std::forward<Callable>(callable));
    }
  }

  move_only_function(move_only_function&& other) noexcept { TakeFrom(other); }
  move_only_function& operator=(move_only_function&& other) noexcept {
    // Without this test a self-move would destroy the callable in Reset before TakeFrom could read
    // it.
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }
  move_only_function& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  move_only_function(const move_only_function&) = delete;
  move_only_function& operator=(const move_only_function&) = delete;
  ~move_only_function() { Reset(); }

  Result operator()(Arguments... arguments) {
    if (mCallable == nullptr) throw std::bad_function_call();
    return mCallable->Call(std::forward<Arguments>(arguments)...);
  }

  explicit operator bool() const noexcept { return mCallable != nullptr; }

 private:
  static constexpr std::size_t kStorageSize = 4 * sizeof(void*);

  class Concept {
   public:
    virtual ~Concept() = default;
    // Taking references lets the by-value parameters of operator() pass through the virtual call
    // without another move.
    virtual Result Call(Arguments&&... arguments) = 0;
    // Moves the callable into `storage` (inline ones only).
    virtual Concept* MoveTo(void* storage) noexcept = 0;
  };

  template <typename Callable>
  class Model final : public Concept {
   public:
    template <typename Given>
    explicit Model(Given&& callable) : mCallable(std::forward<Given>(callable)) {}
    Result Call(Arguments&&... arguments) override {
      return std::invoke(mCallable, std::forward<Arguments>(arguments)...);
    }
    Concept* MoveTo(void* storage) noexcept override {
      // The branch is chosen at compile time because this virtual function is built for heap-held
      // callables too, whose move may throw or not exist.
      if constexpr (std::is_nothrow_move_constructible_v<Callable>) {
        return ::new (storage) Model(std::move(mCallable));
      } else {
        return nullptr;  // never inline
      }
    }

   private:
    Callable mCallable;
  };

  // The Model's size counts, including its virtual table pointer: with 8-byte pointers the buffer
  // has 32 bytes, so a 24-byte callable fits and a 32-byte one goes to the heap.
  template <typename Stored>
  static constexpr bool kInline =
      sizeof(Model<Stored>) <= kStorageSize &&
      alignof(Model<Stored>) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<Stored>;

  bool IsInline() const noexcept { return static_cast<const void*>(mCallable) == static_cast<const void*>(mStorage); }

  // Expects this object to be empty, since it overwrites mCallable without freeing it. A heap
  // callable changes owner by pointer and keeps its address; an inline one gets a new address.
  // Either way other ends empty.
  void TakeFrom(move_only_function& other) noexcept {
    if (other.mCallable == nullptr) return;
    if (other.IsInline()) {
      mCallable = other.mCallable->MoveTo(mStorage);
      other.Reset();
    } else {
      mCallable = other.mCallable;
      other.mCallable = nullptr;
    }
  }

  void Reset() noexcept {
    if (mCallable == nullptr) return;
    if (IsInline()) {
      // The buffer is part of this object, so the model is destroyed in place and never deleted.
      mCallable->~Concept();
    } else {
      delete mCallable;
    }
    mCallable = nullptr;
  }

  alignas(std::max_align_t) unsigned char mStorage[kStorageSize];
  Concept* mCallable = nullptr;
};

}  // namespace zqf
