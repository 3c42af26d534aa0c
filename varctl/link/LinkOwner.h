#pragma once

#include "varctl/link/BoundItem.h"

#include "platform/com/Dispatch.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varctl::link {

// Messages a link reports through its owner.
enum LinkMessage : std::int32_t {
    MsgBoundWriteFailed = 811, // "Unable to write the value of the property ..."
    MsgItemRefused = 821,      // "Unable to connect property ... to variable ..."
    MsgConnectionError = 825,  // "Connection Error:"
};

// The state reported with MsgConnectionError when the engine lost its controller.
constexpr HRESULT ConnectionLostState = 1201;

// What the links and the auto-connect timer call on the data control that
// owns them. All calls come on the owner's thread; the owner outlives every
// call (a link forgets its owner in Detach, the timer in its destructor).
class ILinkOwner {
public:
    // A value of a subscribed item; `state` is the item's quality or state.
    virtual void OnBoundValue(std::int32_t clientHandle, const platform::com::Variant& value,
                              std::int32_t state) = 0;
    // The records of one Subscribe, one per binding (none when it failed).
    virtual void MergeNames(const std::vector<CBoundItem>& items) = 0;
    // Fires ConnectionError and may show the error window; returns whether
    // error boxes are shown (callers ignore it).
    virtual bool ReportError(std::int32_t messageId, HRESULT state, IDispatch* object,
                             const std::string& property, const std::string& variable) = 0;
    // Shows the error window with the line that `state` selects; no event.
    virtual void ReportStateError(std::int32_t messageId, HRESULT state, const std::string& controlName,
                                  const std::string& property, const std::string& variable) = 0;
    // The first record of the names table whose ServerHandle is `serverHandle`.
    virtual std::optional<CBoundItem> FindBoundItem(std::int32_t serverHandle) const = 0;
    // The timer's start of the automatic connection.
    virtual void AutoConnectNow() = 0;

protected:
    ~ILinkOwner() = default;
};

} // namespace varctl::link
