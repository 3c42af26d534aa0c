#pragma once

#include "platform/com/HResult.h"

#include <cstdint>

// The data control's own statuses, returned by its automation methods and
// by every internal operation behind them.
constexpr HRESULT QZ_E_NOTCONNECTED = hr(0x800A08CA); // no engine link, control not bound, empty reference
constexpr HRESULT QZ_E_OUTOFMEMORY = hr(0x800A0008);  // exhausted memory
constexpr HRESULT QZ_E_FAILURE = hr(0x800A4005);      // any other caught failure
constexpr HRESULT QZ_E_NOCLIENTSITE = hr(0x80040190); // the control has no client site
// The state of the second connection report when an on-demand opening failed.
constexpr HRESULT QZ_E_OPENLINKFAILED = hr(0x8000401B);
constexpr std::uint32_t QZ_OLE_EXCEPTION_BITS = 0x800A0000u; // or-ed into an automation exception's code
