#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <exception>

namespace varctl::link {

// Turns an exception caught in an engine callback into the status the
// callback returns, and installs a description of it as this thread's error
// information:
// - AutomationException: 0x80040200 + its code (FACILITY_ITF), with `iid`
//   and its description, help context, help file and source; a help context
//   without a help file takes the application's help file, a missing source
//   the application's name;
// - std::bad_alloc: E_OUTOFMEMORY;
// - anything else: E_UNEXPECTED.
// When the description cannot be made, the status of that failure.
HRESULT TranslateException(const platform::com::Guid& iid, std::exception_ptr error) noexcept;

} // namespace varctl::link
