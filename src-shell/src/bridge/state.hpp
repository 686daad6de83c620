// The registry of shared state that command handlers receive by name.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "panic.hpp"

namespace velora::bridge {

class StateRegistry {
 public:
  // Registers one value of a kind. Registering a kind twice is a programming error.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!values_.emplace(std::type_index(typeid(T)), std::move(value)).second)
      panic(std::string("state registered twice: ") + typeid(T).name());
  }

  template <class T>
  T& get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) panic(std::string("state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  template <class T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return values_.count(std::type_index(typeid(T))) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velora::bridge
