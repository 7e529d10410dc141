#pragma once
// Cow<T>: a value held through a shared pointer and copied on the first write.
//
// The session is copied for every undo step, for the audio thread and for autosave,
// so its bulky members (clip lists, automation points, MIDI sequences, tracks) are held
// through this wrapper. Copying a Cow copies a pointer; both copies then share one
// immutable T. Reading (`*`, `->`, `get()`, equality) never copies. Writing goes through
// `mut()`, which first clones the T when anyone else still holds it, so a change never
// shows through another copy. A default Cow holds no allocation at all and reads as a
// default-constructed T.
//
// Threads: copies may be read on any thread. `mut()` is for the owner of this Cow
// object only; a use count that another thread is lowering at that moment can only make
// it clone once more than needed, never write into a shared T.

#include <memory>
#include <utility>

namespace zadoziv {

template <class T>
class Cow {
 public:
  Cow() = default;
  Cow(const T& value) : p_(std::make_shared<T>(value)) {}          // NOLINT: implicit by design
  Cow(T&& value) : p_(std::make_shared<T>(std::move(value))) {}    // NOLINT: implicit by design

  Cow(const Cow&) = default;
  Cow(Cow&&) noexcept = default;
  Cow& operator=(const Cow&) = default;
  Cow& operator=(Cow&&) noexcept = default;
  Cow& operator=(const T& value) {
    assign(value);
    return *this;
  }
  Cow& operator=(T&& value) {
    assign(std::move(value));
    return *this;
  }

  // The value, read-only. Never allocates.
  const T& get() const { return p_ ? *p_ : empty(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // The value for writing: cloned first when shared, allocated when still empty.
  T& mut() {
    if (!p_) p_ = std::make_shared<T>();
    else if (p_.use_count() > 1) p_ = std::make_shared<T>(*p_);
    return *p_;
  }

  // Whether two wrappers share one stored value (two empty ones count as sharing).
  bool shares_with(const Cow& other) const { return p_ == other.p_; }
  // How many wrappers hold the stored value (0 when empty).
  long use_count() const { return p_.use_count(); }

  friend bool operator==(const Cow& a, const Cow& b) { return a.p_ == b.p_ || a.get() == b.get(); }
  friend bool operator==(const Cow& a, const T& b) { return a.get() == b; }

 private:
  template <class U>
  void assign(U&& value) {
    if (p_ && p_.use_count() == 1) *p_ = std::forward<U>(value);
    else p_ = std::make_shared<T>(std::forward<U>(value));
  }
  static const T& empty() {
    static const T e{};
    return e;
  }

  std::shared_ptr<T> p_;
};

}  // namespace zadoziv
