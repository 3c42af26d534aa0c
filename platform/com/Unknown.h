#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <cstdint>

// The root of every counted interface. An interface declares its identifier as
// `static constexpr platform::com::Guid iid` and its parent interface as `using Base`, so
// that ComObject can answer QueryInterface for the whole chain.
struct IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{00000000-0000-0000-C000-000000000046}");
    using Base = void;

    virtual HRESULT QueryInterface(const platform::com::Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

namespace platform::com {

template <typename T>
concept ComInterface = requires
{
    {
        T::iid
        } -> std::convertible_to<const Guid&>;
};

template <ComInterface T>
constexpr const Guid& iidOf()
{
    return T::iid;
}

} // namespace platform::com
