#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zqf {

template <typename Signature>
class move_only_function;

// A callable that can be moved but not copied, so it may own move-only state (a pending
// operation's buffers, a promise). It owns one heap object; an empty one throws
// std::bad_function_call when called.
template <typename Result, typename... Arguments>
class move_only_function<Result(Arguments...)> {
 public:
  move_only_function() noexcept = default;
  move_only_function(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, move_only_function> &&
                                        std::is_invocable_r_v<Result, std::decay_t<Callable>&, Arguments...>>>
  move_only_function(Callable&& callable)  // NOLINT(google-explicit-constructor)
      : mCallable(std::make_unique<Model<std::decay_t<Callable>>>(std::forward<Callable>(callable))) {}

  move_only_function(move_only_function&&) noexcept = default;
  move_only_function& operator=(move_only_function&&) noexcept = default;
  move_only_function(const move_only_function&) = delete;
  move_only_function& operator=(const move_only_function&) = delete;

  Result operator()(Arguments... arguments) {
    if (!mCallable) throw std::bad_function_call();
    return mCallable->Call(std::forward<Arguments>(arguments)...);
  }

  explicit operator bool() const noexcept { return static_cast<bool>(mCallable); }

 private:
  class Concept {
   public:
    virtual ~Concept() = default;
    virtual Result Call(Arguments&&... arguments) = 0;
  };

  template <typename Callable>
  class Model final : public Concept {
   public:
    template <typename Given>
    explicit Model(Given&& callable) : mCallable(std::forward<Given>(callable)) {}
    Result Call(Arguments&&... arguments) override {
      return std::invoke(mCallable, std::forward<Arguments>(arguments)...);
    }

   private:
    Callable mCallable;
  };

  std::unique_ptr<Concept> mCallable;
};

}  // namespace zqf
