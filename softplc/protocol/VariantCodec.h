#pragma once

#include "softplc/protocol/Limits.h"
#include "softplc/protocol/WireError.h"
#include "softplc/protocol/WireReader.h"
#include "softplc/protocol/WireWriter.h"

#include "platform/com/Variant.h"

namespace softplc::protocol {

// Variants on the wire: u16 type code, then the payload of that type.
// A reference travels as the value it points at. Interfaces never travel as
// values (a callback argument is a separate field of a call).
class VariantCodec {
public:
    // How many array elements one frame may still carry.
    struct Budget {
        std::uint32_t elementsLeft = kMaxElementsPerFrame;
    };

    [[nodiscard]] static WireError encode(WireWriter& w, const platform::com::Variant& v, Budget& budget);
    // `out` is only assigned on success.
    [[nodiscard]] static WireError decode(WireReader& r, platform::com::Variant& out, Budget& budget);

    // Element types an array may have on the wire.
    [[nodiscard]] static bool isArrayElementType(VARTYPE vt);
    [[nodiscard]] static bool isScalarType(VARTYPE vt);
};

} // namespace softplc::protocol
