#pragma once

#include "platform/com/ComPtr.h"

#include <atomic>
#include <memory>
#include <utility>

namespace platform::com {

namespace detail {

template <typename I>
constexpr bool inChain(const Guid& iid)
{
    if (iid == I::iid)
        return true;
    if constexpr (std::is_void_v<typename I::Base>)
        return false;
    else
        return inChain<typename I::Base>(iid);
}

} // namespace detail

// The one reference-count implementation. A class lists the interfaces it
// implements; QueryInterface answers each of them and their parents. Objects
// are created with make() and start with one reference owned by the returned
// ComPtr. Extra interfaces (nested implementations, aggregated parts) are
// answered by overriding queryExtra().
template <typename... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0);
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IUnknown::iid) {
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (void)((detail::inChain<Interfaces>(iid) ? (*object = static_cast<Interfaces*>(this), true)
                                                     : false) ||
                   ...);
        }
        if (!*object)
            *object = queryExtra(iid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    std::uint32_t AddRef() override { return ++m_refs; }

    std::uint32_t Release() override
    {
        const std::uint32_t left = --m_refs;
        if (left == 0) {
            // References taken and dropped while finalRelease runs (a
            // keep-alive, a callback) must not free the object a second time.
            m_refs = 1;
            finalRelease();
            delete this;
        }
        return left;
    }

    std::uint32_t refCount() const { return m_refs.load(); }

    IUnknown* unknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Interfaces outside the list; the returned pointer is AddRef'ed by the caller.
    virtual void* queryExtra(const Guid&) { return nullptr; }
    // Runs once when the last reference goes, before the destructor.
    virtual void finalRelease() {}

private:
    std::atomic<std::uint32_t> m_refs{1};
};

// Creates a counted object; the returned ComPtr owns its first reference.
template <typename T, typename... Args>
ComPtr<T> makeObject(Args&&... args)
{
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace platform::com
