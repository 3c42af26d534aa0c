#pragma once

#include "varctl/binding/Connection.h"

#include "platform/com/HResult.h"
#include "varctl/control/Status.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::com {
class Variant;
}
namespace platform::hosting {
class PropExchange;
}

namespace varctl::binding {

// An ordered list of binding entries, indexed from 0, in the order the
// entries were given. It travels in two forms:
//
// - automation: a VARIANT array (Parse reads it, Build writes it). Parse
//   accepts VT_ARRAY of VT_BSTR or VT_VARIANT (not by reference) with one
//   dimension (one entry) or two (t(entry, field)), any lower bounds, at
//   least three fields (property, variable, update rate, dead band; the last
//   two optional). Build gives VT_ARRAY|VT_VARIANT, n x 4, lower bounds 0,
//   the fields as VT_BSTR, VT_BSTR, VT_I4, VT_R4.
// - persisted: named values under a prefix P (Exchange): P is the list of
//   properties, each followed by a comma; then per entry, in that order,
//   P.<Property>.Variable, P.<Property>.UpdateRate, P.<Property>.DeadBand.
//
// No operation throws: failures come back as statuses.
class CConnectionTable {
public:
    CConnectionTable() = default;
    CConnectionTable(const CConnectionTable&) = default;
    CConnectionTable(CConnectionTable&&) noexcept = default;
    CConnectionTable& operator=(const CConnectionTable&) = default;
    CConnectionTable& operator=(CConnectionTable&&) noexcept = default;
    virtual ~CConnectionTable() = default;

    int GetSize() const noexcept { return static_cast<int>(m_entries.size()); }
    bool IsEmpty() const noexcept { return m_entries.empty(); }

    // New entries are default entries; E_INVALIDARG for a negative size,
    // E_OUTOFMEMORY with the table unchanged.
    [[nodiscard]] HRESULT SetSize(int size) noexcept;
    // A copy of entry `index`; E_INVALIDARG outside the table (`entry` kept).
    [[nodiscard]] HRESULT GetAt(int index, CConnection& entry) const noexcept;
    // Replaces entry `index`; E_INVALIDARG outside the table.
    [[nodiscard]] HRESULT SetAt(int index, const CConnection& entry) noexcept;
    // Appends a copy; E_OUTOFMEMORY with the table unchanged.
    [[nodiscard]] HRESULT Add(const CConnection& entry) noexcept;
    void RemoveAll() noexcept { m_entries.clear(); }
    // The target takes the source's size and a copy of each entry; on
    // failure it keeps what it had.
    [[nodiscard]] HRESULT Copy(const CConnectionTable& source) noexcept;

    // Unchecked access for loops over 0 .. GetSize() - 1.
    const CConnection& operator[](int index) const { return m_entries[static_cast<std::size_t>(index)]; }
    CConnection& operator[](int index) { return m_entries[static_cast<std::size_t>(index)]; }
    auto begin() const noexcept { return m_entries.begin(); }
    auto end() const noexcept { return m_entries.end(); }
    auto begin() noexcept { return m_entries.begin(); }
    auto end() noexcept { return m_entries.end(); }

    // Replaces the whole content by the entries of a connection-table
    // VARIANT. Fields that are missing, empty (text arrays) or do not convert
    // take the defaults; rows without a property or a variable are skipped.
    // S_OK when at least one entry was read; otherwise E_INVALIDARG and the
    // table is empty.
    [[nodiscard]] HRESULT Parse(const platform::com::Variant& table, std::int32_t defaultUpdateRate,
                                float defaultDeadBand) noexcept;
    // Fills `table` with the automation form. On failure `table` is left as
    // it was and the status is the failure's with 0x800A0000 set,
    // QZ_E_OUTOFMEMORY or QZ_E_FAILURE.
    [[nodiscard]] HRESULT Build(platform::com::Variant& table) const noexcept;

    // Saves, loads or resets the table under `prefix`. Loading (and reset)
    // empties the table first, then reads the list text and stops at the
    // first empty name: text after the last comma is ignored. Values a named
    // store lacks keep the value of the entry loaded before. Never fails on
    // its own; a damaged stream fails the exchange `px` itself.
    void Exchange(platform::hosting::PropExchange& px, std::string_view prefix) noexcept;

    friend bool operator==(const CConnectionTable& a, const CConnectionTable& b)
    {
        return a.m_entries == b.m_entries;
    }

private:
    void Save(platform::hosting::PropExchange& px, std::string_view prefix);
    void Load(platform::hosting::PropExchange& px, std::string_view prefix);

    std::vector<CConnection> m_entries;
};

} // namespace varctl::binding
