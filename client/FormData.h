#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::hosting {
class Form;
}

namespace client {

// What the main window stores of itself: its one control QzData1, the data
// control, made by class from whatever library the class registry names
// for it, with the persisted state below.
class FormData {
public:
    static constexpr std::string_view ProgId = "Vexmor.QzJvData.1";
    static inline const QString ControlName = QStringLiteral("QzData1");

    // QzData1's persisted stream: version 2.0, extent 635 x 688 HIMETRIC,
    // AutoConnect on, timeout 100, update rate 100, dead band 0.0, one
    // engine, no tag source, no computer name (this one), engine "Orvik",
    // error boxes shown, no connection table, no control table.
    static constexpr std::array<std::uint8_t, 41> QzData1State{
        0x00, 0x00, 0x02, 0x00, 0x7B, 0x02, 0x00, 0x00, 0xB0, 0x02, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x05, 0x4F, 0x72, 0x76, 0x69, 0x6B, 0x01, 0x00, 0x00};

    // The form file of the window, with QzData1 of the given class.
    static std::vector<std::uint8_t> bytes(const platform::com::Guid& clsid);

    // Loads the window's form into `host` (at run time, objects made through
    // the class registry) and hands out QzData1's automation interface.
    // CO_E_CLASSSTRING or REGDB_E_CLASSNOTREG when the class is not
    // registered, CO_E_DLLNOTFOUND or CO_E_ERRORINDLL when its library
    // cannot be loaded; the host stays empty then.
    [[nodiscard]] static HRESULT load(platform::hosting::Form& host,
                                      platform::com::ComPtr<IDispatch>& qzData1);
};

} // namespace client
