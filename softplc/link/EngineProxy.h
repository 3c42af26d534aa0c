#pragma once

#include "softplc/link/LinkConnection.h"

#include "softplc/protocol/MethodTable.h"

#include "varctl/engine/EngineDispatch.h"

#include "platform/com/ComObject.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace softplc::link {

// Both engine interfaces of a variable service in a daemon, for one client.
//
// Each call goes to the daemon and blocks until its answer, at most the
// call time-out (RPC_E_TIMEOUT after it). Values reach the client's callback
// objects from the event loop of the thread that made the proxy.
//
// The proxy remembers the client's items (by name) and advises (items,
// client handles, rates, dead bands, callback, active or not). When the
// connection drops, every advised item is reported once with quality 8 and
// calls fail with RPC_E_DISCONNECTED; once the daemon answers again the
// items and advises are made anew, and the handles and cookies the client
// holds keep working: the proxy translates them to the new ones.
class EngineProxy final : public platform::com::ComObject<varctl::engine::EngineVariablesDual,
                                                          varctl::engine::EngineVariables2Dual> {
public:
    // Connects and binds `target.displayName` there.
    [[nodiscard]] static HRESULT create(LinkTarget target, Clock::time_point deadline,
                                        platform::com::ComPtr<EngineProxy>& out);

    // IEngineVariables
    HRESULT ReadItems(const platform::com::Variant& names, platform::com::Variant* handles,
                      std::int32_t flags, platform::com::Variant* values, platform::com::Variant* errors,
                      platform::com::Variant* qualities) override;
    HRESULT WriteItems(const platform::com::Variant& names, platform::com::Variant* handles,
                       const platform::com::Variant& values, platform::com::Variant* errors,
                       platform::com::Variant* qualities) override;
    HRESULT AdviseItems(const platform::com::Variant& names, platform::com::Variant* serverHandles,
                        const platform::com::Variant& clientHandles, IUnknown* callback, std::int32_t flags,
                        const platform::com::Variant& deadBands, const platform::com::Variant& updateRates,
                        platform::com::Variant* revisedRates, std::int32_t* cookie,
                        platform::com::Variant* errors, const platform::com::Variant& reserved) override;

    // IEngineVariables2
    HRESULT ReadItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                      std::int32_t flags, platform::com::Variant* values, platform::com::Variant* errors,
                      platform::com::Variant* qualities, platform::com::Variant* reserved1,
                      platform::com::Variant* reserved2) override;
    HRESULT WriteItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                       const platform::com::Variant& values, platform::com::Variant* errors) override;
    HRESULT AdviseItems(const platform::com::Variant& names, const platform::com::Variant& serverHandles,
                        const platform::com::Variant& clientHandles, IUnknown* callback, std::int32_t flags,
                        const platform::com::Variant& deadBands, const platform::com::Variant& updateRates,
                        platform::com::Variant* revisedRates, std::int32_t* cookie,
                        platform::com::Variant* errors, const platform::com::Variant& reserved) override;
    HRESULT CreateItems(platform::com::Variant* handles, platform::com::Variant* names,
                        platform::com::Variant* canonicalNames, platform::com::Variant* valueTypes,
                        platform::com::Variant* errors) override;

    // Both
    HRESULT Unadvise(std::int32_t cookie) override;
    HRESULT DeactivateAdvise(std::int32_t cookie) override;
    HRESULT ActivateAdvise(std::int32_t cookie) override;
    HRESULT RemoveItems(const platform::com::Variant& handles) override;

    EngineProxy();

private:
    ~EngineProxy() override;

    struct ItemRecord {
        std::string name;
        std::int32_t server = 0; // 0: lost when restoring
    };
    struct AdviseEntry {
        std::int32_t item = 0; // the client's handle of the item
        std::int32_t clientHandle = 0;
        std::int32_t rate = 0;
        float deadBand = 0;
    };
    struct Advise {
        protocol::Interface iface = protocol::Interface::Variables2;
        std::int32_t serverCookie = 0;
        std::uint32_t sinkId = 0;
        bool active = true;
        std::vector<AdviseEntry> entries;
    };
    struct Sink {
        platform::com::ComPtr<IUnknown> object;
        std::uint8_t kinds = 0;
    };

    // One call of `method`, its arguments in the engine method's order.
    HRESULT send(const protocol::MethodInfo& method, std::span<const platform::com::Variant* const> args,
                 protocol::Return& result, std::uint32_t sinkId = 0);
    template <typename EngineInterface>
    HRESULT advise(const platform::com::Variant& names, const platform::com::Variant& handlesIn,
                   platform::com::Variant* handlesOut, const platform::com::Variant& clientHandles,
                   IUnknown* callback, std::int32_t flags, const platform::com::Variant& deadBands,
                   const platform::com::Variant& updateRates, platform::com::Variant* revisedRates,
                   std::int32_t* cookie, platform::com::Variant* errors);
    HRESULT adviseControl(std::uint8_t slot, std::int32_t cookie);

    // Handles and cookies as the client knows them versus as the current
    // session knows them.
    [[nodiscard]] platform::com::Variant toServerHandles(const platform::com::Variant& handles) const;
    void toClientHandles(platform::com::Variant& handles, const platform::com::Variant& names);
    std::int32_t clientHandleFor(std::int32_t server, const std::string* name);
    [[nodiscard]] std::int32_t serverHandleFor(std::int32_t item) const;
    [[nodiscard]] std::int32_t serverCookieFor(std::int32_t cookie) const;
    std::uint32_t sinkIdFor(IUnknown* callback);
    void forgetItems(const std::vector<std::int32_t>& items);
    void dropUnusedSinks();

    void onEvent(LinkConnection::Event& event);
    void deliver(const protocol::Push& push);
    void reportLost();
    HRESULT restore();
    HRESULT restoreItems(std::uint32_t chunk);
    template <typename EngineInterface>
    HRESULT restoreAdvise(Advise& a, std::uint32_t chunk);

    std::unique_ptr<LinkConnection> m_connection;
    std::unordered_map<std::int32_t, ItemRecord> m_items;      // by the client's handle
    std::unordered_map<std::int32_t, std::int32_t> m_clientOf; // server handle -> client handle
    bool m_translated = false;                                 // false while both handle sets are one
    std::int32_t m_nextHandle = 0x40000000;
    std::map<std::int32_t, Advise> m_advises; // by the client's cookie
    std::map<std::uint32_t, Sink> m_sinks;
    std::uint32_t m_nextSinkId = 0;
};

} // namespace softplc::link
