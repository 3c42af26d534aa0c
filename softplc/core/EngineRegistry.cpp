/*
 * Keeps one process-wide map from case-folded engine names to shared engine pointers, guarded by a
 * single mutex, so add, find, remove and names may be called from any thread. Each entry also
 * stores the name as first spelled, and names() returns those spellings in the map's folded-key
 * order.
 */
#include "softplc/core/EngineRegistry.h"

#include "softplc/core/Engine.h"

namespace softplc::core {

namespace {

// Only ASCII A to Z are lowered and every other byte passes unchanged, so "Orvik" and "ORVIK"
// share the key "orvik".
std::string foldCase(std::string_view name)
{
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

} // namespace

EngineRegistry& EngineRegistry::instance()
{
    static EngineRegistry registry;
    return registry;
}

bool EngineRegistry::add(std::string_view name, std::shared_ptr<Engine> engine)
{
    if (name.empty() || !engine)
        return false;
    std::lock_guard lock(m_mutex);
    // try_emplace leaves an existing entry untouched and reports false through .second, so adding
    // any casing of a taken name fails and never replaces the first engine.
    return m_engines.try_emplace(foldCase(name), Entry{std::string(name), std::move(engine)}).second;
}

std::shared_ptr<Engine> EngineRegistry::find(std::string_view name) const
{
    const std::string key = foldCase(name);
    std::lock_guard lock(m_mutex);
    const auto it = m_engines.find(key);
    return it == m_engines.end() ? nullptr : it->second.engine;
}

bool EngineRegistry::remove(std::string_view name)
{
    const std::string key = foldCase(name);
    std::shared_ptr<Engine> last; // released after the lock, it may stop a cycle
    std::lock_guard lock(m_mutex);
    const auto it = m_engines.find(key);
    if (it == m_engines.end())
        return false;
    // The engine is moved out before erase and `last` was declared before `lock`, so the final
    // reference is dropped only after the mutex is released.
    last = std::move(it->second.engine);
    m_engines.erase(it);
    return true;
}

std::vector<std::string> EngineRegistry::names() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    result.reserve(m_engines.size());
    for (const auto& [key, entry] : m_engines)
        result.push_back(entry.name);
    return result;
}

} // namespace softplc::core
