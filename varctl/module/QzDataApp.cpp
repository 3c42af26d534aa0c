/*
 * Keeps the single module object and a server-lock count that an unlock never takes below zero.
 */
#include "varctl/module/QzDataApp.h"

namespace varctl::module {

CQzDataApp& CQzDataApp::Instance()
{
    static CQzDataApp app;
    return app;
}

void CQzDataApp::LockServer(bool lock)
{
    if (lock) {
        ++m_locks;
        return;
    }
    long locks = m_locks.load();
    while (locks > 0 && !m_locks.compare_exchange_weak(locks, locks - 1)) {
    }
}

} // namespace varctl::module
