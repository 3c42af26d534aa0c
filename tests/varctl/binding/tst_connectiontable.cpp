/*
 * Tests for CConnectionTable. Parse turns a text or VARIANT SAFEARRAY into connection entries,
 * using the given default rate and band. Build turns entries back into a rows-by-4 VARIANT array.
 * There are also list operations: SetSize, GetAt, SetAt and Copy. The helpers build one- and
 * two-dimensional arrays with chosen lower bounds, and each parse case gives an input, the
 * expected status and the table expected afterwards.
 */
#include "varctl/binding/ConnectionTable.h"

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace varctl::binding;
using platform::com::SafeArray;
using platform::com::Variant;

// Shows entries as {property, variable, rate, band} in gtest failure messages.
void PrintTo(const CConnection& c, std::ostream* os)
{
    *os << "{" << c.Property << ", " << c.Variable << ", " << c.UpdateRate << ", " << c.DeadBand << "}";
}

namespace {

// The defaults passed to Parse, and to entry() when it is given no rate or band.
constexpr std::int32_t DefaultRate = 100;
constexpr float DefaultBand = 0.5f;

Variant text(const char* s) { return Variant(std::string(s)); }

// One dimension of text cells, lower bound `lower`.
Variant textVector(const std::vector<std::string>& cells, std::int32_t lower = 0)
{
    // Elements are indexed from `lower`, so {"a","b"} with lower 1 occupies indices 1 and 2.
    SafeArray a = SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(cells.size()), lower);
    for (std::size_t i = 0; i < cells.size(); ++i)
        EXPECT_EQ(a.putElement(lower + static_cast<std::int32_t>(i), Variant(cells[i])), S_OK);
    return Variant(std::move(a));
}

// t(row, field) with the given lower bounds; cells missing from a short row stay the zero value.
template <typename Cell>
Variant matrix(VARTYPE element, const std::vector<std::vector<Cell>>& rows, std::uint32_t fields,
               std::int32_t lower1, std::int32_t lower2)
{
    // Dimension 1 holds the rows and dimension 2 the fields. In the text table of the "2-D fields
    // from index 1" case, the two cells left out of the short row keep the defaults, while
    // left-out VARIANT cells are Empty and set 0.
    SafeArray a =
        SafeArray::matrix(element, {lower1, static_cast<std::uint32_t>(rows.size())}, {lower2, fields});
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            EXPECT_EQ(a.putElement({lower1 + std::int32_t(i), lower2 + std::int32_t(k)}, Variant(rows[i][k])),
                      S_OK);
    return Variant(std::move(a));
}

Variant textTable(const std::vector<std::vector<std::string>>& rows, std::uint32_t fields = 4,
                  std::int32_t lower1 = 0, std::int32_t lower2 = 0)
{
    return matrix(VT_BSTR, rows, fields, lower1, lower2);
}

Variant variantTable(const std::vector<std::vector<Variant>>& rows, std::uint32_t fields = 4,
                     std::int32_t lower1 = 0, std::int32_t lower2 = 0)
{
    SafeArray a =
        SafeArray::matrix(VT_VARIANT, {lower1, static_cast<std::uint32_t>(rows.size())}, {lower2, fields});
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            EXPECT_EQ(a.putElement({lower1 + std::int32_t(i), lower2 + std::int32_t(k)}, rows[i][k]), S_OK);
    return Variant(std::move(a));
}

CConnection entry(const char* property, const char* variable, std::int32_t rate = DefaultRate,
                  float band = DefaultBand)
{
    return CConnection(property, variable, rate, band);
}

