// Reads, writes, item handles and argument forms of the variable service,
// through both interfaces and their dispatch side.

#include "tests/softplc/EngineTestSupport.h"

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"
#include "softplc/core/EngineRegistry.h"

#include "platform/com/ErrorInfo.h"
#include "varctl/engine/ItemCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace softplc::service {

using namespace softplc::core;
namespace {

using namespace softplc::test;

class Service : public ::testing::Test {
protected:
    IEngineVariables* older() const { return service.get(); }
    IEngineVariables2* newer() const { return service.get(); }

    // Reads by name through the newer interface.
    struct Read {
        // result starts as E_FAIL, so a read that never ran reads as failed.
        HRESULT result = E_FAIL;
        platform::com::Variant values, errors, qualities;
    };
    Read read(const platform::com::Variant& names) const
    {
        Read r;
        // The reserved outputs are preset to non-empty values, so the check below shows that
        // ReadItems clears them.
        platform::com::Variant reserved1 = platform::com::Variant(1), reserved2 = platform::com::Variant(2);
        r.result = newer()->ReadItems(names, platform::com::Variant::missing(), 0, &r.values, &r.errors,
                                      &r.qualities, &reserved1, &reserved2);
        EXPECT_TRUE(reserved1.isEmpty() && reserved2.isEmpty());
        return r;
    }
    // Reads one name and returns its value, which is empty when the name is unknown.
    platform::com::Variant valueOf(const char* name) const { return at(read(bstrs({name})).values, 0); }

    // Writes by name through the newer interface; the item error.
    std::int32_t write(const char* name, const platform::com::Variant& value) const
    {
        platform::com::Variant errors;
        const HRESULT h =
            newer()->WriteItems(bstrs({name}), platform::com::Variant::missing(), variants({value}), &errors);
        // EXPECT rather than ASSERT, so the caller still gets the per-item error.
        EXPECT_EQ(h, S_OK);
        return intAt(errors, 0);
    }

    // Creates items through the newer interface; their handles.
    std::vector<std::int32_t> create(std::initializer_list<const char*> names) const
    {
        // Zero handles are filled with the created handles; an entry stays 0 when its name is
        // refused.
        platform::com::Variant handles = zeros(names.size());
        platform::com::Variant nameArray = bstrs(names);
        platform::com::Variant canonical, types, errors;
        EXPECT_EQ(newer()->CreateItems(&handles, &nameArray, &canonical, &types, &errors), S_OK);
        std::vector<std::int32_t> out;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(names.size()); ++i)
            out.push_back(intAt(handles, i));
        return out;
    }

    // Default engine, not running, so reads report not-connected quality.
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    platform::com::ComPtr<VariableService> service = platform::com::makeObject<VariableService>(engine);
};

// --- values of every type ------------------------------------------------------

struct TypeCase {
    const char* name;
    platform::com::Variant written;
    std::int32_t error;
    // readBack is empty and unused when the case expects an error.
    platform::com::Variant readBack; // after a successful write
};

