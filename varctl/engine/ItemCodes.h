#pragma once

#include "platform/com/HResult.h"

// Per-item qualities and item errors of the engine's variable service (OPC
// Data Access values): what a read or write reports for each variable.
constexpr HRESULT QUALITY_GOOD = 0xC0;
constexpr HRESULT QUALITY_NOT_CONNECTED = 8;

constexpr HRESULT OPC_E_INVALIDHANDLE = hr(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE = hr(0xC0040004);
constexpr HRESULT OPC_E_BADRIGHTS = hr(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = hr(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = hr(0xC0040008);
constexpr HRESULT OPC_E_RANGE = hr(0xC004000B);
