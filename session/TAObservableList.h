// A list that another part of the program owns and the session layer
// watches: the SSH hosts that Bonjour announces (the application's browser
// fills one) and the application's favourite shortcuts. A change is told
// as the values that left and the values that came, as the platform's
// key-value observing told it.
//
// Main thread only, like everything that watches these lists.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TAShortcut;

template <typename T>
class TAObservableList {
public:
    using Handler = std::function<void(const std::vector<T>& oldValues, const std::vector<T>& newValues)>;

    virtual ~TAObservableList() = default;
    virtual std::vector<T> values() const = 0;
    // One registration per owner; a second replaces the first.
    virtual void addObserver(const void* owner, Handler handler) = 0;
    virtual void removeObserver(const void* owner) = 0;
};

// The SSH hosts announced on the local network, by service name.
using TABonjourServiceSource = TAObservableList<std::string>;
// The application's favourite shortcuts.
using TAFavoritesSource = TAObservableList<std::shared_ptr<TAShortcut>>;

// The plain implementation: a list in memory that its owner changes.
template <typename T>
class TAObservableArray : public TAObservableList<T> {
public:
    using typename TAObservableList<T>::Handler;

    std::vector<T> values() const override { return values_; }
    void addObserver(const void* owner, Handler handler) override {
        removeObserver(owner);
        observers_.emplace_back(owner, std::move(handler));
    }
    void removeObserver(const void* owner) override {
        std::erase_if(observers_, [owner](const auto& o) { return o.first == owner; });
    }

    void add(T value) {
        values_.push_back(value);
        notify({}, {std::move(value)});
    }
    // Removes the first equal value; nothing told when there is none.
    void remove(const T& value) {
        auto it = std::find(values_.begin(), values_.end(), value);
        if (it == values_.end()) return;
        T removed = *it;
        values_.erase(it);
        notify({std::move(removed)}, {});
    }
    void setValues(std::vector<T> values) {
        std::vector<T> old = std::exchange(values_, std::move(values));
        notify(old, values_);
    }

private:
    void notify(const std::vector<T>& oldValues, const std::vector<T>& newValues) {
        auto observers = observers_;  // a handler may add or remove observers
        for (const auto& [owner, handler] : observers) handler(oldValues, newValues);
    }

    std::vector<T> values_;
    std::vector<std::pair<const void*, Handler>> observers_;
};
