#pragma once

#include "varctl/link/BoundItem.h"
#include "varctl/link/EngineLink.h"
#include "varctl/link/LinkBase.h"

#include "varctl/engine/EngineInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varctl::link {

// The engine link over the older engine interface, IEngineVariables.
//
// Reads and writes by name create temporary items on the engine, removed
// again after each call unless they are subscribed; subscribed items stay
// until Detach. A value change from the engine that arrives while Subscribe
// waits in the engine is dropped, and a change that carries "not connected"
// is reported once as a lost connection instead of being delivered.
//
// Life: Create() gives the creator's reference, which Detach gives up; the
// engine holds the callback object, and with it the link, while it is
// advised. A link is never attached again after Detach.
class CServer final : public LinkBase<IEngineVariables> {
public:
    static EngineLinkPtr Create();

    // IEngineLink
    HRESULT Deactivate() override;
    HRESULT Activate() override;
    HRESULT Subscribe(IDispatch* boundControl, const binding::CConnectionTable& bindings,
                      const std::vector<std::int32_t>& clientHandles,
                      std::vector<std::int32_t>& serverHandles) override;
    HRESULT WriteBound(std::int32_t serverHandle, const platform::com::Variant& value,
                       std::int32_t* itemError) override;
    HRESULT Detach() override;
    HRESULT Read(const std::string& name, std::int32_t timeOut, platform::com::Variant* value,
                 std::int32_t* state) override;
    HRESULT Write(const std::string& name, std::int32_t timeOut,
                  const platform::com::Variant& value) override;
    HRESULT ReadMulti(const platform::com::Variant& names, platform::com::Variant* values,
                      platform::com::Variant* states) override;
    HRESULT WriteMulti(const platform::com::Variant& names, const platform::com::Variant& values,
                       platform::com::Variant* states) override;

private:
    // The object the engine calls back; counted with the link.
    class DataSink final : public Callback<IEngineDataSink> {
    public:
        using Callback::Callback;
        HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                             const platform::com::Variant& clientHandles) override;
    };

    enum class Access {
        Read,
        Write
    };

    CServer() = default;
    ~CServer() override = default;

    void* queryExtra(const platform::com::Guid& iid) override;

    HRESULT ReadOrWrite(Access access, const std::string& name, const platform::com::Variant* value,
                        platform::com::Variant* valueOut, std::int32_t* stateOut);
    HRESULT ReadOrWriteMulti(Access access, const platform::com::Variant& names,
                             const platform::com::Variant* values, platform::com::Variant* valuesOut,
                             platform::com::Variant* states);
    HRESULT AdviseBindings(IDispatch* boundControl, const binding::CConnectionTable& bindings,
                           const std::vector<std::int32_t>& clientHandles,
                           std::vector<std::int32_t>& serverHandles, std::vector<CBoundItem>& records);
    // Removes the items of `handles` that are not subscribed.
    HRESULT RemoveTemporaryItems(const platform::com::Variant& handles);
    bool IsSubscribed(std::int32_t serverHandle) const;
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& qualities,
                         const platform::com::Variant& clientHandles);

    // Server handles of the subscribed items, each once; only grows.
    std::vector<std::int32_t> m_subscribed;
    // Set while Subscribe waits in the engine: changes arriving then are dropped.
    bool m_subscribing = false;
    DataSink m_sink{*this};
};

} // namespace varctl::link