struct ParseCase {
    const char* label;
    Variant input;
    HRESULT status;
    std::vector<CConnection> entries;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

std::vector<ParseCase> parseCases()
{
    // Static so that the array outlives the by-reference Variant that points at it.
    static SafeArray byRefTarget = SafeArray::matrix(VT_BSTR, {0, 1}, {0, 3});
    SafeArray cube;
    // Its first row looks like a valid entry, so it is rejected only for having three dimensions.
    const SafeArray::Bound cubeBounds[] = {{0, 1}, {0, 3}, {0, 1}};
    EXPECT_EQ(SafeArray::create(VT_BSTR, cubeBounds, cube), S_OK);
    EXPECT_EQ(cube.putElement({0, 0, 0}, text("Text")), S_OK);
    EXPECT_EQ(cube.putElement({0, 1, 0}, text("MW10")), S_OK);

    // As the cases show, fewer than three fields, an empty name in a 1-D input, or every row bad
    // give E_INVALIDARG. A bad row among good ones is skipped. Fields past the fourth are ignored,
    // and out-of-range or unconvertible numbers keep the defaults: 99999999999 does not fit an
    // int32 and 1e99 does not fit a float.
    return {
        // Values that are not tables.
        {"Empty", Variant(), E_INVALIDARG, {}},
        {"Null", Variant::null(), E_INVALIDARG, {}},
        {"missing argument", Variant::missing(), E_INVALIDARG, {}},
        {"plain text", text("Text"), E_INVALIDARG, {}},
        {"integer array", Variant(SafeArray::matrix(VT_I4, {0, 1}, {0, 4})), E_INVALIDARG, {}},
        {"array by reference", Variant::byRefArray(&byRefTarget, VT_BSTR), E_INVALIDARG, {}},
        {"three dimensions", Variant(std::move(cube)), E_INVALIDARG, {}},

        // One dimension: one entry.
        {"1-D three fields", textVector({"Text", "MW10", "500"}), S_OK, {entry("Text", "MW10", 500)}},
        {"1-D two fields", textVector({"Text", "MW10"}), E_INVALIDARG, {}},
        {"1-D four fields",
         textVector({"Text", "MW10", "250", "1.5"}),
         S_OK,
         {entry("Text", "MW10", 250, 1.5f)}},
        {"1-D extra fields ignored",
         textVector({"Text", "MW10", "250", "1.5", "junk"}),
         S_OK,
         {entry("Text", "MW10", 250, 1.5f)}},
        {"1-D lower bound 1",
         textVector({"Value", "IB1", "20", "2"}, 1),
         S_OK,
         {entry("Value", "IB1", 20, 2.0f)}},
        {"1-D negative lower bound",
         textVector({"Value", "IB1", "20"}, -7),
         S_OK,
         {entry("Value", "IB1", 20)}},
        {"1-D empty property", textVector({"", "MW10", "1"}), E_INVALIDARG, {}},
        {"1-D empty variable", textVector({"Text", "", "1"}), E_INVALIDARG, {}},
        {"1-D of variants",
         Variant([] {
             // VARIANT cells with a 16-bit rate of 75, which converts to the entry's rate.
             SafeArray a = SafeArray::vector(VT_VARIANT, 3);
             EXPECT_EQ(a.putElement(0, text("Text")), S_OK);
             EXPECT_EQ(a.putElement(1, text("MW10")), S_OK);
             EXPECT_EQ(a.putElement(2, Variant(std::int16_t{75})), S_OK);
             return a;
         }()),
         S_OK,
         {entry("Text", "MW10", 75)}},

        // Two dimensions: rows are entries.
        {"2-D 2x3 text",
         textTable({{"Text", "MW10", "500"}, {"Caption", "MW12", "600"}}, 3),
         S_OK,
         {entry("Text", "MW10", 500), entry("Caption", "MW12", 600)}},
        {"2-D fields from index 1",
         textTable({{"Text", "MW10", "10", "3"}, {"Caption", "MW12"}}, 4, 5, 1),
         S_OK,
         {entry("Text", "MW10", 10, 3.0f), entry("Caption", "MW12")}},
        {"2-D bad middle row",
         textTable({{"A", "MW0", "1"}, {"B", "", "2"}, {"C", "MW4", "3"}}, 3),
         S_OK,
         {entry("A", "MW0", 1), entry("C", "MW4", 3)}},
        {"2-D empty property in a row", textTable({{"", "MW0"}, {"C", "MW4"}}, 3), S_OK, {entry("C", "MW4")}},
        {"2-D every row bad", textTable({{"A", ""}, {"", "MW2"}}, 3), E_INVALIDARG, {}},
        {"2-D two fields", textTable({{"Text", "MW10"}}, 2), E_INVALIDARG, {}},
        {"2-D no rows", textTable({}, 4), E_INVALIDARG, {}},
        {"text numbers that do not convert",
         textTable({{"A", "MW0", "abc", "x"}, {"B", "MW2", "", ""}}),
         S_OK,
         {entry("A", "MW0"), entry("B", "MW2")}},
        {"text number out of range",
         textTable({{"A", "MW0", "99999999999", "1e99"}}),
         S_OK,
         {entry("A", "MW0")}},
        {"text numbers with spaces",
         textTable({{"A", "MW0", " 42 ", "0.25"}}),
         S_OK,
         {entry("A", "MW0", 42, 0.25f)}},

        // VARIANT cells: names must be text, numbers anything that converts.
        {"variant numbers of other types",
         variantTable({{text("A"), text("MW0"), Variant(std::int16_t{42}), Variant(2.5)},
                       {text("B"), text("MW2"), text("300"), text("0.75")}}),
         S_OK,
         {entry("A", "MW0", 42, 2.5f), entry("B", "MW2", 300, 0.75f)}},
        {"variant Empty numbers set 0",
         variantTable({{text("A"), text("MW0"), Variant(), Variant()}}),
         S_OK,
         {entry("A", "MW0", 0, 0.0f)}},
        {"variant Null and text keep the defaults",
         variantTable({{text("A"), text("MW0"), Variant::null(), text("abc")}}),
         S_OK,
         {entry("A", "MW0")}},
        {"variant three fields",
         variantTable({{text("A"), text("MW0"), Variant(7)}}, 3),
         S_OK,
         {entry("A", "MW0", 7)}},
        // Cells left out of a VARIANT array are Empty, so they set 0.
        {"variant names that are not text",
         variantTable({{Variant(5), text("MW0")}, {text("B"), Variant()}, {text("C"), text("MW4")}}),
         S_OK,
         {entry("C", "MW4", 0, 0.0f)}},
    };
}

class ConnectionTableParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ConnectionTableParse, readsEntriesOrRejects)
{
    const ParseCase& c = GetParam();
    CConnectionTable table;
    // Earlier content never survives a parse.
    ASSERT_EQ(table.Add(entry("Old", "MB0")), S_OK);

