/*
 * Checks that the engine's method tables agree with what the dispatch side exposes. Each argument
 * kind must map to its VARTYPE and PARAMFLAG pair, and each dual's dispatch table must list the
 * same methods, names and parameters. The dispatch identifiers must be fixed numbers, and on
 * x86-64 with GCC or Clang each method's slot must sit right after Invoke in the vtable. The last
 * test calls every method through Invoke with numbered arguments. Recording objects store each
 * argument under the parameter name of the C++ declaration, so an argument that reaches the wrong
 * parameter shows as a mismatch.
 */
#include "varctl/engine/EngineDispatch.h"
#include "varctl/engine/EngineMethods.h"

#include "platform/com/ComObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>

using namespace varctl::engine;
using platform::com::Variant;

namespace {

// The argument kinds of the tables, as the dispatch side declared them before
// the tables existed.
struct KindCase {
    // Used only as the suffix of the test instance's name, through the lambda passed at
    // instantiation.
    const char* name;
    // The descriptor under test; type and flags are the pair it must produce.
    ArgDesc arg;
    VARTYPE type;
    std::uint16_t flags;
};

class ArgumentKinds : public testing::TestWithParam<KindCase> {};

// One case checks both halves, since a descriptor with the right type but wrong flags would still
// change how callers pass the argument.
TEST_P(ArgumentKinds, declareTheDispatchParameterAsBefore)
{
    EXPECT_EQ(GetParam().arg.varType(), GetParam().type);
    EXPECT_EQ(GetParam().arg.paramFlags(), GetParam().flags);
}

// inByRef and inOut expect the same pair, so the two kinds cannot be told apart through dispatch.
// cookie and cookieRef differ by VT_BYREF and PARAMFLAG_FOUT, and callback is an optional plain
// VARIANT, unlike cookie.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    testing::Values(KindCase{"in", arg::in("A"), VT_VARIANT, PARAMFLAG_FIN},
                    KindCase{"optionalIn", arg::optionalIn("A"), VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT},
                    KindCase{"inByRef", arg::inByRef("A"), VT_BYREF | VT_VARIANT,
                             PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT},
                    KindCase{"inOut", arg::inOut("A"), VT_BYREF | VT_VARIANT,
                             PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT},
                    KindCase{"out", arg::out("A"), VT_BYREF | VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FOPT},
                    KindCase{"flags", arg::flags("A"), VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT},
                    KindCase{"cookie", arg::cookie(), VT_I4, PARAMFLAG_FIN},
                    KindCase{"cookieRef", arg::cookieRef(), VT_BYREF | VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT},
                    KindCase{"callback", arg::callback(), VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the dispatch tables -------------------------------------------------------

template <typename Interface, typename Dual>
void expectDispatchTableFollows()
{
    // Entries are found by dispatch identifier. The size comparison below catches a table entry
    // with no method, which the loop over methods alone would never visit.
    const auto& table = Dual::dispatchTable();
    const auto& methods = kMethods<Interface>;
    EXPECT_EQ(table.iid(), Interface::iid);
    EXPECT_EQ(table.entries().size(), methods.size());
    for (const MethodDesc& m : methods) {
        SCOPED_TRACE(std::string(m.name));
        const auto* e = table.find(m.dispId());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name, m.name);
        // Every entry must declare VT_EMPTY as its result type.
        EXPECT_EQ(e->type, VT_EMPTY);
        // ASSERT, not EXPECT, so the loop below never indexes past the entry's parameters when the
        // counts differ.
        ASSERT_EQ(e->params.size(), m.argc);
        for (std::size_t i = 0; i < m.argc; ++i) {
            EXPECT_EQ(e->params[i].name, m.argv[i].name);
            EXPECT_EQ(e->params[i].type, m.argv[i].varType()) << m.argv[i].name;
            EXPECT_EQ(e->params[i].flags, m.argv[i].paramFlags()) << m.argv[i].name;
        }
    }
}

// Runs the check for each of the four interface and dual pairs.
TEST(EngineMethods, dispatchTablesFollowTheTables)
{
    expectDispatchTableFollows<IEngineVariables, EngineVariablesDual>();
    expectDispatchTableFollows<IEngineVariables2, EngineVariables2Dual>();
    expectDispatchTableFollows<IEngineDataSink, EngineDataSinkDual>();
    expectDispatchTableFollows<IEngineDataSink2, EngineDataSink2Dual>();
}

// The values are pinned as numbers: ReadItems at 1 is slot 0 and RemoveItems at 11 is slot 10.
// Numbering restarts for the sink interface, so OnDataChange is 1 as well.
TEST(EngineMethods, memberIdentifiersAreSlotPlusOne)
{
    EXPECT_EQ(DispIdReadItems, 1);
    EXPECT_EQ(DispIdWriteItems, 2);
    EXPECT_EQ(DispIdAdviseItems, 5);
    EXPECT_EQ(DispIdCreateItems, 7);
    EXPECT_EQ(DispIdUnadvise, 8);
    EXPECT_EQ(DispIdDeactivateAdvise, 9);
    EXPECT_EQ(DispIdActivateAdvise, 10);
    EXPECT_EQ(DispIdRemoveItems, 11);
    EXPECT_EQ(DispIdOnDataChange, 1);
}

// --- slots against the vtable --------------------------------------------------

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// A pointer to a virtual member is {1 + byte offset in the vtable, this adjustment}.
template <auto Fn>
std::ptrdiff_t vtableIndexOf()
{
    // Matches the two-word layout GCC and Clang use on x86-64. For a virtual at byte offset 48,
    // ptr is 49 and the index is (49 - 1) / 8 = 6.
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    const auto fn = Fn;
    // Fails the build if the member pointer is not exactly two words, so the copy below cannot
    // read past it.
    static_assert(sizeof(fn) == sizeof(Representation));
    Representation r{};
    // memcpy reads the bytes of the member pointer without an aliasing cast.
    std::memcpy(&r, &fn, sizeof r);
    return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

template <typename Interface>
void expectSlotsMatchTheVtable()
{
    // Invoke is index 6 of IDispatch, so first is 7: slot 0 must be vtable index 7 and slot 3
    // index 10.
    const std::ptrdiff_t first = vtableIndexOf<&IDispatch::Invoke>() + 1;
    forEachMethod<Interface>([&](const auto& m) {
        // Here forEachMethod passes a typed descriptor whose member `function` is a compile-time
        // member pointer; vtableIndexOf needs that as a template argument.
        EXPECT_EQ(vtableIndexOf<std::remove_cvref_t<decltype(m)>::function>(), first + m.slot) << m.name;
    });
}

TEST(EngineMethods, slotsAreTheVtablePositions)
{
    expectSlotsMatchTheVtable<IEngineVariables>();
    expectSlotsMatchTheVtable<IEngineVariables2>();
    expectSlotsMatchTheVtable<IEngineDataSink>();
    expectSlotsMatchTheVtable<IEngineDataSink2>();
}
#endif

// --- argument order through Invoke -------------------------------------------------

// Records every argument under the name of its parameter in the interface's
// declaration, written out here once more on purpose: two arguments of the
// same type that a table lists in another order than the declaration compile,
// and show here.
class Recorder {
public:
    // Keyed by parameter name; holds only the arguments of the latest call.
    std::map<std::string, Variant> seen;

protected:
    // Clearing first keeps a previous method's names from counting toward this call. A name listed
    // twice would overwrite itself, shrink the map and fail the size check in the Invoke test.
    HRESULT record(std::initializer_list<std::pair<const char*, Variant>> args)
    {
        seen.clear();
        for (const auto& [name, value] : args)
            seen[name] = value;
        return S_OK;
    }
    // A null pointer records an empty Variant, which never equals the number the test sent.
    static Variant at(const Variant* p) { return p ? *p : Variant(); }
    static Variant at(const std::int32_t* p) { return p ? Variant(*p) : Variant(); }
    // A callback pointer cannot be compared with a number, so only its presence is recorded: 1
    // when set, 0 when null.
    static Variant object(const IUnknown* p) { return Variant(static_cast<std::int32_t>(p ? 1 : 0)); }
};

// Implements both variables interfaces. Their ReadItems and AdviseItems overloads differ in
// whether handles pass by pointer or by const reference.
class RecordingService final : public platform::com::ComObject<EngineVariablesDual, EngineVariables2Dual>,
                               public Recorder {
public:
    HRESULT ReadItems(const Variant& names, Variant* handles, std::int32_t flags, Variant* values,
                      Variant* errors, Variant* qualities) override
    {
        return record({{"Names", names},
                       {"Handles", at(handles)},
                       {"Flags", Variant(flags)},
                       {"Values", at(values)},
                       {"Errors", at(errors)},
                       {"Qualities", at(qualities)}});
    }
    HRESULT WriteItems(const Variant& names, Variant* handles, const Variant& values, Variant* errors,
                       Variant* qualities) override
    {
        return record({{"Names", names},
                       {"Handles", at(handles)},
                       {"Values", values},
                       {"Errors", at(errors)},
                       {"Qualities", at(qualities)}});
    }
    // This interface passes server handles by pointer, so they are read through `at` before the
    // shared recording.
    HRESULT AdviseItems(const Variant& names, Variant* serverHandles, const Variant& clientHandles,
                        IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                        const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                        Variant* errors, const Variant& reserved) override
    {
        return recordAdvise(names, at(serverHandles), clientHandles, callback, flags, deadBands, updateRates,
                            revisedRates, cookie, errors, reserved);
    }
    // In this interface Handles is a plain value and two extra reserved outputs follow Qualities.
    HRESULT ReadItems(const Variant& names, const Variant& handles, std::int32_t flags, Variant* values,
                      Variant* errors, Variant* qualities, Variant* reserved1, Variant* reserved2) override
    {
        return record({{"Names", names},
                       {"Handles", handles},
                       {"Flags", Variant(flags)},
                       {"Values", at(values)},
                       {"Errors", at(errors)},
                       {"Qualities", at(qualities)},
                       {"Reserved1", at(reserved1)},
                       {"Reserved2", at(reserved2)}});
    }
    HRESULT WriteItems(const Variant& names, const Variant& handles, const Variant& values,
                       Variant* errors) override
    {
        return record({{"Names", names}, {"Handles", handles}, {"Values", values}, {"Errors", at(errors)}});
    }
    HRESULT AdviseItems(const Variant& names, const Variant& serverHandles, const Variant& clientHandles,
                        IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                        const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                        Variant* errors, const Variant& reserved) override
    {
        return recordAdvise(names, serverHandles, clientHandles, callback, flags, deadBands, updateRates,
                            revisedRates, cookie, errors, reserved);
    }
    // Every parameter is an output pointer, so each one is read through `at`.
    HRESULT CreateItems(Variant* handles, Variant* names, Variant* canonicalNames, Variant* valueTypes,
                        Variant* errors) override
    {
        return record({{"Handles", at(handles)},
                       {"Names", at(names)},
                       {"CanonicalNames", at(canonicalNames)},
                       {"ValueTypes", at(valueTypes)},
                       {"Errors", at(errors)}});
    }
    // The three cookie methods record under the same single name, so the test can only show that
    // the cookie arrived.
    HRESULT Unadvise(std::int32_t cookie) override { return record({{"Cookie", Variant(cookie)}}); }
    HRESULT DeactivateAdvise(std::int32_t cookie) override { return record({{"Cookie", Variant(cookie)}}); }
    HRESULT ActivateAdvise(std::int32_t cookie) override { return record({{"Cookie", Variant(cookie)}}); }
    HRESULT RemoveItems(const Variant& handles) override { return record({{"Handles", handles}}); }

private:
    // AdviseItems of both interfaces, whose declarations differ only in how
    // the server handles pass.
    HRESULT recordAdvise(const Variant& names, const Variant& serverHandles, const Variant& clientHandles,
                         IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                         const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                         Variant* errors, const Variant& reserved)
    {
        // Eleven names, one per parameter; the Invoke test expects exactly the method's argument
        // count.
        return record({{"Names", names},
                       {"ServerHandles", serverHandles},
                       {"ClientHandles", clientHandles},
                       {"Callback", object(callback)},
                       {"Flags", Variant(flags)},
                       {"DeadBands", deadBands},
                       {"UpdateRates", updateRates},
                       {"RevisedRates", at(revisedRates)},
                       {"Cookie", at(cookie)},
                       {"Errors", at(errors)},
                       {"Reserved", reserved}});
    }
};

// Records the three arguments of the first sink interface.
class RecordingSink final : public platform::com::ComObject<EngineDataSinkDual>, public Recorder {
public:
    HRESULT OnDataChange(const Variant& values, const Variant& qualities,
                         const Variant& clientHandles) override
    {
        return record({{"Values", values}, {"Qualities", qualities}, {"ClientHandles", clientHandles}});
    }
};

class RecordingSink2 final : public platform::com::ComObject<EngineDataSink2Dual>, public Recorder {
public:
    // Reserved1 sits between Values and ClientHandles, and Qualities moves to fourth place. A
    // table copied from the first sink's order would send numbers to the wrong names here.
    HRESULT OnDataChange(const Variant& values, const Variant& reserved1, const Variant& clientHandles,
                         const Variant& qualities, const Variant& reserved2, const Variant& errors) override
    {
        return record({{"Values", values},
                       {"Reserved1", reserved1},
                       {"ClientHandles", clientHandles},
                       {"Qualities", qualities},
                       {"Reserved2", reserved2},
                       {"Errors", errors}});
    }
};

// Calls every method of `Interface` through Invoke, argument i carrying the
// number 100 + i, and checks that each number reached the parameter of its name.
template <typename Interface, typename Object>
void expectArgumentsReachTheirParameters(Object& object)
{
    // Picks the IDispatch of the requested dual. The service derives from two duals, so a plain
    // conversion would be ambiguous and could reach the wrong table.
    IDispatch* dispatch = static_cast<Interface*>(&object);
    forEachMethod<Interface>([&](const MethodDesc& m) {
        SCOPED_TRACE(std::string(m.name));
        // A deque keeps element addresses stable on emplace_back; a vector could reallocate and
        // leave the by-reference arguments already in args dangling.
        std::deque<Variant> values; // what by-reference arguments point at
        std::deque<std::int32_t> longs;
        std::vector<Variant> args;
        for (std::size_t i = 0; i < m.argc; ++i) {
            // The third argument, i = 2, carries 102.
            const auto marker = static_cast<std::int32_t>(100 + i);
            switch (m.argv[i].type) {
            case ArgType::Value:
            case ArgType::Long:
                args.emplace_back(marker);
                break;
            case ArgType::ValueRef:
                // The argument points into the deque, so the recorder's `at` dereferences it back
                // to the marker.
                args.push_back(Variant::byRef(&values.emplace_back(marker)));
                break;
            case ArgType::LongRef:
                args.push_back(Variant::byRef(&longs.emplace_back(marker)));
                break;
            case ArgType::Callback:
                // Passes the object's own IUnknown, which makes the recorder store 1 under the
                // callback's name.
                args.push_back(Variant::fromUnknown(object.unknown()));
                break;
            }
        }
        // Calls by dispatch identifier, so the check runs through the table's parameter list
        // rather than through names.
        ASSERT_EQ(platform::com::callMethod(dispatch, m.dispId(), std::move(args)), S_OK);
        // Equal counts mean no declared parameter was missed or recorded twice.
        ASSERT_EQ(object.seen.size(), m.argc);
        for (std::size_t i = 0; i < m.argc; ++i) {
            const Variant expected = m.argv[i].type == ArgType::Callback
                                         ? Variant(std::int32_t(1))
                                         : Variant(static_cast<std::int32_t>(100 + i));
            const auto it = object.seen.find(std::string(m.argv[i].name));
            ASSERT_NE(it, object.seen.end()) << m.argv[i].name << " is no parameter of the declaration";
            // Swapped Names and Handles would record Names = 101 and Handles = 100, failing on
            // both.
            EXPECT_TRUE(it->second == expected) << m.argv[i].name << " reached another parameter";
        }
    });
}

TEST(EngineMethods, everyArgumentReachesTheParameterOfItsName)
{
    // One service object answers for both variables interfaces.
    auto service = platform::com::makeObject<RecordingService>();
    expectArgumentsReachTheirParameters<IEngineVariables>(*service);
    expectArgumentsReachTheirParameters<IEngineVariables2>(*service);
    auto sink = platform::com::makeObject<RecordingSink>();
    expectArgumentsReachTheirParameters<IEngineDataSink>(*sink);
    auto sink2 = platform::com::makeObject<RecordingSink2>();
    expectArgumentsReachTheirParameters<IEngineDataSink2>(*sink2);
}

} // namespace
