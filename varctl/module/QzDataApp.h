#pragma once

#include <atomic>

namespace varctl::module {

// The module object of libvarctl.so: it knows whether anything of the
// library is still in use, so that a host may unload it. Live objects and
// server locks are counted apart, so that a host's surplus unlock cannot
// hide a live object.
class CQzDataApp {
public:
    static CQzDataApp& Instance();

    void ObjectCreated() { ++m_objects; }
    void ObjectDestroyed() { --m_objects; }
    void LockServer(bool lock);
    // For an object whose end the module cannot see: the library stays.
    void PinLibrary() { m_pinned = true; }
    // No object and no lock outstanding.
    bool CanUnloadNow() const { return !m_pinned.load() && m_objects.load() == 0 && m_locks.load() == 0; }

private:
    CQzDataApp() = default;

    std::atomic<long> m_objects{0};
    std::atomic<long> m_locks{0};
    std::atomic<bool> m_pinned{false};
};

} // namespace varctl::module
