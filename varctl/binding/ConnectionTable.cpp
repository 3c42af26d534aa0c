/*
 * Keeps an ordered list of CConnection entries and converts it to and from three forms. Parse
 * reads a host's array of text or VARIANT cells, Build produces a rows-by-four VARIANT array, and
 * Exchange, Save and Load use a property store reached through PropExchange. Parse and Build share
 * one field order along the array's last dimension: property, variable, update rate, dead band.
 * The store holds a comma-terminated list of property names under the prefix, and each entry's
 * three values under prefix.property. The editing methods, Parse and Build turn allocation failure
 * into an HRESULT instead of letting it escape.
 */
#include "varctl/binding/ConnectionTable.h"

#include "varctl/binding/ConnectionTable_p.h"

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/hosting/PropExchange.h"

#include <array>
#include <new>
#include <span>
#include <type_traits>

namespace varctl::binding {

using platform::com::SafeArray;
using platform::com::Variant;

namespace detail {

// Every name must end with a comma. Text after the last comma is dropped and an empty name stops
// the split: "A,B," gives A and B, "A,,B," gives only A, and "A,B" gives only A.
std::vector<std::string> splitNameList(std::string_view list)
{
    std::vector<std::string> names;
    for (auto comma = list.find(','); comma != std::string_view::npos && comma > 0; comma = list.find(',')) {
        names.emplace_back(list.substr(0, comma));
        list.remove_prefix(comma + 1);
    }
    return names;
}

// Puts a comma after every name, so {A, B} becomes "A,B," and splitNameList reads it back; an
// empty list gives an empty string.
std::string joinNameList(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += ',';
    }
    return list;
}

} // namespace detail

namespace {

// Offsets of a row's fields from the lower bound of the walked dimension.
constexpr int FieldProperty = 0;
constexpr int FieldVariable = 1;
constexpr int FieldUpdateRate = 2;
constexpr int FieldDeadBand = 3;
constexpr int FieldCount = 4;

// The fields of one row: consecutive positions of the walked index, starting
// at its lower bound. A position past the upper bound cannot be read.
class RowFields {
public:
    // indices is the caller's index array. field writes only into its walked slot and leaves the
    // others alone, so in a two-dimensional array the row stays fixed. upper is 64-bit so that
    // first plus k cannot overflow.
    RowFields(const SafeArray& array, std::span<std::int32_t> indices, std::size_t walked, std::int64_t upper)
        : m_array(array)
        , m_indices(indices)
        , m_walked(walked)
        , m_first(indices[walked])
        , m_upper(upper)
    {}

    // With lower bound 0 and upper bound 2, field(3) returns nullptr and the dead band keeps its
    // default.
    const Variant* field(int k) const
    {
        const std::int64_t position = std::int64_t(m_first) + k;
        if (position > m_upper)
            return nullptr;
        m_indices[m_walked] = static_cast<std::int32_t>(position);
        return m_array.at(m_indices);
    }

private:
    const SafeArray& m_array;
    std::span<std::int32_t> m_indices;
    std::size_t m_walked;
    std::int32_t m_first;
    std::int64_t m_upper;
};

// On a failed conversion, out keeps its earlier value. A float target reads the converted value as
// single precision; any other target reads it as a 32-bit integer.
template <typename T>
bool convertField(const Variant& value, VARTYPE to, T& out)
{
    Variant converted;
    if (FAILED(Variant::changeType(converted, value, to)))
        return false;
    if constexpr (std::is_same_v<T, float>)
        out = converted.r4();
    else
        out = converted.i4();
    return true;
}

// Names must be text. A number that does not convert keeps the default: in
// a text array an empty cell does, in a VARIANT array an Empty cell converts
// to 0 and sets it.
bool readRow(const RowFields& row, CConnection& entry)
{
    auto text = [&](int k) -> const std::string* {
        const Variant* f = row.field(k);
        return f && f->vt() == VT_BSTR ? &f->bstr() : nullptr;
    };
    // A missing or non-text property cell leaves Property empty, which drops the row. The variable
    // cell is checked the same way.
    if (const std::string* property = text(FieldProperty))
        entry.Property = *property;
    if (entry.Property.empty())
        return false;
    if (const std::string* variable = text(FieldVariable))
        entry.Variable = *variable;
    if (entry.Variable.empty())
        return false;
    if (const Variant* f = row.field(FieldUpdateRate))
        convertField(*f, VT_I4, entry.UpdateRate);
    if (const Variant* f = row.field(FieldDeadBand))
        convertField(*f, VT_R4, entry.DeadBand);
    return true;
}

// Computed in 64 bits so that a high lower bound plus the count cannot overflow. A count of 0
// gives lower minus one, which the callers treat as too short or empty.
std::int64_t upperOf(const SafeArray& array, std::uint32_t dim)
{
    const SafeArray::Bound b = array.bound(dim);
    return std::int64_t(b.lower) + std::int64_t(b.count) - 1;
}

// Out of memory becomes QZ_E_OUTOFMEMORY; any other code has QZ_OLE_EXCEPTION_BITS ORed into it.
HRESULT oleFailure(HRESULT h)
{
    if (h == E_OUTOFMEMORY)
        return QZ_E_OUTOFMEMORY;
    return hr(static_cast<std::uint32_t>(h) | QZ_OLE_EXCEPTION_BITS);
}

} // namespace

