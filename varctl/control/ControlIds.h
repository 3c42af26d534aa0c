#pragma once

#include "platform/com/Guid.h"

namespace varctl::control {

// The identifiers of the data control and of what it is described by. Forms
// store the class identifier: none of these ever changes.
inline constexpr platform::com::Guid kClsidQzData =
    platform::com::makeGuid("{5B394BA2-D269-407C-9743-FCD6AF0ACBE5}");
// _DQzData, _DQzDataEvents and the private ICtrlTableAccess.
inline constexpr platform::com::Guid kIidDQzData =
    platform::com::makeGuid("{9CDFD489-B244-4EEF-A769-7C0F70D6728F}");
inline constexpr platform::com::Guid kIidDQzDataEvents =
    platform::com::makeGuid("{E71F70A5-B4F5-49D3-8C89-33D35132F41B}");
inline constexpr platform::com::Guid kIidCtrlTableAccess =
    platform::com::makeGuid("{4F607333-D48B-4417-88B1-237683974E94}");
// The type library QZDATALib, version 2.0.
inline constexpr platform::com::Guid kLibidQzData =
    platform::com::makeGuid("{715AB8BE-FD9D-41BD-8120-D8F553263C8D}");
inline constexpr unsigned short kTypeLibMajor = 2;
inline constexpr unsigned short kTypeLibMinor = 0;

// The four property pages, in the order the control lists them.
inline constexpr platform::com::Guid kClsidPpgGen =
    platform::com::makeGuid("{4230350E-22BF-4BDF-8A8D-D66E6A2DC453}");
inline constexpr platform::com::Guid kClsidPpgEng =
    platform::com::makeGuid("{17FBA159-4FAF-49ED-8A85-3667D35BE809}");
inline constexpr platform::com::Guid kClsidPpgCtrl =
    platform::com::makeGuid("{3A6EE2BC-13EC-4112-8564-BB672A68B141}");
inline constexpr platform::com::Guid kClsidPpgEvnt =
    platform::com::makeGuid("{A9BB9B73-1711-4A03-BBD3-7B9742407124}");

} // namespace varctl::control
