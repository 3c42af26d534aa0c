#pragma once

#include "platform/com/Unknown.h"

#include <utility>

namespace platform::com {

// Owning pointer to a counted interface: one reference per ComPtr.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on `p`.
    explicit ComPtr(T* p)
        : m_ptr(p)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ComPtr(const ComPtr& other)
        : ComPtr(other.m_ptr)
    {}
    ComPtr(ComPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {}
    template <typename U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
        : ComPtr(static_cast<T*>(other.get()))
    {}
    template <typename U>
    requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
    noexcept
        : m_ptr(other.detach())
    {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // Takes over a reference the caller already owns (a fresh object, an out
    // parameter).
    static ComPtr adopt(T* p)
    {
        ComPtr r;
        r.m_ptr = p;
        return r;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // Gives up the reference without releasing it.
    [[nodiscard]] T* detach() { return std::exchange(m_ptr, nullptr); }

    void reset()
    {
        if (auto* p = std::exchange(m_ptr, nullptr))
            p->Release();
    }

    // Receives an out parameter: releases the current reference first.
    T** put()
    {
        reset();
        return &m_ptr;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    void swap(ComPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    template <ComInterface U>
    ComPtr<U> queryInterface() const
    {
        ComPtr<U> r;
        if (m_ptr)
            m_ptr->QueryInterface(U::iid, r.putVoid());
        return r;
    }

    template <ComInterface U>
    HRESULT queryInterface(ComPtr<U>& out) const
    {
        if (!m_ptr)
            return E_POINTER;
        return m_ptr->QueryInterface(U::iid, out.putVoid());
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_ptr == b.m_ptr; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_ptr == nullptr; }

private:
    T* m_ptr = nullptr;
};

// Typed query on a raw interface pointer.
template <ComInterface U, typename T>
ComPtr<U> queryInterface(T* p)
{
    ComPtr<U> r;
    if (p)
        p->QueryInterface(U::iid, r.putVoid());
    return r;
}

// Same object identity: both answer the same IUnknown.
template <typename A, typename B>
bool sameObject(A* a, B* b)
{
    if (!a || !b)
        return a == nullptr && b == nullptr;
    return queryInterface<IUnknown>(a).get() == queryInterface<IUnknown>(b).get();
}

} // namespace platform::com