TEST_F(Service, WritesAndReadsEveryTypeWithRangeChecks)
{
    // The cases run in order on shared items, so MB0, MW10 and MD8 keep values from earlier rows.
    // Each type keeps its own range: a bit 0 to 1, MB 0 to 255, MW int16, :WORD 0 to 65535, MD
    // int32, :DWORD uint32, :REAL float (1e39 is beyond float). A real is stored in a byte as
    // shown by 2.5 reading back as 2. MB65536 is an unknown item.
    const TypeCase cases[] = {
        {"I0.0", platform::com::Variant(std::uint8_t{1}), 0, platform::com::Variant(std::uint8_t{1})},
        {"I0.0", platform::com::Variant(true), 0, platform::com::Variant(std::uint8_t{1})},
        {"I0.0", platform::com::Variant("True"), 0, platform::com::Variant(std::uint8_t{1})},
        {"I0.0", platform::com::Variant(std::int32_t{2}), OPC_E_RANGE, {}},
        {"DB1.DBX0.3:BOOL", platform::com::Variant(std::int32_t{1}), 0, platform::com::Variant(true)},
        {"DB1.DBX0.3:BOOL", platform::com::Variant(-1.0), OPC_E_RANGE, {}},
        {"MB0", platform::com::Variant(std::int32_t{255}), 0, platform::com::Variant(std::uint8_t{255})},
        {"MB0", platform::com::Variant(std::int32_t{256}), OPC_E_RANGE, {}},
        {"MB0", platform::com::Variant(std::int16_t{-1}), OPC_E_RANGE, {}},
        {"MB0", platform::com::Variant(2.5), 0, platform::com::Variant(std::uint8_t{2})},
        {"MB0", platform::com::Variant("12"), 0, platform::com::Variant(std::uint8_t{12})},
        {"MB0", platform::com::Variant("twelve"), OPC_E_BADTYPE, {}},
        {"MB0", platform::com::Variant(), OPC_E_BADTYPE, {}},
        {"MB0", platform::com::Variant::null(), OPC_E_BADTYPE, {}},
        {"MW10", platform::com::Variant(std::int32_t{-32768}), 0,
         platform::com::Variant(std::int16_t{-32768})},
        {"MW10", platform::com::Variant(std::int32_t{32768}), OPC_E_RANGE, {}},
        {"MW10:WORD", platform::com::Variant(std::int32_t{65535}), 0, platform::com::Variant::fromUI2(65535)},
        {"MW10:WORD", platform::com::Variant(std::int32_t{-1}), OPC_E_RANGE, {}},
        {"MD4", platform::com::Variant(std::numeric_limits<std::int32_t>::min()), 0,
         platform::com::Variant(std::numeric_limits<std::int32_t>::min())},
        {"MD4", platform::com::Variant::fromI8(std::int64_t{1} << 31), OPC_E_RANGE, {}},
        {"MD4:DWORD", platform::com::Variant::fromUI4(4294967295u), 0,
         platform::com::Variant::fromUI4(4294967295u)},
        {"MD8:REAL", platform::com::Variant(1.5), 0, platform::com::Variant(1.5f)},
        {"MD8:REAL", platform::com::Variant(1e39), OPC_E_RANGE, {}},
        {"MD8:REAL", platform::com::Variant("1e400"), OPC_E_RANGE, {}},
        {"DB2.DBW4", platform::com::Variant(std::int16_t{-7}), 0, platform::com::Variant(std::int16_t{-7})},
        {"XY1", platform::com::Variant(std::int32_t{1}), OPC_E_UNKNOWNITEMID, {}},
        {"MB65536", platform::com::Variant(std::int32_t{1}), OPC_E_UNKNOWNITEMID, {}},
        {"", platform::com::Variant(std::int32_t{1}), OPC_E_UNKNOWNITEMID, {}},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + c.written.debugString());
        // The value is read before the write, so a refused write can be checked against the real
        // earlier value and not a default.
        const platform::com::Variant before = valueOf(c.name);
        EXPECT_EQ(write(c.name, c.written), c.error);
        const platform::com::Variant after = valueOf(c.name);
        if (c.error == 0) {
            EXPECT_EQ(after, c.readBack) << after.debugString();
            continue;
        }
        EXPECT_EQ(after, before) << "a refused write changed the item";
    }
}

