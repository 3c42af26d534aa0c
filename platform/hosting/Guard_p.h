#pragma once

#include "platform/com/Guard.h"

#include <utility>

namespace platform::hosting {

// The hosting interfaces answer E_FAIL for any failure other than memory
// exhaustion.
inline constexpr platform::com::GuardCodes kGuardCodes{E_OUTOFMEMORY, E_FAIL};

template <typename Body>
HRESULT guarded(Body&& body) noexcept
{
    return platform::com::guarded(std::forward<Body>(body), kGuardCodes);
}

} // namespace platform::hosting