    // Every E_INVALIDARG case expects no entries, so a failing Parse also leaves the table without
    // the "Old" entry.
    EXPECT_EQ(table.Parse(c.input, DefaultRate, DefaultBand), c.status);

    // ASSERT stops the test before the loop when the sizes differ, so the loop never indexes past
    // c.entries.
    ASSERT_EQ(table.GetSize(), static_cast<int>(c.entries.size()));
    for (int i = 0; i < table.GetSize(); ++i)
        EXPECT_EQ(table[i], c.entries[static_cast<std::size_t>(i)]) << "entry " << i;
}

// One test per case. The PrintTo for ParseCase shows the case label in failure output.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionTableParse, testing::ValuesIn(parseCases()));

// Build replaces the text previously held in `out` with a 0-by-4 VARIANT array whose bounds both
// start at 0.
TEST(ConnectionTableBuild, emptyTableHasNoRowsAndFourColumns)
{
    CConnectionTable table;
    Variant out(std::string("previous"));
    ASSERT_EQ(table.Build(out), S_OK);
    ASSERT_EQ(out.vt(), VT_ARRAY | VT_VARIANT);
    const SafeArray* a = out.array();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dimensions(), 2u);
    EXPECT_EQ(a->lower(1), 0);
    EXPECT_EQ(a->count(1), 0u);
    EXPECT_EQ(a->lower(2), 0);
    EXPECT_EQ(a->count(2), 4u);
}

