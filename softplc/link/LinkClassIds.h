#pragma once

#include "platform/com/Guid.h"

namespace softplc::link {

// The display-name classes of the engine link; the identifiers never change.
inline constexpr platform::com::Guid kClsidRunning =
    platform::com::makeGuid("{77994429-F0D0-4E04-B6A1-3AE1CA514868}");
inline constexpr platform::com::Guid kClsidHost =
    platform::com::makeGuid("{5520E985-2BD6-4AE8-9253-B9E711AF5F07}");
// One class for every engine name: each name is a ProgID pointing at it.
inline constexpr platform::com::Guid kClsidEngineName =
    platform::com::makeGuid("{E4E45F7F-93B7-48BC-818F-7EF0B7089729}");

} // namespace softplc::link
