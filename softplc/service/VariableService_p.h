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