// The input has row lower bound 3 and field lower bound 1, yet Build always gives bounds of 0. The
// second row's empty rate keeps the default 100 passed to Parse, and its band is 1.25.
TEST(ConnectionTableBuild, fieldsHaveFixedTypesWhateverWasParsed)
{
    CConnectionTable table;
    ASSERT_EQ(table.Parse(textTable({{"Text", "MW10", "500"}, {"Caption", "MW12", "", "1.25"}}, 4, 3, 1), 100,
                          0.5f),
              S_OK);
    Variant out;
    ASSERT_EQ(table.Build(out), S_OK);
    ASSERT_EQ(out.vt(), VT_ARRAY | VT_VARIANT);
    const SafeArray& a = *out.array();
    ASSERT_EQ(a.dimensions(), 2u);
    EXPECT_EQ(a.lower(1), 0);
    EXPECT_EQ(a.count(1), 2u);
    EXPECT_EQ(a.lower(2), 0);
    EXPECT_EQ(a.count(2), 4u);

    // The rate is always a 32-bit integer and the band always a float, even when the parsed cells
    // were text.
    const Variant expected[2][4] = {
        {text("Text"), text("MW10"), Variant(std::int32_t{500}), Variant(0.5f)},
        {text("Caption"), text("MW12"), Variant(std::int32_t{100}), Variant(1.25f)},
    };
    for (std::int32_t i = 0; i < 2; ++i)
        for (std::int32_t k = 0; k < 4; ++k) {
            Variant cell;
            ASSERT_EQ(a.getElement({i, k}, cell), S_OK);
            EXPECT_EQ(cell.vt(), expected[i][k].vt()) << i << "," << k;
            EXPECT_EQ(cell, expected[i][k]) << i << "," << k;
        }

    // What Build gives, Parse takes back unchanged.
    CConnectionTable again;
    // Build writes all four fields, so the different defaults of 1 and 9.0 never come into play.
    ASSERT_EQ(again.Parse(out, 1, 9.0f), S_OK);
    EXPECT_EQ(again, table);
}

TEST(ConnectionTableList, setSizeGetSetAndCopy)
{
    CConnectionTable table;
    // Growing the table fills the new places with default-constructed entries.
    ASSERT_EQ(table.SetSize(2), S_OK);
    EXPECT_EQ(table[1], CConnection());
    ASSERT_EQ(table.SetAt(1, entry("Text", "MW10", 500, 1.0f)), S_OK);

    CConnection got;
    ASSERT_EQ(table.GetAt(1, got), S_OK);
    EXPECT_EQ(got, entry("Text", "MW10", 500, 1.0f));

    // Indices outside the table are refused and change nothing.
    EXPECT_EQ(table.GetAt(2, got), E_INVALIDARG);
    EXPECT_EQ(table.GetAt(-1, got), E_INVALIDARG);
    EXPECT_EQ(got, entry("Text", "MW10", 500, 1.0f));
    EXPECT_EQ(table.SetAt(2, got), E_INVALIDARG);
    // A negative size is refused and the size stays 2.
    EXPECT_EQ(table.SetSize(-1), E_INVALIDARG);
    EXPECT_EQ(table.GetSize(), 2);

    CConnectionTable copy;
    ASSERT_EQ(copy.SetSize(5), S_OK);
    // Copy replaces the copy's five entries with the table's two.
    ASSERT_EQ(copy.Copy(table), S_OK);
    EXPECT_EQ(copy, table);
    // The copy owns its entries.
    copy[1].Variable = "MW20";
    EXPECT_EQ(table[1].Variable, "MW10");

    // Shrinking keeps the leading entries. Entry 0 is still the default one that SetSize(2) made.
    ASSERT_EQ(table.SetSize(1), S_OK);
    EXPECT_EQ(table.GetSize(), 1);
    EXPECT_EQ(table[0], CConnection());
}

} // namespace
