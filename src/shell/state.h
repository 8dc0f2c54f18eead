// Managed state: one shared object per type, put in once and kept until the process ends.
#pragma once
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateStore {
 public:
  // Puts `value` under management. Returns false (and drops `value`) when a value of the
  // same type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return items_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // A missing state is a programming error.
  template <class T>
  T& get() const {
    if (T* value = try_get<T>()) return *value;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace shell
