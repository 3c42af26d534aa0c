/*
 * Checks that guarded turns the outcome of a callable into an HRESULT. A status the body returns
 * passes through unchanged, even a failure. A thrown std::bad_alloc maps to the first of the two
 * GuardCodes, and other thrown exceptions map to the second. With default codes, a thrown
 * non-exception also gives E_UNEXPECTED. One parameterised test reads the table, and a separate
 * test covers bodies that return nothing.
 */
#include "platform/com/Guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using platform::com::GuardCodes;
using platform::com::guarded;

namespace {

// One row of the table: name becomes the test-name suffix, body runs under guarded with codes, and
// expected is the HRESULT that call must return.
struct GuardCase {
    const char* name;
    std::function<HRESULT()> body;
    GuardCodes codes;
    HRESULT expected;
};

class Guard : public testing::TestWithParam<GuardCase> {};

TEST_P(Guard, answersAStatusForEveryOutcome)
{
    EXPECT_EQ(guarded(GetParam().body, GetParam().codes), GetParam().expected);
}

// Default codes, which the table expects to give E_OUTOFMEMORY for bad_alloc and E_UNEXPECTED for
// anything else thrown.
const GuardCodes kDefault{};
// With these codes, bad_alloc gives E_FAIL and a runtime_error gives E_ABORT.
const GuardCodes kOwn{E_FAIL, E_ABORT};

HRESULT throwsBadAlloc() { throw std::bad_alloc(); }
HRESULT throwsRuntimeError() { throw std::runtime_error("broken"); }
// Throws an int, not an exception type, so the catch-all path is reached.
HRESULT throwsInt() { throw 42; }

INSTANTIATE_TEST_SUITE_P(
    Table, Guard,
    testing::Values(GuardCase{"bodyStatus", [] { return S_FALSE; }, kDefault, S_FALSE},
                    GuardCase{"bodyFailure", [] { return E_INVALIDARG; }, kOwn, E_INVALIDARG},
                    GuardCase{"outOfMemory", throwsBadAlloc, kDefault, E_OUTOFMEMORY},
                    GuardCase{"outOfMemoryOwnCode", throwsBadAlloc, kOwn, E_FAIL},
                    GuardCase{"otherException", throwsRuntimeError, kDefault, E_UNEXPECTED},
                    GuardCase{"otherExceptionOwnCode", throwsRuntimeError, kOwn, E_ABORT},
                    GuardCase{"notAnException", throwsInt, kDefault, E_UNEXPECTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Guard, aBodyWithoutStatusSucceeds)
{
    bool ran = false;
    // A void body that completes counts as S_OK, and the body really runs.
    EXPECT_EQ(guarded([&] { ran = true; }), S_OK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(guarded([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
}

} // namespace
