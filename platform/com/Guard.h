#pragma once

#include "platform/com/HResult.h"

#include <new>
#include <type_traits>

namespace platform::com {

// The statuses an interface entry answers when its body throws; each caller
// names the ones its contract promises.
struct GuardCodes {
    HRESULT outOfMemory = E_OUTOFMEMORY;
    HRESULT otherFailure = E_UNEXPECTED;
};

// Runs `body` at an interface entry so that no exception leaves it: the
// body's status, S_OK for a body that returns nothing, or the matching code
// of `codes` for a body that throws.
template <typename Body>
HRESULT guarded(Body&& body, GuardCodes codes = {}) noexcept
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const std::bad_alloc&) {
        return codes.outOfMemory;
    } catch (...) {
        return codes.otherFailure;
    }
}

} // namespace platform::com
