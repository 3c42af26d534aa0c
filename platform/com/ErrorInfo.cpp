/*
 * Keeps one pending error description per thread. createErrorInfo wraps an ErrorDescription in an
 * IErrorInfo object, setErrorInfo stores it in a thread-local slot, and getErrorInfo hands it to
 * one caller and empties the slot.
 */
#include "platform/com/ErrorInfo.h"

#include "platform/com/ComObject.h"

namespace platform::com {

namespace {

class ErrorInfoObject final : public ComObject<IErrorInfo> {
public:
    explicit ErrorInfoObject(ErrorDescription d)
        : m_d(std::move(d))
    {}

    HRESULT GetGUID(Guid* guid) override { return fill(guid, m_d.guid); }
    HRESULT GetSource(std::string* s) override { return fill(s, m_d.source); }
    HRESULT GetDescription(std::string* s) override { return fill(s, m_d.description); }
    HRESULT GetHelpFile(std::string* s) override { return fill(s, m_d.helpFile); }
    HRESULT GetHelpContext(std::uint32_t* c) override { return fill(c, m_d.helpContext); }

private:
    template <typename T>
    static HRESULT fill(T* out, const T& value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    ErrorDescription m_d;
};

// Thread-local, so a failure on one thread never overwrites the details another thread is about to
// read.
thread_local ComPtr<IErrorInfo> threadErrorInfo;

} // namespace

HRESULT createErrorInfo(ErrorDescription description, ComPtr<IErrorInfo>& out)
{
    try {
        out = makeObject<ErrorInfoObject>(std::move(description));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void setErrorInfo(ComPtr<IErrorInfo> info) { threadErrorInfo = std::move(info); }

HRESULT getErrorInfo(ComPtr<IErrorInfo>& out)
{
    out = std::move(threadErrorInfo);
    // Cleared explicitly after the move, so a second getErrorInfo returns S_FALSE until something
    // is set again.
    threadErrorInfo = nullptr;
    return out ? S_OK : S_FALSE;
}

} // namespace platform::com
