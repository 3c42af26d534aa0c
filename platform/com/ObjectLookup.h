#pragma once

#include "platform/com/ComPtr.h"

#include <string>
#include <string_view>

// Object lookup by display name. "@ProgID..." and "ProgID:..." select the
// class registered under ProgID; the whole display name then goes to that
// class's parser, which binds it to an object. Anything else is MK_E_SYNTAX.

constexpr std::uint32_t STGM_READ = 0x0;
constexpr std::uint32_t STGM_WRITE = 0x1;
constexpr std::uint32_t STGM_READWRITE = 0x2;

struct BindOptions {
    std::uint32_t size = 16;
    std::uint32_t flags = 0;
    std::uint32_t mode = STGM_READWRITE;
    std::uint32_t deadline = 0; // milliseconds since boot by which to give up; 0 = none
};

// Implemented by a class's object (or its class factory) to bind display
// names that name it.
struct IDisplayNameParser : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{9A3D7F51-6C2B-4E8A-B1D4-2F0C6E5A7B31}");
    using Base = IUnknown;

    virtual HRESULT BindDisplayName(const std::string& displayName, const BindOptions& options,
                                    const platform::com::Guid& iid, void** object) = 0;
};

namespace platform::com {

// The ProgID a display name selects, or empty when it has neither form.
std::string progIdOfDisplayName(std::string_view displayName);

[[nodiscard]] HRESULT getObject(std::string_view displayName, const BindOptions& options, const Guid& iid,
                                void** object);

template <ComInterface T>
[[nodiscard]] HRESULT getObject(std::string_view displayName, const BindOptions& options, ComPtr<T>& out)
{
    return getObject(displayName, options, T::iid, out.putVoid());
}

} // namespace platform::com
