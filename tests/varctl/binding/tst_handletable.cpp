// The client-handle table and the bound control: handles handed out and
// freed (slot 0 reserved, the most recently freed first, double frees and
// strangers ignored), the references slots hold on a CCtrl, and what a
// CCtrl puts into its target: the quality companion before the value.
#include "tests/varctl/binding/ScriptedDispatch.h"

#include "varctl/binding/Ctrl.h"
#include "varctl/binding/HandleTable.h"

#include "varctl/control/Status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varctl::binding {
namespace {

using platform::com::ComPtr;
using platform::com::Variant;
using Use = CHandleTable::Use;

// One step: "a" allocates, "f<n>" frees handle n, "r" resets; `expected`
// lists what each "a" returns.
struct SequenceCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::int32_t> expected;
    // freeHead is the head of the free list after all steps (0 when the list is empty), and size
    // counts every slot, including the reserved slot 0.
    std::int32_t freeHead;
    std::int32_t size;
};

class HandleSequences : public testing::TestWithParam<SequenceCase> {};

TEST_P(HandleSequences, handOutAndTakeBackInOrder)
{
    const SequenceCase& c = GetParam();
    // A free step's number is parsed from the second character on, so "f-1" frees handle -1.
    CHandleTable table;
    std::vector<std::int32_t> got;
    for (const std::string& step : c.steps) {
        if (step == "a")
            got.push_back(table.AllocHandle(Use::EventKey));
        else if (step == "r")
            table.ResetHandles();
        else
            table.FreeHandle(std::stoi(step.substr(1)));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(table.FreeHead(), c.freeHead);
    EXPECT_EQ(table.GetSize(), c.size);
    EXPECT_EQ(table.InUse(0), nullptr) << "slot 0 is never in use";
}

// In "most recently freed first", handles 1, 2 and 3 are handed out, then 1 and 3 are freed; the
// next allocations return 3, then 1, then a new 4, making size 5. In "double free ignored", the
// second f1 does not link 1 twice, so the allocations after it return 1 and then 3.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleSequences,
    testing::Values(SequenceCase{"first handle is 1", {"a", "a"}, {1, 2}, 0, 3},
                    SequenceCase{"most recently freed first",
                                 {"a", "a", "a", "f1", "f3", "a", "a", "a"},
                                 {1, 2, 3, 3, 1, 4},
                                 0,
                                 5},
                    SequenceCase{"free list kept", {"a", "a", "f2", "f1"}, {1, 2}, 1, 3},
                    SequenceCase{"double free ignored", {"a", "a", "f1", "f1", "a", "a"}, {1, 2, 1, 3}, 0, 4},
                    SequenceCase{"strangers ignored", {"a", "f0", "f7", "f-1", "a"}, {1, 2}, 0, 3},
                    SequenceCase{"reset starts again", {"a", "a", "f1", "r", "a"}, {1, 2, 1}, 0, 2}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return "case" + std::to_string(info.index); });

// The target offers Value (7), its int16 companion ValueQuality (8), and Caption (9), which has no
// companion.
class BoundControl : public testing::Test {
protected:
    void SetUp() override
    {
        target->addProperty("Value", 7, Variant(std::int32_t(0)));
        target->addProperty("ValueQuality", 8, Variant(std::int16_t(0)));
        target->addProperty("Caption", 9, Variant("x"));
        ctrl->SetTarget(nullptr, target.get());
    }

    ComPtr<ScriptedDispatch> target = platform::com::makeObject<ScriptedDispatch>();
    ComPtr<CCtrl> ctrl = platform::com::makeObject<CCtrl>();
};

