/*
 * Exercises the object toolkit through two classes. Counter answers calls through a dispatch table
 * and two connection points, and Recorder is a sink that logs each event and change notice into a
 * vector it shares with the test. Calls arrive through IDispatch, and the table checks and
 * converts arguments before they reach Counter's members. Add then fires an event to advised
 * sinks, and putValue notifies the property sinks. The tests cover reference counts, name lookup,
 * property conversion, argument checks, by-reference outputs, exceptions, type information, event
 * order and the hand-off of error info.
 */
#include "platform/com/DispatchTable.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Events.h"

#include <gtest/gtest.h>

using namespace platform::com;

namespace {

// Declares no methods of its own; callers reach Counter through IDispatch and its table.
struct ICounter : IDispatch {
    static constexpr Guid iid = makeGuid("{6C1F2A10-3B51-4E0B-9E55-0A4F4C1D2E01}");
    using Base = IDispatch;
};

// Serves only as the identity of the event connection point; sinks receive its events through
// their own IDispatch::Invoke.
struct IEventsOfCounter {
    static constexpr Guid iid = makeGuid("{6C1F2A10-3B51-4E0B-9E55-0A4F4C1D2E02}");
};

// A small object with a dispatch table, an event source and property notifications.
class Counter final : public ComObject<Dispatchable<Counter, ICounter>, IConnectionPointContainer> {
public:
    // Each connection point is tied to this container and to the interface id that
    // FindConnectionPoint matches against.
    Counter()
        : m_events(this, IEventsOfCounter::iid)
        , m_notify(this, IPropertyNotifySink::iid)
    {}
    ~Counter() override { ++destroyed; }

    // Shared by all Counters, so tests compare against the count taken before they start.
    static inline int destroyed = 0;

    // Built once, with DISPIDs 1 to 5. Value is bindable and its puts notify property sinks. Label
    // has no setter and is described as a variable rather than as functions. Scale is an optional
    // input, and Read takes two references.
    static const DispatchTable<Counter>& dispatchTable()
    {
        static const auto table =
            DispatchTable<Counter>(ICounter::iid, "ICounter")
                .property(1, "Value", VT_I4, &Counter::getValue, &Counter::putValue, FUNCFLAG_FBINDABLE)
                .property(2, "Label", VT_BSTR, &Counter::getLabel, {}, 0,
                          DispatchTableBase::Describe::AsVariable)
                .method(3, "Add", VT_I4,
                        {{"Amount", VT_I2}, {"Scale", VT_R4, PARAMFLAG_FIN | PARAMFLAG_FOPT}}, &Counter::add)
                .method(4, "Read", VT_I4, {{"Out", VT_VARIANT | VT_BYREF}, {"State", VT_I4 | VT_BYREF}},
                        &Counter::read)
                .method(5, "Fail", VT_EMPTY, {}, [](Counter&, Invocation& call) {
                    // raiseException fills the caller's ExcepInfo, and the caller sees
                    // DISP_E_EXCEPTION with scode E_FAIL.
                    return raiseException(call.excep, E_FAIL, "it failed", "Counter");
                });
        return table;
    }

    HRESULT getValue(Variant& out)
    {
        out = Variant(m_value);
        return S_OK;
    }
    HRESULT putValue(const Variant& in)
    {
        // The table has already converted the argument, so Variant("17") arrives as 17, and "x" is
        // refused before this method runs.
        m_value = in.i4();
        m_notify.notifyChanged(1);
        return S_OK;
    }
    HRESULT getLabel(Variant& out)
    {
        out = Variant("counter");
        return S_OK;
    }
    HRESULT add(Invocation& call)
    {
        // A left-out Scale and an explicit Variant::missing() both arrive as missing and mean 1.
        const float scale = call.args[1].isMissing() ? 1.0f : call.args[1].r4();
        // The cast cuts the product toward zero: Amount "4" with Scale "0.5" gives 2, and Amount 2
        // with Scale 3.0 gives 6.
        m_value += static_cast<std::int32_t>(call.args[0].i2() * scale);
        call.result = Variant(m_value);
        // The event goes out after the result is set, with the new total as its only argument.
        m_events.fire(1, {Variant(m_value)});
        return S_OK;
    }
    HRESULT read(Invocation& call)
    {
        // Writes through the caller's references in order and stops at the first failure, leaving
        // the second untouched.
        if (HRESULT h = call.args[0].assignThroughRef(Variant(m_value)); FAILED(h))
            return h;
        return call.args[1].assignThroughRef(Variant(192));
    }

