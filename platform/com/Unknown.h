#pragma once

#include "Guid.h"
#include "HResult.h"

#include <cstdint>

// The root of every counted interface. An interface declares its identifier as
// `static constexpr com::Guid iid` and its parent interface as `using Base`, so
// that ComObject can answer QueryInterface for the whole chain.
struct IUnknown {
    static constexpr com::Guid iid = com::makeGuid("{00000000-0000-0000-C000-000000000046}");
    using Base = void;

    virtual HRESULT QueryInterface(const com::Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

namespace com {

template <typename T>
concept ComInterface = requires {
    { T::iid } -> std::convertible_to<const Guid&>;
};

template <ComInterface T>
constexpr const Guid& iidOf()
{
    return T::iid;
}

} // namespace com
