#pragma once

#include "platform/com/ComPtr.h"

#include <string>

// The description of the last failure on this thread, set by the failing
// object and taken by the caller that wants the details.
struct IErrorInfo : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    using Base = IUnknown;

    virtual HRESULT GetGUID(platform::com::Guid* guid) = 0;
    virtual HRESULT GetSource(std::string* source) = 0;
    virtual HRESULT GetDescription(std::string* description) = 0;
    virtual HRESULT GetHelpFile(std::string* helpFile) = 0;
    virtual HRESULT GetHelpContext(std::uint32_t* helpContext) = 0;
};

namespace platform::com {

struct ErrorDescription {
    Guid guid;
    std::string source;
    std::string description;
    std::string helpFile;
    std::uint32_t helpContext = 0;
};

[[nodiscard]] HRESULT createErrorInfo(ErrorDescription description, ComPtr<IErrorInfo>& out);
// Installs `info` as this thread's error information (null clears it).
void setErrorInfo(ComPtr<IErrorInfo> info);
// Takes this thread's error information, leaving none: S_FALSE when there is none.
HRESULT getErrorInfo(ComPtr<IErrorInfo>& out);

} // namespace platform::com
