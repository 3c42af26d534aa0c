#pragma once

#include "softplc/service/Subscription.h"

#include "softplc/core/Engine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace softplc::service {

using core::Item;
using core::ItemError;
using core::ItemResult;
using core::ReadResult;
using core::Value;
using core::varType;

// Names resolved before and their items; the layout never changes, so a
// name once resolved stays valid. Bounded, so that a client that never
// repeats a name does not grow it without end. When full, an entry picked at
// random makes room for each new name: a client that reads lists of more
// names in turn than fit still finds most of them (clearing everything, or
// dropping the least recently used name, would find none of them then).
class ResolvedNames {
public:
    static constexpr std::size_t kMostNames = 16384;

    [[nodiscard]] const Item* find(const std::string& name) const
    {
        const auto it = m_items.find(name);
        return it == m_items.end() ? nullptr : &it->second;
    }

    void add(const std::string& name, const Item& item)
    {
        if (m_items.size() >= kMostNames)
            dropOne();
        const auto [it, added] = m_items.try_emplace(name, item);
        if (!added)
            return;
        try {
            m_entries.push_back(&*it);
        } catch (...) {
            m_items.erase(it);
            throw;
        }
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_items.size(); }

private:
    using Map = std::unordered_map<std::string, Item>;

    void dropOne()
    {
        if (m_entries.empty())
            return;
        // xorshift64: cheap, and no pattern of names lines up with it.
        m_random ^= m_random << 13;
        m_random ^= m_random >> 7;
        m_random ^= m_random << 17;
        const std::size_t victim = m_random % m_entries.size();
        const Map::value_type* gone = m_entries[victim];
        m_entries[victim] = m_entries.back();
        m_entries.pop_back();
        m_items.erase(m_items.find(gone->first));
    }

    Map m_items;
    // Every entry of m_items once, to pick one at random in constant time;
    // elements of an unordered_map keep their address when it rehashes.
    std::vector<Map::value_type*> m_entries;
    std::uint64_t m_random = 0x9E3779B97F4A7C15u;
};

// What one client holds. Shared with the advise timers, which reach it
// through weak references and find nothing once the service is gone.
struct ServiceState {
    explicit ServiceState(std::shared_ptr<Engine> e)
        : engine(std::move(e))
    {}

    // A new handle for `item`: non-zero, and not handed out again before the
    // counter wraps (2^31 items later), so a stale handle does not reach
    // another item.
    std::int32_t addItem(const Item& item)
    {
        do {
            lastHandle = lastHandle == INT32_MAX ? 1 : lastHandle + 1;
        } while (items.contains(lastHandle));
        items.emplace(lastHandle, item);
        return lastHandle;
    }

    // The item a name stands for. Clients name the same items call after
    // call, and parsing an address costs more than reading it.
    [[nodiscard]] ItemResult resolve(const std::string& name)
    {
        if (const Item* known = resolved.find(name))
            return ItemResult{*known};
        ItemResult r = engine->resolve(name);
        if (r.ok())
            resolved.add(name, r.item);
        return r;
    }

    [[nodiscard]] const Item* findItem(std::int32_t handle) const
    {
        const auto it = items.find(handle);
        return it == items.end() ? nullptr : &it->second;
    }

    [[nodiscard]] Subscription* findSubscription(std::int32_t cookie) const
    {
        const auto it = subscriptions.find(cookie);
        return it == subscriptions.end() ? nullptr : it->second.get();
    }

    const std::shared_ptr<Engine> engine;
    mutable std::mutex mutex;
    std::unordered_map<std::int32_t, Item> items;
    ResolvedNames resolved;
    // The names of the last call by names alone and what they resolved to:
    // a client that reads the same list in a loop is served by comparing
    // the names, which costs less than hashing them.
    std::vector<std::string> lastNames;
    std::vector<ItemResult> lastResolved;
    std::int32_t lastHandle = 0;
    std::map<std::int32_t, std::unique_ptr<Subscription>> subscriptions;
    std::int32_t lastCookie = 0;

    std::int32_t nextCookie()
    {
        do {
            lastCookie = lastCookie == INT32_MAX ? 1 : lastCookie + 1;
        } while (subscriptions.contains(lastCookie));
        return lastCookie;
    }
};

} // namespace softplc::service
