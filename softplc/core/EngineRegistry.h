#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace softplc::core {

class Engine;

inline constexpr std::string_view kDefaultEngineName = "Orvik";

// The engines of this process by name; names match case-insensitively (ASCII).
class EngineRegistry {
public:
    static EngineRegistry& instance();

    // False when the name is empty, the engine null or the name taken.
    [[nodiscard]] bool add(std::string_view name, std::shared_ptr<Engine> engine);
    [[nodiscard]] std::shared_ptr<Engine> find(std::string_view name) const;
    // False when no engine had that name.
    bool remove(std::string_view name);
    // Names as they were added, in case-insensitive order.
    [[nodiscard]] std::vector<std::string> names() const;

private:
    EngineRegistry() = default;

    struct Entry {
        std::string name;
        std::shared_ptr<Engine> engine;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_engines; // keyed by the lower-case name
};

} // namespace softplc::core
