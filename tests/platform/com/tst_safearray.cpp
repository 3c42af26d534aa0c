/*
 * Checks SafeArray, an array of one or more dimensions with a fixed element type, where each
 * dimension is given as a Bound of lower bound and element count. A table of BoundsCase rows
 * drives the index checks of getElement and putElement. Further tests cover rejected shapes, bound
 * queries numbered from dimension 1, and conversion of stored values to the element type. They
 * also cover resizing the first dimension, zeroed reuse of large storage and deep copies.
 */
#include "platform/com/SafeArray.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// One row: bounds gives a lower bound and count per dimension, index one subscript per dimension,
// and status what both getElement and putElement must return.
struct BoundsCase {
    const char* label;
    std::vector<SafeArray::Bound> bounds;
    std::vector<std::int32_t> index;
    HRESULT status;
};

// Lets gtest name each parameter by its label instead of printing its bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.label; }

class SafeArrayBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(SafeArrayBounds, checksEveryIndex)
{
    const BoundsCase& c = GetParam();
    SafeArray a;
    ASSERT_EQ(SafeArray::create(VT_I4, c.bounds, a), S_OK);
    Variant out(std::string("untouched"));
    // The out variant starts as text so that a failed get that touched it would show.
    EXPECT_EQ(a.getElement(c.index, out), c.status);
    EXPECT_EQ(a.putElement(c.index, Variant(9)), c.status);
    // On success the written 9 must read back. On failure out must still hold its text, so a
    // rejected get may not clear it.
    if (SUCCEEDED(c.status)) {
        ASSERT_EQ(a.getElement(c.index, out), S_OK);
        EXPECT_EQ(out, Variant(9));
    } else {
        EXPECT_EQ(out, Variant(std::string("untouched")));
    }
}

// {1, 3} allows indices 1 to 3, {-5, 2} allows -5 and -4, and {0, 0} creates a dimension with no
// valid index at all. The number of subscripts must equal the number of dimensions exactly. In the
// 3-D row, {5, 2} allows 5 and 6.
const BoundsCase boundsCases[] = {
    {"1-D first", {{0, 3}}, {0}, S_OK},
    {"1-D last", {{0, 3}}, {2}, S_OK},
    {"1-D past end", {{0, 3}}, {3}, DISP_E_BADINDEX},
    {"1-D below lower", {{0, 3}}, {-1}, DISP_E_BADINDEX},
    {"1-D lower bound 1", {{1, 3}}, {3}, S_OK},
    {"1-D lower bound 1, index 0", {{1, 3}}, {0}, DISP_E_BADINDEX},
    {"negative lower bound", {{-5, 2}}, {-4}, S_OK},
    {"2-D corner", {{0, 2}, {1, 4}}, {1, 4}, S_OK},
    {"2-D second out", {{0, 2}, {1, 4}}, {1, 0}, DISP_E_BADINDEX},
    {"too few indices", {{0, 2}, {0, 2}}, {0}, DISP_E_BADINDEX},
    {"too many indices", {{0, 2}}, {0, 0}, DISP_E_BADINDEX},
    {"empty dimension", {{0, 0}}, {0}, DISP_E_BADINDEX},
    {"3-D", {{0, 2}, {0, 2}, {5, 2}}, {1, 1, 6}, S_OK},
};

INSTANTIATE_TEST_SUITE_P(Table, SafeArrayBounds, testing::ValuesIn(boundsCases));

TEST(SafeArray, createRejectsBadShapes)
{
    SafeArray a = SafeArray::vector(VT_I2, 1);
    // An empty bound list is E_INVALIDARG. The VT_CY element type below is DISP_E_BADVARTYPE.
    EXPECT_EQ(SafeArray::create(VT_I4, {}, a), E_INVALIDARG);
    const SafeArray::Bound b{0, 1};
    EXPECT_EQ(SafeArray::create(VT_CY, std::span(&b, 1), a), DISP_E_BADVARTYPE);
    // The target keeps what it had.
    EXPECT_EQ(a.elementType(), VT_I2);
    // VT_EMPTY as element type gives a null array instead of a status.
    EXPECT_TRUE(SafeArray::vector(VT_EMPTY, 2).isNull());
    // An upper bound past the largest index is refused.
    const SafeArray::Bound beyond{std::numeric_limits<std::int32_t>::max(), 2};
    // A lower bound of INT32_MAX with count 2 puts the last index at INT32_MAX + 1, beyond int32.
    EXPECT_EQ(SafeArray::create(VT_I4, std::span(&beyond, 1), a), E_INVALIDARG);
    // redim applies the same overflow check to an existing array and leaves it unchanged.
    EXPECT_EQ(a.redim(beyond), E_INVALIDARG);
    EXPECT_EQ(a.elementType(), VT_I2);
}

