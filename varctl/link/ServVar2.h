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

// The engine link over the newer engine interface, IEngineVariables2.
//
// Reads and writes go by name without creating items; Subscribe creates its
// items first and then advises them. The engine's items stay until the
// engine's session ends. A state is 0xC0 for good quality and 0xC004000B for
// any other; values arriving while Subscribe waits in the engine are
// delivered at once.
//
// Life as CServer: Create() gives the creator's reference, Detach gives it
// up, the engine's hold on the callback object keeps the link until it lets go.
class CServVar2 final : public LinkBase<IEngineVariables2> {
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
    class DataSink2 final : public Callback<IEngineDataSink2> {
    public:
        using Callback::Callback;
        HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& reserved1,
                             const platform::com::Variant& clientHandles,
                             const platform::com::Variant& qualities, const platform::com::Variant& reserved2,
                             const platform::com::Variant& errors) override;
    };

    CServVar2() = default;
    ~CServVar2() override = default;

    void* queryExtra(const platform::com::Guid& iid) override;

    // Step one of Subscribe: the items, one server handle per binding.
    void CreateBindingItems(const binding::CConnectionTable& bindings,
                            const std::vector<std::int32_t>& clientHandles,
                            std::vector<std::int32_t>& serverHandles);
    // Step two: the advise of the created items.
    HRESULT AdviseBindings(IDispatch* boundControl, const binding::CConnectionTable& bindings,
                           const std::vector<std::int32_t>& clientHandles,
                           std::vector<std::int32_t>& serverHandles);
    HRESULT WriteOne(const platform::com::Variant& names, const platform::com::Variant& handles,
                     const platform::com::Variant& value);
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant& clientHandles,
                         const platform::com::Variant& qualities);

    DataSink2 m_sink{*this};
};

} // namespace varctl::link
