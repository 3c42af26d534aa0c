// The window's calls on its data control, made late-bound: against a
// scripted control that records the exact arguments it is invoked with.

#include "client/DispatchVariableAccess.h"

#include "platform/com/ComObject.h"
#include "platform/com/DispatchTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using client::DispatchVariableAccess;
using platform::com::ComPtr;
using platform::com::Dispatchable;
using platform::com::DispatchTable;
using platform::com::Invocation;
using platform::com::Variant;

namespace {

// The result the access must give when no control answers, expected both from the scripted control
// and from an access built without one.
constexpr HRESULT NotConnected = hr(0x800A08CA);
// The state the scripted control stores in the State argument for a name it does not know.
constexpr HRESULT UnknownItem = hr(0xC0040007);

// Only an interface identity, used by the dispatch tables of both scripted objects.
struct IScriptedControl {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{3E0B6C51-8F2A-4D7E-9C3B-6A1D2F4E5B70}");
};

// The two methods under member numbers of its own, so that only a lookup by
// name finds them. A failed read still scribbles on the output, as nothing
// promises it will not.
class ScriptedControl final : public platform::com::ComObject<Dispatchable<ScriptedControl>> {
public:
    // Declares the parameter shapes the access must match by name: WriteVariable takes name, value
    // and timeout by value, while ReadVariable passes Value and State by reference for the control
    // to fill.
    static const DispatchTable<ScriptedControl>& dispatchTable()
    {
        constexpr std::uint16_t In = PARAMFLAG_FIN;
        constexpr std::uint16_t InOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
        static const auto table =
            DispatchTable<ScriptedControl>(IScriptedControl::iid, "IScriptedControl")
                .method(41, "WriteVariable", VT_I4,
                        {{"VariableName", VT_BSTR, In}, {"Value", VT_VARIANT, In}, {"TimeOut", VT_I4, In}},
                        &ScriptedControl::write)
                .method(42, "ReadVariable", VT_I4,
                        {{"VariableName", VT_BSTR, In},
                         {"Value", VT_VARIANT | VT_BYREF, InOut},
                         {"State", VT_I4 | VT_BYREF, InOut},
                         {"TimeOut", VT_I4, In}},
                        &ScriptedControl::read);
        return table;
    }

    // For a known name it fills Value, sets State to 0 and answers S_OK; for an unknown one it
    // writes a garbage text into Value and UnknownItem into State and answers result. The
    // invocation itself always succeeds, so the outcome travels only in the returned integer.
    HRESULT read(Invocation& call)
    {
        const std::string name = call.args[0].bstr();
        calls.push_back("read " + name + " timeout " + std::to_string(call.args[3].i4()));
        auto it = values.find(name);
        *call.args[1].ref<Variant>() = it != values.end() ? it->second : Variant("garbage");
        *call.args[2].ref<std::int32_t>() = it != values.end() ? 0 : UnknownItem;
        call.result = Variant(std::int32_t(it != values.end() ? S_OK : result));
        return S_OK;
    }

    HRESULT write(Invocation& call)
    {
        const Variant& value = call.args[1];
        calls.push_back("write " + call.args[0].bstr() + " " + value.debugString() + " timeout " +
                        std::to_string(call.args[2].i4()));
        // The debug text of the value, VT_I4(...) in the table below, shows which variant type the
        // access sent.
        call.result = Variant(std::int32_t(result));
        return S_OK;
    }

    std::vector<std::string> calls;
    std::map<std::string, Variant> values;
    HRESULT result = S_OK; // of writes, and of reads of unknown names
};

// A dispatch object without the two methods.
class Stranger final : public platform::com::ComObject<Dispatchable<Stranger>> {
public:
    static const DispatchTable<Stranger>& dispatchTable()
    {
        static const auto table =
            DispatchTable<Stranger>(IScriptedControl::iid, "IStranger")
                .method(1, "Other", VT_EMPTY, {}, [](Stranger&, Invocation&) { return S_OK; });
        return table;
    }
};

struct Fixture : testing::Test {
    // The access holds the same control through its IDispatch, so each test can read what the
    // control recorded.
    ComPtr<ScriptedControl> control = platform::com::makeObject<ScriptedControl>();
    DispatchVariableAccess access{ComPtr<IDispatch>(control)};
};

TEST_F(Fixture, ReadsByNameWithTimeOutZero)
{
    control->values["I1"] = Variant(std::uint8_t(57));
    Variant target;
    EXPECT_EQ(access.ReadVariable(QStringLiteral("I1"), target), S_OK);
    EXPECT_EQ(target, Variant(std::uint8_t(57)));
    EXPECT_EQ(control->calls, std::vector<std::string>{"read I1 timeout 0"});
    EXPECT_TRUE(access.isAvailable());
}

// The control writes garbage into Value before failing, and the test requires the target to keep
// 3.
TEST_F(Fixture, FailedReadLeavesTheTarget)
{
    control->result = NotConnected;
    Variant target(std::uint8_t(3));
    EXPECT_EQ(access.ReadVariable(QStringLiteral("QB0"), target), NotConnected);
    EXPECT_EQ(target, Variant(std::uint8_t(3)));
}

TEST_F(Fixture, WritesAFourByteIntegerWithTimeOutZero)
{
    const struct {
        const char* name;
        qint32 value;
        HRESULT result;
        const char* call;
    } table[] = {
        {"I0.0", 1, S_OK, "write I0.0 VT_I4(1) timeout 0"},
        {"I1", 255, S_OK, "write I1 VT_I4(255) timeout 0"},
        {"MB0", -1, hr(0xC004000B), "write MB0 VT_I4(-1) timeout 0"},
        {"", 0, NotConnected, "write  VT_I4(0) timeout 0"},
        {"città", 7, S_OK, "write città VT_I4(7) timeout 0"},
    };
    // The empty name and the non-ASCII name reach the control unchanged, as the recorded calls
    // show.
    for (const auto& row : table) {
        control->calls.clear();
        control->result = row.result;
        EXPECT_EQ(access.WriteVariable(QString::fromUtf8(row.name), row.value), row.result) << row.name;
        ASSERT_EQ(control->calls.size(), 1u);
        EXPECT_EQ(control->calls[0], row.call);
    }
}

// An access built with no object reports itself unavailable and answers NotConnected to both calls
// without touching the target.
TEST(DispatchVariableAccess, WithoutAControlNothingIsConnected)
{
    DispatchVariableAccess access;
    Variant target(std::int32_t(9));
    EXPECT_FALSE(access.isAvailable());
    EXPECT_EQ(access.ReadVariable(QStringLiteral("QB0"), target), NotConnected);
    EXPECT_EQ(target, Variant(std::int32_t(9)));
    EXPECT_EQ(access.WriteVariable(QStringLiteral("I1"), 5), NotConnected);
}

// The names are looked up on the object; when it lacks them both calls give DISP_E_UNKNOWNNAME and
// the target stays empty.
TEST(DispatchVariableAccess, AnObjectWithoutTheMethodsSaysSo)
{
    DispatchVariableAccess access{ComPtr<IDispatch>(platform::com::makeObject<Stranger>())};
    Variant target;
    EXPECT_EQ(access.ReadVariable(QStringLiteral("QB0"), target), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(access.WriteVariable(QStringLiteral("I1"), 5), DISP_E_UNKNOWNNAME);
    EXPECT_TRUE(target.isEmpty());
}

} // namespace