TEST_F(BoundControl, slotsHoldReferencesAndFreeingUnbinds)
{
    CHandleTable table;
    // Each slot that stores ctrl holds one more reference, so the counts below are measured from
    // this base.
    const std::uint32_t base = ctrl->refCount();
    for (const char* property : {"Value", "Caption"}) {
        const std::int32_t h = table.AllocHandle(Use::Property);
        CHandleTable::Slot* slot = table.InUse(h);
        ASSERT_NE(slot, nullptr);
        // BindProperty returns the DISPID it bound, 7 for Value and 9 for Caption, which the slot
        // keeps as its key.
        slot->key = ctrl->BindProperty(property, h, "MW10");
        slot->ctrl = ctrl;
    }
    EXPECT_EQ(ctrl->refCount(), base + 2);
    // A property that is already bound, or one the target lacks, gives DISPID_UNKNOWN.
    EXPECT_EQ(ctrl->BindProperty("Value", 3, "MW10"), DISPID_UNKNOWN) << "bound already";
    EXPECT_EQ(ctrl->BindProperty("Missing", 3, "MW10"), DISPID_UNKNOWN);

    // Freeing handle 1 releases that slot's reference and unbinds Value (7), while Caption (9)
    // stays bound. Resetting then releases the rest and leaves no slots at all.
    table.FreeHandle(1);
    EXPECT_EQ(ctrl->refCount(), base + 1);
    EXPECT_FALSE(ctrl->IsBound(7));
    EXPECT_TRUE(ctrl->IsBound(9));
    table.ResetHandles();
    EXPECT_EQ(ctrl->refCount(), base);
    EXPECT_EQ(table.GetSize(), 0);
}

struct ApplyCase {
    const char* name;
    const char* property;
    // The DISPIDs that received a PROPERTYPUT, in the order they were made.
    std::vector<DISPID> puts; // in order
    HRESULT result;
};

class ApplyValues : public BoundControl, public testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyValues, putTheQualityCompanionFirst)
{
    const ApplyCase& c = GetParam();
    const DISPID id = ctrl->BindProperty(c.property, 1, "MW10");
    ASSERT_NE(id, DISPID_UNKNOWN);
    target->calls.clear();
    // The third argument is written to ValueQuality as a 16-bit value, and this happens before
    // Value itself is put.
    EXPECT_EQ(ctrl->ApplyValue(id, Variant(std::int32_t(42)), 0xC0), c.result);
    std::vector<DISPID> puts;
    for (const auto& call : target->invokes())
        if (call.flags & DISPATCH_PROPERTYPUT)
            puts.push_back(call.id);
    EXPECT_EQ(puts, c.puts);
    if (!c.puts.empty() && c.puts.front() == 8) {
        EXPECT_EQ(*target->valueOf(8), Variant(std::int16_t(0xC0)));
    }
    // A DISPID that was never bound is refused with E_INVALIDARG.
    EXPECT_EQ(ctrl->ApplyValue(12345, Variant(std::int32_t(1)), 0xC0), E_INVALIDARG) << "not bound";
}

// Value has the companion ValueQuality, so its puts go 8 then 7; Caption has none, so only 9 is
// put.
INSTANTIATE_TEST_SUITE_P(Table, ApplyValues,
                         testing::Values(ApplyCase{"with companion", "Value", {8, 7}, S_OK},
                                         ApplyCase{"without companion", "Caption", {9}, S_OK}),
                         [](const testing::TestParamInfo<ApplyCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST_F(BoundControl, afterUnbindAllNothingIsPut)
{
    const DISPID id = ctrl->BindProperty("Value", 1, "MW10");
    // After UnbindAll, ApplyValue refuses with QZ_E_NOTCONNECTED while OnChanged still returns
    // S_OK, and the target's count falls to 1, the fixture's own reference.
    ctrl->UnbindAll();
    EXPECT_EQ(ctrl->ApplyValue(id, Variant(std::int32_t(1)), 0xC0), QZ_E_NOTCONNECTED);
    EXPECT_EQ(ctrl->OnChanged(id), S_OK);
    EXPECT_EQ(target->refCount(), 1u) << "the target is released";
}

} // namespace
} // namespace varctl::binding