    HRESULT FindConnectionPoint(const Guid& iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        for (ConnectionPoint* cp : {&m_events, &m_notify}) {
            if (cp->interfaceId() == iid) {
                // The caller owns the returned pointer, so a reference is added before handing it
                // out.
                cp->AddRef();
                *point = cp;
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>& points) override
    {
        points = {ComPtr<IConnectionPoint>(&m_events), ComPtr<IConnectionPoint>(&m_notify)};
        return S_OK;
    }

private:
    std::int32_t m_value = 0;
    ConnectionPoint m_events;
    ConnectionPoint m_notify;
};

// Records events and notifications in the order they arrive.
class Recorder final : public ComObject<IDispatch, IPropertyNotifySink> {
public:
    // The log is not owned and must outlive the recorder; the name prefixes every entry.
    explicit Recorder(std::string name, std::vector<std::string>* log)
        : m_name(std::move(name))
        , m_log(log)
    {}
    // Runs after the entry is logged and still inside the fire, which lets a test unadvise a sink
    // in the middle of an event.
    std::function<void()> onEvent;

    HRESULT GetTypeInfoCount(std::uint32_t* c) override
    {
        *c = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const Guid&, const std::string*, std::uint32_t, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t, DispParams& p, Variant*, ExcepInfo*,
                   std::uint32_t*) override
    {
        // Events carry one argument, read as an integer, so Add's first event logs "a:event1=1".
        m_log->push_back(m_name + ":event" + std::to_string(id) + "=" + std::to_string(p.args.at(0).i4()));
        if (onEvent)
            onEvent();
        return S_OK;
    }
    HRESULT OnChanged(DISPID id) override
    {
        m_log->push_back(m_name + ":changed" + std::to_string(id));
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

TEST(ComObject, answersTheInterfaceChainAndCounts)
{
    const int before = Counter::destroyed;
    {
        ComPtr<Counter> c = makeObject<Counter>();
        // makeObject gives one reference. Each of the three successful queries adds one and the
        // failed IErrorInfo query adds none, which makes 4.
        EXPECT_EQ(c->refCount(), 1u);
        auto d = c.queryInterface<IDispatch>();
        auto typed = c.queryInterface<ICounter>();
        auto cpc = c.queryInterface<IConnectionPointContainer>();
        ASSERT_TRUE(d && typed && cpc);
        EXPECT_TRUE(sameObject(d.get(), cpc.get()));
        EXPECT_FALSE(c.queryInterface<IErrorInfo>());
        EXPECT_EQ(c->refCount(), 4u);
    }
    // All references drop at the end of the scope, so the object is destroyed exactly once.
    EXPECT_EQ(Counter::destroyed, before + 1);
}

TEST(DispatchTable, namesAreCaseInsensitive)
{
    auto c = makeObject<Counter>();
    const std::string names[] = {"add", "SCALE", "nope"};
    DISPID ids[3];
    // Names after the first are parameters of "add", and SCALE maps to its position, 1. With a
    // third, unknown name the call fails and marks that slot DISPID_UNKNOWN.
    EXPECT_EQ(c->GetIDsOfNames({}, names, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(c->GetIDsOfNames({}, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    const std::string unknown = "Missing";
    EXPECT_EQ(c->GetIDsOfNames({}, &unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
}

TEST(DispatchTable, propertiesConvertAndRefuse)
{
    auto c = makeObject<Counter>();
    // The string "17" converts to the integer property.
    ASSERT_EQ(putProperty(c.get(), 1, Variant("17")), S_OK);
    Variant v;
    ASSERT_EQ(getProperty(c.get(), "value", v), S_OK);
    EXPECT_EQ(v, Variant(17));

    // A value that does not convert is refused and the property keeps its value.
    EXPECT_EQ(putProperty(c.get(), 1, Variant("x")), DISP_E_TYPEMISMATCH);
    // Label has no setter, so putting it gives a missing member.
    EXPECT_EQ(putProperty(c.get(), "Label", Variant("y")), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(getProperty(c.get(), 1, v), S_OK);
    EXPECT_EQ(v, Variant(17));
    EXPECT_EQ(getProperty(c.get(), 99, v), DISP_E_MEMBERNOTFOUND);
}

struct CallCase {
    const char* label;
    std::vector<Variant> args;
    HRESULT status;
    // argError is checked only on failure, and 99 means the call left it as preset.
    std::uint32_t argError;
    std::int32_t result;
};

// Lets gtest print a case by its label.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.label; }

class DispatchCalls : public testing::TestWithParam<CallCase> {};

TEST_P(DispatchCalls, checksAndConvertsArguments)
{
    const CallCase& c = GetParam();
    auto counter = makeObject<Counter>();
    DispParams p;
    p.args = c.args;
    Variant result;
    std::uint32_t argError = 99;
    // DISPID 3 is Add, called directly so that argError can be read back.
    EXPECT_EQ(counter->Invoke(3, 0, DISPATCH_METHOD, p, &result, nullptr, &argError), c.status);
    if (SUCCEEDED(c.status))
        EXPECT_EQ(result, Variant(c.result));
    else
        EXPECT_EQ(argError, c.argError);
}

// "too many" blames no argument and keeps 99, "bad second" blames index 1, and 100000 overflows
// the 16-bit Amount at index 0.
const CallCase callCases[] = {
    {"exact types", {Variant(std::int16_t(2)), Variant(3.0f)}, S_OK, 0, 6},
    {"converted types", {Variant("4"), Variant("0.5")}, S_OK, 0, 2},
    {"optional left out", {Variant(5)}, S_OK, 0, 5},
    {"optional missing", {Variant(5), Variant::missing()}, S_OK, 0, 5},
    {"required missing", {}, DISP_E_PARAMNOTOPTIONAL, 0, 0},
    {"too many", {Variant(1), Variant(1.0f), Variant(1)}, DISP_E_BADPARAMCOUNT, 99, 0},
    {"bad second", {Variant(1), Variant("abc")}, DISP_E_TYPEMISMATCH, 1, 0},
    {"overflow first", {Variant(100000)}, DISP_E_OVERFLOW, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, DispatchCalls, testing::ValuesIn(callCases));

TEST(DispatchTable, byRefOutputsReachTheCaller)
{
    auto c = makeObject<Counter>();
    ASSERT_EQ(putProperty(c.get(), 1, Variant(7)), S_OK);
    Variant value;
    std::int32_t state = 0;
    // state is a plain 32-bit integer, and Read stores 192 into it through the reference.
    ASSERT_EQ(callMethod(c.get(), "Read", {Variant::byRef(&value), Variant::byRef(&state)}), S_OK);
    EXPECT_EQ(value, Variant(7));
    EXPECT_EQ(state, 192);

    // A by-value argument where a reference is declared is a type mismatch.
    EXPECT_EQ(callMethod(c.get(), "Read", {Variant(1), Variant::byRef(&state)}), DISP_E_TYPEMISMATCH);
    // Read's second parameter is a reference to a 32-bit integer, so a reference to a Variant does
    // not match.
    EXPECT_EQ(callMethod(c.get(), "Read", {Variant::byRef(&value), Variant::byRef(&value)}),
              DISP_E_TYPEMISMATCH);
}

TEST(DispatchTable, exceptionsAreDescribed)
{
    auto c = makeObject<Counter>();
    ExcepInfo info;
    EXPECT_EQ(callMethod(c.get(), 5, {}, nullptr, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.description, "it failed");
    EXPECT_EQ(info.scode, E_FAIL);
}

TEST(DispatchTable, typeInformationDescribesMembers)
{
    auto c = makeObject<Counter>();
    std::uint32_t count = 0;
    ASSERT_EQ(c->GetTypeInfoCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(c->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, info.put()), S_OK);
    TypeAttr attr;
    ASSERT_EQ(info->GetTypeAttr(attr), S_OK);
    EXPECT_EQ(attr.guid, ICounter::iid);
    // Value: get + put; Add; Read; Fail. Label is described as a read-only variable.
    ASSERT_EQ(attr.funcCount, 5);
    ASSERT_EQ(attr.varCount, 1);
    FuncDesc f;
    ASSERT_EQ(info->GetFuncDesc(0, f), S_OK);
    EXPECT_EQ(f.invokeKind, InvokeKind::PropertyGet);
    EXPECT_EQ(f.flags, FUNCFLAG_FBINDABLE);
    ASSERT_EQ(info->GetFuncDesc(1, f), S_OK);
    EXPECT_EQ(f.invokeKind, InvokeKind::PropertyPut);
    // The five functions occupy indices 0 to 4, so index 5 is out of range.
    EXPECT_EQ(info->GetFuncDesc(5, f), TYPE_E_ELEMENTNOTFOUND);
    VarDesc v;
    ASSERT_EQ(info->GetVarDesc(0, v), S_OK);
    EXPECT_EQ(v.name, "Label");
    EXPECT_EQ(v.flags & VARFLAG_FREADONLY, VARFLAG_FREADONLY);
    std::vector<std::string> names;
    ASSERT_EQ(info->GetNames(3, names), S_OK);
    // Names come back as the member name followed by its parameters.
    EXPECT_EQ(names, (std::vector<std::string>{"Add", "Amount", "Scale"}));
}

TEST(ConnectionPoint, firesInAdviseOrderAndHonoursUnadvise)
{
    std::vector<std::string> log;
    auto c = makeObject<Counter>();
    auto first = makeObject<Recorder>("a", &log);
    auto second = makeObject<Recorder>("b", &log);
    ComPtr<IConnectionPoint> events;
    ASSERT_EQ(c->FindConnectionPoint(IEventsOfCounter::iid, events.put()), S_OK);
    std::uint32_t c1 = 0, c2 = 0;
    ASSERT_EQ(events->Advise(first->unknown(), &c1), S_OK);
    ASSERT_EQ(events->Advise(second->unknown(), &c2), S_OK);
    EXPECT_NE(c1, c2);

    ASSERT_EQ(callMethod(c.get(), "Add", {Variant(1)}), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"a:event1=1", "b:event1=1"}));

    // The first sink unadvises the second while the event is being fired.
    log.clear();
    first->onEvent = [&] { (void)events->Unadvise(c2); };
    ASSERT_EQ(callMethod(c.get(), "Add", {Variant(1)}), S_OK);
    // Unadvising during a fire takes effect at once: b misses the very event that removed it, and
    // a second Unadvise finds no connection.
    EXPECT_EQ(log, (std::vector<std::string>{"a:event1=2"}));
    EXPECT_EQ(events->Unadvise(c2), CONNECT_E_NOCONNECTION);
    first->onEvent = nullptr;

    ComPtr<IConnectionPoint> notify;
    ASSERT_EQ(c->FindConnectionPoint(IPropertyNotifySink::iid, notify.put()), S_OK);
    std::uint32_t c3 = 0;
    ASSERT_EQ(notify->Advise(second->unknown(), &c3), S_OK);
    log.clear();
    ASSERT_EQ(putProperty(c.get(), 1, Variant(3)), S_OK);
    // Setting Value to 3 reaches only the property sink, with DISPID 1; a put fires no event.
    EXPECT_EQ(log, (std::vector<std::string>{"b:changed1"}));
    EXPECT_EQ(c->FindConnectionPoint(IErrorInfo::iid, notify.put()), CONNECT_E_NOCONNECTION);
    (void)events->Unadvise(c1);
}

TEST(ErrorInfo, isPerThreadAndTakenOnce)
{
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(createErrorInfo({ICounter::iid, "src", "desc", "", 0}, info), S_OK);
    setErrorInfo(info);
    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(getErrorInfo(taken), S_OK);
    std::string d;
    ASSERT_EQ(taken->GetDescription(&d), S_OK);
    EXPECT_EQ(d, "desc");
    // Taking the error info clears it, so a second take returns S_FALSE and empties the pointer.
    EXPECT_EQ(getErrorInfo(taken), S_FALSE);
    EXPECT_FALSE(taken);
}

} // namespace
