#pragma once
// Shared states of the application, each registered once at start-up and reached by its type.
// Registration happens before the shell runs; lookups afterwards are read-only and so
// thread-safe.

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace zelvio {

class StateRegistry {
public:
    // False (and nothing changes) when a state of this type is registered already.
    template <typename T>
    bool manage(std::shared_ptr<T> state) {
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The registered state of type T, or null.
    template <typename T>
    std::shared_ptr<T> get() const {
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zelvio
