// Typed slots: the part of the store's state (or of its loaded context) that belongs to one
// module, kept under a key that module declares, so the store holds it without knowing its type.
//
// A module declares its key once, `inline const Slot<TillSale> TILL_SALE{"till sale"}`, and
// reads and writes its value through it; keys are told apart by their address. A value is
// immutable once stored and shared between the copies of the state that hold it, so copying a
// state copies pointers only. An empty slot reads as the type's default value. Reading is
// thread-safe on a state nobody writes; the store writes only copies of its state.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <utility>

namespace kestro::state {

template <class T>
class Slot {
 public:
  constexpr explicit Slot(std::string_view name) : name_(name) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class Slots {
 public:
  template <class T>
  const T& get(const Slot<T>& slot) const {
    auto it = values_.find(&slot);
    if (it == values_.end()) {
      static const T none{};
      return none;
    }
    return *static_cast<const T*>(it->second.get());
  }

  template <class T>
  void set(const Slot<T>& slot, T value) {
    values_[&slot] = std::make_shared<const T>(std::move(value));
  }

  // Changes a copy of the slot's value and stores it.
  template <class T, class F>
  void update(const Slot<T>& slot, F&& change) {
    T value = get(slot);
    change(value);
    set(slot, std::move(value));
  }

  void clear(const void* slot) { values_.erase(slot); }

  // The same stored value (not merely an equal one) in both.
  bool sameAs(const Slots& other, const void* slot) const {
    auto a = values_.find(slot);
    auto b = other.values_.find(slot);
    if (a == values_.end() || b == other.values_.end()) return (a == values_.end()) == (b == other.values_.end());
    return a->second == b->second;
  }

 private:
  std::map<const void*, std::shared_ptr<const void>> values_;
};

}  // namespace kestro::state