TEST(SafeArray, boundsQueries)
{
    // Dimension 1 runs from 1 with 3 elements, so its upper bound is 3. Dimension 2 runs from 0
    // with 4 elements, so its upper bound is also 3. size is 3 × 4 = 12.
    SafeArray a = SafeArray::matrix(VT_VARIANT, {1, 3}, {0, 4});
    std::int32_t l = 0, u = 0;
    ASSERT_EQ(a.lowerBound(1, l), S_OK);
    ASSERT_EQ(a.upperBound(1, u), S_OK);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(u, 3);
    ASSERT_EQ(a.upperBound(2, u), S_OK);
    EXPECT_EQ(u, 3);
    // Dimensions are numbered from 1, so 0 and 3 are both outside this 2-D array.
    EXPECT_EQ(a.lowerBound(3, l), DISP_E_BADINDEX);
    EXPECT_EQ(a.lowerBound(0, l), DISP_E_BADINDEX);
    EXPECT_EQ(a.size(), 12u);
}

TEST(SafeArray, elementsKeepTheirType)
{
    SafeArray a = SafeArray::vector(VT_I2, 2);
    // Stored values are converted to the element type.
    ASSERT_EQ(a.putElement(0, Variant("12")), S_OK);
    Variant e;
    ASSERT_EQ(a.getElement(0, e), S_OK);
    // The text "12" is stored as a VT_I2 12.
    EXPECT_EQ(e, Variant(std::int16_t(12)));
    // A value that does not fit leaves the element unchanged.
    EXPECT_EQ(a.putElement(0, Variant(70000)), DISP_E_OVERFLOW);
    ASSERT_EQ(a.getElement(0, e), S_OK);
    EXPECT_EQ(e, Variant(std::int16_t(12)));
    // Text that is no number fails with DISP_E_TYPEMISMATCH, unlike the overflow above.
    EXPECT_EQ(a.putElement(1, Variant("x")), DISP_E_TYPEMISMATCH);

    // Fresh elements are the type's zero value.
    SafeArray s = SafeArray::vector(VT_BSTR, 1);
    ASSERT_EQ(s.getElement(0, e), S_OK);
    EXPECT_EQ(e, Variant(""));

    SafeArray v = SafeArray::vector(VT_VARIANT, 1);
    // VT_VARIANT elements hold the variant as given, so a null survives the round trip.
    ASSERT_EQ(v.putElement(0, Variant::null()), S_OK);
    ASSERT_EQ(v.getElement(0, e), S_OK);
    EXPECT_TRUE(e.isNull());
}

TEST(SafeArray, resizeFirstDimensionKeepsElements)
{
    SafeArray a = SafeArray::matrix(VT_I4, {0, 2}, {0, 3});
    ASSERT_EQ(a.putElement({1, 2}, Variant(12)), S_OK);
    // resize changes only the count of the first dimension. Growing from 2 to 4 keeps {1, 2}, and
    // the new rows read as zero.
    ASSERT_EQ(a.resize(4), S_OK);
    EXPECT_EQ(a.count(1), 4u);
    Variant e;
    ASSERT_EQ(a.getElement({1, 2}, e), S_OK);
    EXPECT_EQ(e, Variant(12));
    ASSERT_EQ(a.getElement({3, 2}, e), S_OK);
    EXPECT_EQ(e, Variant(0));
    // Shrinking to one row puts {1, 2} out of range.
    ASSERT_EQ(a.resize(1), S_OK);
    EXPECT_EQ(a.getElement({1, 2}, e), DISP_E_BADINDEX);
    // redim replaces the first dimension's bound, here lower 5 with count 2.
    ASSERT_EQ(a.redim({5, 2}), S_OK);
    EXPECT_EQ(a.lower(1), 5);
    // A default SafeArray is null and cannot be resized.
    EXPECT_EQ(SafeArray().resize(2), E_INVALIDARG);
}

// Large arrays reuse the storage of the last one freed: a new array of the
// same size must still start with zero elements, whatever the old one held.
TEST(SafeArray, reusedStorageStartsAtZero)
{
    const std::uint32_t n = 2000;
    const struct {
        VARTYPE type;
        Variant held;
        Variant zero;
    } cases[] = {
        {VT_BSTR, Variant(std::string(40, 'x')), Variant("")},
        {VT_I4, Variant(7), Variant(0)},
        {VT_VARIANT, Variant("text"), Variant()},
        {VT_VARIANT, Variant(SafeArray::vector(VT_I2, 3)), Variant()},
    };
    // Each case fills an array, frees it, then builds another of the same type and size.
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::com::varTypeName(c.type));
        {
            // The inner scope ends the life of old before fresh is built.
            SafeArray old = SafeArray::vector(c.type, n);
            for (Variant& e : old.elements())
                e = c.held;
        }
        const SafeArray fresh = SafeArray::vector(c.type, n);
        ASSERT_EQ(fresh.size(), n);
        // The zero differs by type: empty text, 0, or an empty variant. This holds even where old
        // held nested arrays.
        for (const Variant& e : fresh.elements())
            ASSERT_EQ(e, c.zero);
    }
}

TEST(SafeArray, copiesAreDeep)
{
    SafeArray a = SafeArray::vector(VT_I4, 1);
    // Copying duplicates the elements, so writing through b leaves a unchanged and the two compare
    // unequal.
    SafeArray b = a;
    ASSERT_EQ(b.putElement(0, Variant(1)), S_OK);
    EXPECT_FALSE(a == b);
}

} // namespace
