#pragma once
// A name-keyed registry of creator functions.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

template <class Base, class Key> class GenericFactory {
public:
    using Creator = std::function<std::shared_ptr<Base>()>;

    // Registering a key again replaces its creator.
    template <class T> void Register(const Key& id) {
        mRegistry[id] = [] { return std::shared_ptr<Base>(std::make_shared<T>()); };
    }
    void Register(const Key& id, Creator creator) { mRegistry[id] = std::move(creator); }

    std::shared_ptr<Base> Create(const Key& id) const {
        auto it = mRegistry.find(id);
        if (it == mRegistry.end()) throw std::runtime_error("Illegal identifier: " + id);
        return it->second();
    }

    // In key order, not in the order of registration.
    std::vector<Key> GetIdentifiers() const {
        std::vector<Key> ids;
        ids.reserve(mRegistry.size());
        for (const auto& entry : mRegistry) ids.push_back(entry.first);
        return ids;
    }

private:
    std::map<Key, Creator> mRegistry;
};
