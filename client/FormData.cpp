/*
 * Builds a form file with one record for the QzData1 control and loads it into a hosting form,
 * then hands out the control's automation interface. load turns ProgId into a class id, sets up
 * the host and calls bytes with that id. bytes writes a record holding the control's name, the
 * class id, a pixel size taken from the persisted extent, and the persisted state bytes.
 */
#include "client/FormData.h"

#include "platform/com/Activation.h"
#include "platform/hosting/Control.h"
#include "platform/hosting/Form.h"
#include "platform/hosting/FormFile.h"

#include <QSize>

#include <span>

namespace client {

namespace {

// Reads a little-endian signed 32-bit value from QzData1State: bytes offset to offset+3, with the
// first byte lowest. Being constexpr, it gives the extent at compile time.
constexpr std::int32_t int32At(std::size_t offset)
{
    const auto& b = FormData::QzData1State;
    return static_cast<std::int32_t>(std::uint32_t(b[offset]) | std::uint32_t(b[offset + 1]) << 8 |
                                     std::uint32_t(b[offset + 2]) << 16 | std::uint32_t(b[offset + 3]) << 24);
}

// The extent the stream holds after its version; the form file keeps the
// control's place in pixels.
constexpr platform::hosting::Extent QzData1Extent{int32At(4), int32At(8)};
// Pins the extent read from the stream to 635 x 688, so an edit to those state bytes fails to
// compile instead of silently resizing the control.
static_assert(QzData1Extent == platform::hosting::Extent{635, 688});

// Object factory for the host: every object the loaded form asks for is made through the class
// registry and returned as IUnknown.
HRESULT createByClass(const platform::com::Guid& clsid, IUnknown** object)
{
    return platform::com::createInstance(clsid, IUnknown::iid, reinterpret_cast<void**>(object));
}

} // namespace

std::vector<std::uint8_t> FormData::bytes(const platform::com::Guid& clsid)
{
    platform::hosting::FormRecord record;
    record.kind = platform::hosting::FormRecord::Kind::Control;
    record.name = ControlName;
    record.clsid = clsid;
    // The extent is converted to pixels because the form file keeps the control's place in pixels.
    const QSize size = platform::hosting::pixelsFromExtent(QzData1Extent);
    record.width = size.width();
    record.height = size.height();
    record.data.assign(QzData1State.begin(), QzData1State.end());
    // A span of exactly one record, so the form file holds QzData1 alone.
    return platform::hosting::FormFile::write(std::span<const platform::hosting::FormRecord>(&record, 1));
}

HRESULT FormData::load(platform::hosting::Form& host, platform::com::ComPtr<IDispatch>& qzData1)
{
    // Cleared first, so that every failure path leaves the caller with a null interface.
    qzData1 = nullptr;
    platform::com::Guid clsid;
    if (HRESULT h = platform::com::clsidFromProgId(ProgId, clsid); FAILED(h))
        return h;
    // Factory and run mode must be in place before host.load, which is what creates the control.
    host.setObjectFactory(createByClass);
    host.setUserMode(platform::hosting::UserMode::Run);
    if (HRESULT h = host.load(bytes(clsid)); FAILED(h))
        return h;
    qzData1 = host.dispatch(ControlName);
    // E_NOINTERFACE when the form loaded but gives no dispatch interface under ControlName.
    return qzData1 ? S_OK : E_NOINTERFACE;
}

} // namespace client