HRESULT CConnectionTable::SetSize(int size) noexcept
{
    // Negative sizes are refused. Growing appends entries with empty names and zero rate and dead
    // band.
    if (size < 0)
        return E_INVALIDARG;
    try {
        m_entries.resize(static_cast<std::size_t>(size));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CConnectionTable::GetAt(int index, CConnection& entry) const noexcept
{
    if (index < 0 || index >= GetSize())
        return E_INVALIDARG;
    try {
        // Copying the entry allocates for its strings, hence the catch.
        entry = m_entries[static_cast<std::size_t>(index)];
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CConnectionTable::SetAt(int index, const CConnection& entry) noexcept
{
    if (index < 0 || index >= GetSize())
        return E_INVALIDARG;
    try {
        // The copy is made before the slot is touched, so a failed allocation leaves the stored
        // entry as it was.
        CConnection copy(entry);
        m_entries[static_cast<std::size_t>(index)] = std::move(copy);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CConnectionTable::Add(const CConnection& entry) noexcept
{
    try {
        m_entries.push_back(entry);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CConnectionTable::Copy(const CConnectionTable& source) noexcept
{
    // A self-copy returns at once. Otherwise the new vector is built first and only then moved in,
    // so a failure leaves the table unchanged.
    if (&source == this)
        return S_OK;
    try {
        std::vector<CConnection> copy(source.m_entries);
        m_entries = std::move(copy);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CConnectionTable::Parse(const Variant& table, std::int32_t defaultUpdateRate,
                                float defaultDeadBand) noexcept
{
    // Cleared first, so every failing return leaves the table empty.
    m_entries.clear();
    try {
        const VARTYPE vt = table.vt();
        // Only an array held by value qualifies; a scalar or a by-reference array is refused.
        if (!(vt & VT_ARRAY) || (vt & VT_BYREF))
            return E_INVALIDARG;
        const VARTYPE element = vt & VT_TYPEMASK;
        if (element != VT_BSTR && element != VT_VARIANT)
            return E_INVALIDARG;
        const SafeArray* array = table.array();
        if (!array)
            return E_INVALIDARG;
        // Each row starts from the caller's defaults, so a row without a usable rate or dead band
        // keeps them.
        auto freshEntry = [&] {
            CConnection entry;
            entry.UpdateRate = defaultUpdateRate;
            entry.DeadBand = defaultDeadBand;
            return entry;
        };

        switch (array->dimensions()) {
        case 1: {
            const std::int32_t lower = array->lower(1);
            const std::int64_t upper = upperOf(*array, 1);
            // A one-dimensional array is a single row and needs at least three cells: property,
            // variable and update rate. The dead band cell is optional.
            if (upper < std::int64_t(lower) + 2)
                return E_INVALIDARG;
            std::array<std::int32_t, 1> indices{lower};
            CConnection entry = freshEntry();
            if (readRow(RowFields(*array, indices, 0, upper), entry))
                m_entries.push_back(std::move(entry));
            break;
        }
        case 2: {
            const std::int32_t lower1 = array->lower(1);
            const std::int64_t upper1 = upperOf(*array, 1);
            const std::int32_t lower2 = array->lower(2);
            const std::int64_t upper2 = upperOf(*array, 2);
            // With two dimensions, rows run along the first and fields along the second. The
            // second needs at least three cells, and an array with no rows is refused.
            if (upper2 < std::int64_t(lower2) + 2 || upper1 < lower1)
                return E_INVALIDARG;
            // Example: bounds 0..1 by 0..3 holding {"Level","Tank1",500,0.5} and {"","Tank2",0,0}.
            // Only the first row is kept, because the second has no property.
            for (std::int64_t i = lower1; i <= upper1; ++i) {
                std::array<std::int32_t, 2> indices{static_cast<std::int32_t>(i), lower2};
                CConnection entry = freshEntry();
                if (readRow(RowFields(*array, indices, 1, upper2), entry))
                    m_entries.push_back(std::move(entry));
            }
            break;
        }
        default:
            return E_INVALIDARG;
        }
        // A table from which every row was dropped is refused.
        return m_entries.empty() ? E_INVALIDARG : S_OK;
    } catch (const std::bad_alloc&) {
        m_entries.clear();
        return E_OUTOFMEMORY;
    } catch (...) {
        m_entries.clear();
        return E_INVALIDARG;
    }
}

// Writes rows in Parse's field order with zero lower bounds, so Parse can read the result. An
// empty table gives a 0-by-4 array, whose row check Parse rejects.
HRESULT CConnectionTable::Build(Variant& table) const noexcept
{
    try {
        const std::array<SafeArray::Bound, 2> bounds{
            SafeArray::Bound{0, static_cast<std::uint32_t>(m_entries.size())},
            SafeArray::Bound{0, FieldCount},
        };
        SafeArray array;
        if (HRESULT h = SafeArray::create(VT_VARIANT, bounds, array); FAILED(h))
            return oleFailure(h);
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const CConnection& entry = m_entries[i];
            const auto row = static_cast<std::int32_t>(i);
            const Variant fields[FieldCount] = {
                Variant(entry.Property),
                Variant(entry.Variable),
                Variant(entry.UpdateRate),
                Variant(entry.DeadBand),
            };
            for (int k = 0; k < FieldCount; ++k) {
                if (HRESULT h = array.putElement({row, k}, fields[k]); FAILED(h))
                    return oleFailure(h);
            }
        }
        // table is replaced only after every element is in place, so any failure keeps the
        // caller's previous value.
        Variant built(std::move(array));
        table.clear();
        table = std::move(built);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return QZ_E_OUTOFMEMORY;
    } catch (...) {
        return QZ_E_FAILURE;
    }
}

void CConnectionTable::Exchange(platform::hosting::PropExchange& px, std::string_view prefix) noexcept
{
    // Hands Save and Load to detail::guardedExchange as the two directions of the exchange.
    detail::guardedExchange(
        px, [&] { Save(px, prefix); }, [&] { Load(px, prefix); });
}

void CConnectionTable::Save(platform::hosting::PropExchange& px, std::string_view prefix)
{
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const CConnection& entry : m_entries)
        names.push_back(entry.Property);
    std::string list = detail::joinNameList(names);
    // The name list is written first, because loading needs it to know which keys to read.
    px.exchange(prefix, list);
    for (const CConnection& entry : m_entries) {
        // With prefix "Bind" and property "Level", the values go under Bind.Level.Variable,
        // Bind.Level.UpdateRate and Bind.Level.DeadBand.
        const std::string base = std::string(prefix) + "." + entry.Property;
        std::string variable = entry.Variable;
        std::int32_t updateRate = entry.UpdateRate;
        float deadBand = entry.DeadBand;
        px.exchange(base + ".Variable", variable);
        px.exchange(base + ".UpdateRate", updateRate);
        px.exchange(base + ".DeadBand", deadBand);
    }
}

void CConnectionTable::Load(platform::hosting::PropExchange& px, std::string_view prefix)
{
    // Cleared first, so the loaded list replaces the table; an empty or absent list leaves it
    // empty.
    m_entries.clear();
    std::string list;
    px.exchange(prefix, list);
    // One working entry for the whole list: a value the store lacks keeps
    // the one loaded for the entry before.
    CConnection working;
    for (std::string& name : detail::splitNameList(list)) {
        const std::string base = std::string(prefix) + "." + name;
        working.Property = std::move(name);
        px.exchange(base + ".Variable", working.Variable);
        px.exchange(base + ".UpdateRate", working.UpdateRate);
        px.exchange(base + ".DeadBand", working.DeadBand);
        // A damaged stream fails the exchange: nothing after it is real.
        if (px.failed())
            break;
        // A copy is stored, and working carries its values on to the next name.
        m_entries.push_back(working);
    }
}

} // namespace varctl::binding
