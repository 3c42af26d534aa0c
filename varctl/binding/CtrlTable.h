#pragma once

#include "varctl/binding/ConnectionTable.h"

#include "platform/com/HResult.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform::hosting {
class PropExchange;
}

namespace varctl::binding {

// The control table: each bound control's name (compared exactly, case
// included) with its own connection table. The table owns the lists;
// RemoveKey and RemoveAll (the clear operation) delete them. Names are
// visited in one stable order (byte order, the empty name last), the same
// for saving and ForEach.
//
// Persisted as "CtrlTable" (every name followed by a comma), then each
// control's list under the prefix "CtrlTable.<name>".
class CCtrlTable {
public:
    CCtrlTable() = default;
    CCtrlTable(const CCtrlTable&) = delete;
    CCtrlTable& operator=(const CCtrlTable&) = delete;
    CCtrlTable(CCtrlTable&&) noexcept = default;
    CCtrlTable& operator=(CCtrlTable&&) noexcept = default;
    virtual ~CCtrlTable() = default;

    static constexpr std::string_view DefaultPrefix = "CtrlTable";

    int GetCount() const noexcept { return static_cast<int>(m_lists.size()); }
    bool IsEmpty() const noexcept { return m_lists.empty(); }

    // The list of a control, or null; the table keeps owning it.
    CConnectionTable* Lookup(std::string_view name) const noexcept;
    // Inserts or replaces (deleting the list it replaces). A null list is
    // refused with E_INVALIDARG; E_OUTOFMEMORY leaves the table unchanged.
    [[nodiscard]] HRESULT SetAt(const std::string& name, std::unique_ptr<CConnectionTable> list) noexcept;
    // Deletes the control's list; false when the name is not there.
    bool RemoveKey(std::string_view name) noexcept;
    // Deletes every list and forgets every name.
    void RemoveAll() noexcept { m_lists.clear(); }

    // Calls fn(const std::string& name, CConnectionTable& list) for every
    // control. `fn` must not add or remove names.
    template <typename Fn>
    void ForEach(Fn&& fn) const
    {
        for (const auto& [name, list] : m_lists)
            fn(name, *list);
    }

    // Saves, loads or resets the table (a reset empties it). Loading
    // replaces the whole content; a name listed twice keeps the list loaded
    // last. Never fails on its own.
    void Exchange(platform::hosting::PropExchange& px, std::string_view prefix = DefaultPrefix) noexcept;

private:
    void Save(platform::hosting::PropExchange& px, std::string_view prefix);
    void Load(platform::hosting::PropExchange& px, std::string_view prefix);

    // Byte order, with the empty name last: loading stops at the first empty
    // name, so there it costs only its own list.
    struct NameOrder {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept
        {
            if (a.empty() != b.empty())
                return b.empty();
            return a < b;
        }
    };

    std::map<std::string, std::unique_ptr<CConnectionTable>, NameOrder> m_lists;
};

} // namespace varctl::binding