TEST_F(Service, ReadGivesQualityByEngineStateAndBadItemsTheirError)
{
    // Reading an unknown name gives quality 0 and an empty value.
    Read r = read(bstrs({"MB0", "nonsense", "MW2"}));
    ASSERT_EQ(r.result, S_OK);
    EXPECT_EQ(r.qualities.vt(), VT_ARRAY | VT_I2);
    EXPECT_EQ(r.errors.vt(), VT_ARRAY | VT_I4);
    EXPECT_EQ(r.values.vt(), VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(intAt(r.qualities, 0), QUALITY_NOT_CONNECTED);
    EXPECT_EQ(intAt(r.errors, 1), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(intAt(r.qualities, 1), 0);
    EXPECT_TRUE(at(r.values, 1).isEmpty());
    EXPECT_EQ(intAt(r.errors, 2), 0);

    // A running engine gives good quality; an unknown item keeps quality 0.
    ASSERT_TRUE(engine->run());
    r = read(bstrs({"MB0", "nonsense"}));
    EXPECT_EQ(intAt(r.qualities, 0), QUALITY_GOOD);
    EXPECT_EQ(intAt(r.qualities, 1), 0);
    engine->stop();
}

// A client reads lists in a loop: the same list again, then another of the
// same length, then the first again; each read answers for its own names.
TEST_F(Service, RepeatedAndChangedNameListsReadTheirOwnItems)
{
    // Both items get non-default values, so a read of the wrong item would show.
    ASSERT_EQ(write("MW0", platform::com::Variant(std::int32_t{1000})), 0);
    ASSERT_EQ(write("MB3", platform::com::Variant(std::int32_t{7})), 0);
    const platform::com::Variant first = bstrs({"MW0", "MB3", "bad"});
    const platform::com::Variant second = bstrs({"MB3", "nonsense", "MW0"});
    // first is read twice, then second, then first again. second holds the same names in other
    // places: MW0 moves from index 0 to 2, MB3 from 1 to 0, and the unknown name from 2 to 1.
    for (const platform::com::Variant* names : {&first, &first, &second, &first}) {
        const bool isFirst = names == &first;
        const Read r = read(*names);
        ASSERT_EQ(r.result, S_OK);
        EXPECT_EQ(at(r.values, isFirst ? 0 : 2), platform::com::Variant(std::int16_t{1000}));
        EXPECT_EQ(at(r.values, isFirst ? 1 : 0), platform::com::Variant(std::uint8_t{7}));
        EXPECT_EQ(intAt(r.errors, isFirst ? 2 : 1), OPC_E_UNKNOWNITEMID);
        EXPECT_TRUE(at(r.values, isFirst ? 2 : 1).isEmpty());
    }
}

// Many lists of distinct names, read list after list and then again: every
// read finds its own item, never one of an earlier list.
TEST(ServiceNames, ListsInTurnReadTheirOwnItems)
{
    EngineConfig config;
    // Twenty data blocks of 1024 bytes give room for the 17000 names.
    config.dataBlocks.assign(20, 1024);
    const auto engine = std::make_shared<Engine>(config);
    const auto service = platform::com::makeObject<VariableService>(engine);
    constexpr int kLists = 17, kPerList = 1000;
    const auto nameOf = [](int n) {
        // For example, n = 1500 becomes DB2.DBB476.
        return "DB" + std::to_string(n / 1024 + 1) + ".DBB" + std::to_string(n % 1024);
    };
    // Modulo 251 keeps values within a byte and differs across blocks: n = 1500 gives (10500 + 1)
    // % 251 = 210.
    const auto valueOf = [](int n) { return std::uint8_t((n * 7 + n / 1024) % 251); };
    for (int n = 0; n < kLists * kPerList; ++n)
        ASSERT_EQ(engine->write(nameOf(n), Value(valueOf(n))), ItemError::None);

    std::vector<platform::com::Variant> lists;
    for (int l = 0; l < kLists; ++l) {
        platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, kPerList);
        for (int i = 0; i < kPerList; ++i)
            *names.at(i) = platform::com::Variant(nameOf(l * kPerList + i));
        lists.emplace_back(std::move(names));
    }
    // The second round repeats every list, so a stale result from the first round would show.
    for (int round = 0; round < 2; ++round) {
        for (int l = 0; l < kLists; ++l) {
            platform::com::Variant values, errors, qualities, reserved1, reserved2;
            ASSERT_EQ(service->ReadItems(lists[l], platform::com::Variant::missing(), 0, &values, &errors,
                                         &qualities, &reserved1, &reserved2),
                      S_OK);
            for (int i = 0; i < kPerList; ++i) {
                const int n = l * kPerList + i;
                ASSERT_EQ(intAt(errors, i), 0) << nameOf(n);
                ASSERT_EQ(at(values, i), platform::com::Variant(valueOf(n))) << nameOf(n);
            }
        }
    }
}

TEST_F(Service, WriteWithoutRightsIsRefusedPerItem)
{
    // A read-only output area refuses QB0 but not MB0. Engine-wide read-only then refuses MB0 too,
    // and MB0 keeps the 1 written before.
    engine->setAreaAccess(Area::Output, Access::ReadOnly);
    EXPECT_EQ(write("QB0", platform::com::Variant(std::int32_t{1})), OPC_E_BADRIGHTS);
    EXPECT_EQ(write("MB0", platform::com::Variant(std::int32_t{1})), 0);
    engine->setEngineAccess(Access::ReadOnly);
    EXPECT_EQ(write("MB0", platform::com::Variant(std::int32_t{2})), OPC_E_BADRIGHTS);
    EXPECT_EQ(valueOf("MB0"), platform::com::Variant(std::uint8_t{1}));
}

TEST_F(Service, OutputArraysFollowTheNamesLowerBound)
{
    // All three outputs take the names' lower bound of 1 and their length.
    const Read r = read(bstrs({"MB0", "MB1"}, 1));
    for (const platform::com::Variant* out : {&r.values, &r.errors, &r.qualities}) {
        EXPECT_EQ(lowerOf(*out), 1);
        EXPECT_EQ(countOf(*out), 2u);
    }
    platform::com::Variant values, errors, qualities;
    // The handles array has its own lower bound of 5 while the names start at -3. The outputs
    // follow the names, so errors index -2 is the unknown name, while the handles are written at 5
    // and 6.
    platform::com::Variant handles = zeros(2, 5);
    ASSERT_EQ(older()->ReadItems(bstrs({"MB0", "bad"}, -3), &handles, 0, &values, &errors, &qualities), S_OK);
    EXPECT_EQ(lowerOf(values), -3);
    EXPECT_EQ(intAt(errors, -2), OPC_E_UNKNOWNITEMID);
    EXPECT_NE(intAt(handles, 5), 0) << "created handle goes into the handles array at its own bounds";
    EXPECT_EQ(intAt(handles, 6), 0);
}

TEST_F(Service, NamesMayComeAsVariantsAndByReference)
{
    write("MB3", platform::com::Variant(std::int32_t{9}));
    // Names may come as an array of variants; an entry that is not text is reported as an unknown
    // item.
    platform::com::Variant names =
        variants({platform::com::Variant("MB3"), platform::com::Variant(std::int32_t{3})});
    Read r = read(names);
    EXPECT_EQ(at(r.values, 0), platform::com::Variant(std::uint8_t{9}));
    EXPECT_EQ(intAt(r.errors, 1), OPC_E_UNKNOWNITEMID);

    // A BSTR array passed by reference is accepted as names too.
    platform::com::SafeArray byRef = *bstrs({"MB3"}).array();
    r = read(platform::com::Variant::byRefArray(&byRef, VT_BSTR));
    EXPECT_EQ(at(r.values, 0), platform::com::Variant(std::uint8_t{9}));
}

// --- handles ---------------------------------------------------------------

TEST_F(Service, OlderReadByNameCreatesItemsUntilRemoved)
{
    ASSERT_TRUE(engine->write("MW4", Value{std::int16_t{300}}) == ItemError::None);
    platform::com::Variant handles = zeros(2);
    platform::com::Variant values, errors, qualities;
    // Zero handles make the older read create an item per name, so two reads of MW4 give two
    // items.
    ASSERT_EQ(older()->ReadItems(bstrs({"MW4", "MW4"}), &handles, 0, &values, &errors, &qualities), S_OK);
    const std::int32_t h1 = intAt(handles, 0), h2 = intAt(handles, 1);
    EXPECT_NE(h1, 0);
    EXPECT_NE(h2, 0);
    EXPECT_NE(h1, h2) << "every read by name makes its own item";
    EXPECT_EQ(service->itemCount(), 2u);

    // By handle now, with a name that would select something else.
    platform::com::Variant byHandle = longs({h1});
    // A nonzero handle selects the item and the name is ignored: reading by handle with MB0
    // returns MW4's 300.
    ASSERT_EQ(older()->ReadItems(bstrs({"MB0"}), &byHandle, 0, &values, &errors, &qualities), S_OK);
    EXPECT_EQ(at(values, 0), platform::com::Variant(std::int16_t{300}));

    // Zero entries among the handles are skipped.
    EXPECT_EQ(older()->RemoveItems(longs({h1, 0, h2})), S_OK);
    EXPECT_EQ(service->itemCount(), 0u);
    // A removed handle is a per-item error; the call itself succeeds.
    ASSERT_EQ(older()->ReadItems(bstrs({""}), &byHandle, 0, &values, &errors, &qualities), S_OK);
    EXPECT_EQ(intAt(errors, 0), OPC_E_INVALIDHANDLE);
    // S_FALSE when a handle was not found; an empty array succeeds.
    EXPECT_EQ(older()->RemoveItems(longs({h1})), S_FALSE);
    EXPECT_EQ(older()->RemoveItems(platform::com::Variant(platform::com::SafeArray::vector(VT_I4, 0))), S_OK);
}

TEST_F(Service, ReadByNameWithoutHandlesKeepsNoItem)
{
    platform::com::Variant values, errors, qualities;
    // A null handles pointer, an empty handles variant and a newer read by name all read without
    // creating an item.
    ASSERT_EQ(older()->ReadItems(bstrs({"MB0"}), nullptr, 0, &values, &errors, &qualities), S_OK);
    platform::com::Variant empty;
    ASSERT_EQ(older()->ReadItems(bstrs({"MB0"}), &empty, 0, &values, &errors, &qualities), S_OK);
    read(bstrs({"MB0"}));
    EXPECT_EQ(service->itemCount(), 0u);
}

TEST_F(Service, WriteByHandleNeverReachesAnotherItem)
{
    const auto handles = create({"MB1", "MB2"});
    ASSERT_EQ(older()->RemoveItems(longs({handles[1]})), S_OK);
    const std::int32_t fresh = create({"MB3"})[0];
    EXPECT_NE(fresh, handles[1]) << "a removed handle is not handed out again";

    platform::com::Variant errors, qualities;
    // Handles: MB1's valid handle, MB2's removed handle, and the unknown 12345. A given handle is
    // never replaced by the name, even when it is invalid, so MB7 stays 0.
    platform::com::Variant inOut = longs({handles[0], handles[1], 12345});
    ASSERT_EQ(older()->WriteItems(
                  bstrs({"MB7", "MB7", "MB7"}), &inOut,
                  variants({platform::com::Variant(std::int32_t{1}), platform::com::Variant(std::int32_t{2}),
                            platform::com::Variant(std::int32_t{3})}),
                  &errors, &qualities),
              S_OK);
    EXPECT_EQ(intAt(errors, 0), 0);
    EXPECT_EQ(intAt(errors, 1), OPC_E_INVALIDHANDLE);
    EXPECT_EQ(intAt(errors, 2), OPC_E_INVALIDHANDLE);
    // A refused item gets quality 0.
    EXPECT_EQ(intAt(qualities, 1), 0);
    EXPECT_EQ(valueOf("MB1"), platform::com::Variant(std::uint8_t{1}));
    EXPECT_EQ(valueOf("MB2"), platform::com::Variant(std::uint8_t{0}));
    EXPECT_EQ(valueOf("MB7"), platform::com::Variant(std::uint8_t{0}));

    // The newer form: a handle wins over the name, names may be left out.
    ASSERT_EQ(newer()->WriteItems(bstrs({"MB7"}), longs({fresh}),
                                  variants({platform::com::Variant(std::int32_t{5})}), &errors),
              S_OK);
    // With missing names, the newer write goes by handle alone.
    ASSERT_EQ(newer()->WriteItems(platform::com::Variant::missing(), longs({handles[0]}),
                                  variants({platform::com::Variant(std::int32_t{6})}), &errors),
              S_OK);
    EXPECT_EQ(valueOf("MB3"), platform::com::Variant(std::uint8_t{5}));
    EXPECT_EQ(valueOf("MB1"), platform::com::Variant(std::uint8_t{6}));
    EXPECT_EQ(valueOf("MB7"), platform::com::Variant(std::uint8_t{0}));
}

TEST_F(Service, CreateItemsReportsCanonicalNamesTypesAndErrors)
{
    platform::com::Variant handles;
    // Names with lower bound 1, written in lower case. "e0.1" becomes "I0.1", and suffixes come
    // back in upper case. Q9.9 has bit 9, so it is unknown and gets handle 0.
    platform::com::Variant names = bstrs({"e0.1", "mw2:int", "db1.dbd0:real", "Q9.9"}, 1);
    platform::com::Variant canonical, types, errors;
    ASSERT_EQ(newer()->CreateItems(&handles, &names, &canonical, &types, &errors), S_OK);
    // The handles go in as an empty variant and come back as an array with the names' lower bound.
    EXPECT_EQ(lowerOf(handles), 1);
    EXPECT_NE(intAt(handles, 1), 0);
    EXPECT_EQ(at(canonical, 1), platform::com::Variant("I0.1"));
    EXPECT_EQ(at(canonical, 2), platform::com::Variant("MW2:INT"));
    EXPECT_EQ(intAt(types, 1), VT_UI1);
    EXPECT_EQ(intAt(types, 2), VT_I2);
    EXPECT_EQ(intAt(types, 3), VT_R4);
    EXPECT_EQ(intAt(handles, 4), 0);
    EXPECT_EQ(intAt(errors, 4), OPC_E_UNKNOWNITEMID);
    // Only the three accepted names made items.
    EXPECT_EQ(service->itemCount(), 3u);
}

TEST_F(Service, HandlesBelongToOneClient)
{
    const std::int32_t mine = create({"MB1"})[0];
    // A second service object on the same engine is another client with its own handles.
    auto other = platform::com::makeObject<VariableService>(engine);
    platform::com::Variant errors;
    IEngineVariables2* otherNewer = other.get();
    ASSERT_EQ(otherNewer->WriteItems(platform::com::Variant::missing(), longs({mine}),
                                     variants({platform::com::Variant(std::int32_t{4})}), &errors),
              S_OK);
    EXPECT_EQ(intAt(errors, 0), OPC_E_INVALIDHANDLE);
    // The other client's RemoveItems finds no such handle and returns S_FALSE.
    EXPECT_EQ(static_cast<IEngineVariables*>(other.get())->RemoveItems(longs({mine})), S_FALSE);
    EXPECT_EQ(service->itemCount(), 1u) << "another client cannot free my items";
    EXPECT_EQ(valueOf("MB1"), platform::com::Variant(std::uint8_t{0}));
}

// --- argument forms ------------------------------------------------------------

TEST_F(Service, WrongArgumentFormsAreRefusedAndChangeNothing)
{
    // Each case is a malformed call that must return E_INVALIDARG. The checks after the loop show
    // that none of them created a cookie, item or advise, wrote MB0, or kept a reference to the
    // sink.
    const platform::com::Variant name = platform::com::Variant("MB0");
    const platform::com::Variant two =
        variants({platform::com::Variant(std::int32_t{1}), platform::com::Variant(std::int32_t{2})});
    const platform::com::Variant one = variants({platform::com::Variant(std::int32_t{1})});
    platform::com::Variant matrix(platform::com::SafeArray::matrix(VT_BSTR, {0, 1}, {0, 1}));
    platform::com::Variant a, b, c, d, e;
    std::int32_t cookie = 0;
    auto sink = platform::com::makeObject<OlderSink>();

    struct Case {
        const char* what;
        std::function<HRESULT()> call;
    };
    const Case cases[] = {
        {"names not an array", [&] { return newer()->ReadItems(name, {}, 0, &a, &b, &c, &d, &e); }},
        {"names of numbers", [&] { return newer()->ReadItems(longs({1}), {}, 0, &a, &b, &c, &d, &e); }},
        {"names in two dimensions", [&] { return newer()->ReadItems(matrix, {}, 0, &a, &b, &c, &d, &e); }},
        {"nothing named", [&] { return newer()->ReadItems({}, {}, 0, &a, &b, &c, &d, &e); }},
        {"handles of text",
         [&] { return newer()->ReadItems(bstrs({"MB0"}), bstrs({"1"}), 0, &a, &b, &c, &d, &e); }},
        {"handles and names of different lengths",
         [&] {
             // One name with two handles is a length mismatch.
             return newer()->ReadItems(bstrs({"MB0"}), longs({0, 0}), 0, &a, &b, &c, &d, &e);
         }},
        {"in/out handles of reals",
         [&] {
             platform::com::Variant h = floats({0});
             return older()->ReadItems(bstrs({"MB0"}), &h, 0, &a, &b, &c);
         }},
        {"more values than names",
         [&] { return newer()->WriteItems(bstrs({"MB0"}), platform::com::Variant::missing(), two, &a); }},
        {"values not an array",
         [&] {
             return newer()->WriteItems(bstrs({"MB0"}), platform::com::Variant::missing(),
                                        platform::com::Variant(1.0), &a);
         }},
        {"fewer values than handles",
         [&] {
             platform::com::Variant h = zeros(2);
             return older()->WriteItems(bstrs({"MB0", "MB1"}), &h, one, &a, &b);
         }},
        {"unknown cookie",
         [&] {
             // 77 was never handed out as a cookie.
             std::int32_t unknown = 77;
             return newer()->AdviseItems(platform::com::Variant::missing(), longs({1}), longs({1}), nullptr,
                                         0, floats({0}), longs({0}), &a, &unknown, &b,
                                         platform::com::Variant::missing());
         }},
        {"client handles of another length",
         [&] {
             platform::com::Variant h = zeros(1);
             return older()->AdviseItems(bstrs({"MB0"}), &h, longs({1, 2}), sink.get(), 0, floats({0}),
                                         longs({0}), &a, &cookie, &b, {});
         }},
        {"dead bands of text",
         [&] {
             platform::com::Variant h = zeros(1);
             return older()->AdviseItems(bstrs({"MB0"}), &h, longs({1}), sink.get(), 0, bstrs({"x"}),
                                         longs({0}), &a, &cookie, &b, {});
         }},
        {"names in the newer advise",
         [&] {
             // The newer AdviseItems takes handles only; passing names is refused.
             return newer()->AdviseItems(bstrs({"MB0"}), longs({1}), longs({1}), sink.get(), 0, floats({0}),
                                         longs({0}), &a, &cookie, &b, platform::com::Variant::missing());
         }},
        {"no callback for a new advise",
         [&] {
             platform::com::Variant h = zeros(1);
             // A new advise (cookie 0) with a null sink is refused; adding to an existing cookie
             // may leave the sink out.
             return older()->AdviseItems(bstrs({"MB0"}), &h, longs({1}), nullptr, 0, floats({0}), longs({0}),
                                         &a, &cookie, &b, {});
         }},
        {"unadvise of an unknown cookie", [&] { return older()->Unadvise(5); }},
        {"activate of an unknown cookie", [&] { return newer()->ActivateAdvise(5); }},
        {"deactivate of an unknown cookie", [&] { return newer()->DeactivateAdvise(0); }},
        {"remove without an array",
         [&] { return older()->RemoveItems(platform::com::Variant(std::int32_t{1})); }},
        {"create with names of numbers",
         [&] {
             platform::com::Variant h, n = longs({1});
             return newer()->CreateItems(&h, &n, &a, &b, &c);
         }},
        {"create with handles of another length",
         [&] {
             platform::com::Variant h = zeros(2), n = bstrs({"MB0"});
             return newer()->CreateItems(&h, &n, &a, &b, &c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), E_INVALIDARG);
    }
    EXPECT_EQ(cookie, 0);
    EXPECT_EQ(service->itemCount(), 0u);
    EXPECT_EQ(service->adviseCount(), 0u);
    EXPECT_EQ(valueOf("MB0"), platform::com::Variant(std::uint8_t{0}));
    EXPECT_EQ(sink->refCount(), 1u);

    // A null handles pointer or a null cookie pointer gives E_POINTER rather than E_INVALIDARG.
    EXPECT_EQ(newer()->CreateItems(nullptr, &a, &b, &c, &d), E_POINTER);
    EXPECT_EQ(newer()->AdviseItems(platform::com::Variant::missing(), longs({1}), longs({1}), sink.get(), 0,
                                   floats({0}), longs({0}), &a, nullptr, &b,
                                   platform::com::Variant::missing()),
              E_POINTER);
    // The reserved methods of both interfaces return E_NOTIMPL.
    EXPECT_EQ(older()->Reserved2(), E_NOTIMPL);
    EXPECT_EQ(newer()->Reserved5(), E_NOTIMPL);
}

TEST_F(Service, AdviseNeedsACallbackOfAnEngineSinkInterface)
{
    // An object that is no engine sink.
    struct Plain final : platform::com::ComObject<IErrorInfo> {
        // Plain implements only IErrorInfo, so it has no engine sink interface to be queried for.
        HRESULT GetGUID(platform::com::Guid*) override { return S_OK; }
        HRESULT GetSource(std::string*) override { return S_OK; }
        HRESULT GetDescription(std::string*) override { return S_OK; }
        HRESULT GetHelpFile(std::string*) override { return S_OK; }
        HRESULT GetHelpContext(std::uint32_t*) override { return S_OK; }
    };
    auto plain = platform::com::makeObject<Plain>();
    platform::com::Variant h = zeros(1), a, b;
    std::int32_t cookie = 0;
    EXPECT_EQ(older()->AdviseItems(bstrs({"MB0"}), &h, longs({1}), plain->unknown(), 0, floats({0}),
                                   longs({0}), &a, &cookie, &b, {}),
              E_NOINTERFACE);
    // The refused advise left no item and no advise behind.
    EXPECT_EQ(service->itemCount(), 0u);
    EXPECT_EQ(service->adviseCount(), 0u);
}

// --- finding engines ---------------------------------------------------------

TEST(ServiceByName, FindsRegisteredEnginesOnly)
{
    const auto engine = std::make_shared<Engine>();
    ASSERT_TRUE(EngineRegistry::instance().add("Bench7", engine));
    platform::com::ComPtr<IUnknown> first, second;
    // Names are found regardless of case: "bench7" finds the engine registered as "Bench7".
    ASSERT_EQ(createVariableService("bench7", first), S_OK);
    ASSERT_EQ(createVariableService("Bench7", second), S_OK);
    EXPECT_FALSE(platform::com::sameObject(first.get(), second.get())) << "one service object per client";
    EXPECT_TRUE(first.queryInterface<IEngineVariables>());
    EXPECT_TRUE(first.queryInterface<IEngineVariables2>());
    // Both interfaces of one service object have the same COM identity.
    EXPECT_TRUE(platform::com::sameObject(first.queryInterface<IEngineVariables>().get(),
                                          first.queryInterface<IEngineVariables2>().get()));

    platform::com::ComPtr<IUnknown> none;
    // An unknown name gives MK_E_NOOBJECT and leaves the output null; a null engine gives no
    // service.
    EXPECT_EQ(createVariableService("Nowhere", none), MK_E_NOOBJECT);
    EXPECT_FALSE(none);
    EXPECT_FALSE(createVariableService(std::shared_ptr<Engine>()));
    // The registry is shared through instance(), so the entry is removed to keep it out of other
    // tests.
    EngineRegistry::instance().remove("Bench7");
}

// --- dispatch side -------------------------------------------------------------

TEST_F(Service, BothInterfacesAnswerInvoke)
{
    ASSERT_TRUE(engine->write("MW6", Value{std::int16_t{-5}}) == ItemError::None);
    auto dispatch2 = platform::com::queryInterface<IEngineVariables2>(service->unknown());
    ASSERT_TRUE(dispatch2);
    DISPID id = 0;
    // The name lookup returns the DISPID constant the service declares for ReadItems.
    ASSERT_EQ(platform::com::dispIdOf(dispatch2.get(), "ReadItems", id), S_OK);
    EXPECT_EQ(id, varctl::engine::DispIdReadItems);

    platform::com::Variant values, errors, qualities;
    // Arguments go by position, with outputs passed by reference so Invoke can fill them.
    ASSERT_EQ(platform::com::callMethod(
                  dispatch2.get(), id,
                  {bstrs({"MW6", "bad"}), platform::com::Variant::missing(),
                   platform::com::Variant(std::int32_t{0}), platform::com::Variant::byRef(&values),
                   platform::com::Variant::byRef(&errors), platform::com::Variant::byRef(&qualities)}),
              S_OK);
    EXPECT_EQ(at(values, 0), platform::com::Variant(std::int16_t{-5}));
    EXPECT_EQ(intAt(errors, 1), OPC_E_UNKNOWNITEMID);

    // The older interface through its own IDispatch: the in/out handles come back.
    auto dispatch1 = platform::com::queryInterface<IEngineVariables>(service->unknown());
    platform::com::Variant handles = zeros(1);
    // Through the older interface's IDispatch, the zero handle comes back as the created item's
    // handle.
    ASSERT_EQ(platform::com::callMethod(dispatch1.get(), "WriteItems",
                                        {bstrs({"MW6"}), platform::com::Variant::byRef(&handles),
                                         variants({platform::com::Variant(std::int32_t{44})}),
                                         platform::com::Variant::byRef(&errors),
                                         platform::com::Variant::byRef(&qualities)}),
              S_OK);
    EXPECT_NE(intAt(handles, 0), 0);
    EXPECT_EQ(valueOf("MW6"), platform::com::Variant(std::int16_t{44}));

    // The handles returned by Invoke remove the item that the write created.
    ASSERT_EQ(platform::com::callMethod(dispatch1.get(), "RemoveItems", {handles}), S_OK);
    EXPECT_EQ(service->itemCount(), 0u);
    EXPECT_EQ(
        platform::com::callMethod(dispatch1.get(), "Unadvise", {platform::com::Variant(std::int32_t{3})}),
        E_INVALIDARG);
    // The older dispatch does not know CreateItems, so the name lookup fails with
    // DISP_E_UNKNOWNNAME.
    EXPECT_EQ(platform::com::callMethod(dispatch1.get(), "CreateItems", {}), DISP_E_UNKNOWNNAME)
        << "CreateItems belongs to the newer interface only";

    platform::com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(dispatch2->GetTypeInfo(0, 0, info.put()), S_OK);
    TypeAttr attr;
    ASSERT_EQ(info->GetTypeAttr(attr), S_OK);
    // The type info reached through the newer dispatch describes IEngineVariables2.
    EXPECT_EQ(attr.guid, IEngineVariables2::iid);
}

TEST(SinkDispatch, OnDataChangeAnswersInvoke)
{
    auto sink = platform::com::makeObject<NewerSink>();
    IDispatch* d = static_cast<IEngineDataSink2*>(sink.get());
    // The newer callback takes six arguments: values, an empty one, client handles (9), qualities
    // (0xC0), another empty one, and errors.
    ASSERT_EQ(platform::com::callMethod(d, "OnDataChange",
                                        {variants({platform::com::Variant(std::int32_t{5})}),
                                         platform::com::Variant(), longs({9}), longs({0xC0}),
                                         platform::com::Variant(), longs({0})}),
              S_OK);
    ASSERT_EQ(sink->recorder.calls.size(), 1u);
    EXPECT_EQ(sink->recorder.calls[0].samples[0].clientHandle, 9);
    EXPECT_EQ(sink->recorder.calls[0].samples[0].quality, 0xC0);

    auto older = platform::com::makeObject<OlderSink>();
    IDispatch* d1 = static_cast<IEngineDataSink*>(older.get());
    // The older callback takes three arguments, and its second one is recorded as the quality (8
    // here).
    EXPECT_EQ(platform::com::callMethod(d1, varctl::engine::DispIdOnDataChange,
                                        {variants({platform::com::Variant(true)}), longs({8}), longs({2})}),
              S_OK);
    ASSERT_EQ(older->recorder.calls.size(), 1u);
    EXPECT_EQ(older->recorder.calls[0].samples[0].quality, 8);
}

} // namespace
} // namespace softplc::service
