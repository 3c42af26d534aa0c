/*
 * Exercises TestControl through its COM interfaces. It covers identity and class id, stream
 * persistence against a fixed reference and an older layout, and loads that fail without side
 * effects. It also covers reset and property-bag persistence with defaults, and the modified flag.
 * Other tests cover notify and event sinks, event freezing, extent refusal and running without a
 * client site. ControlTest makes one control per test and queries its persistence interfaces. A
 * final test checks that a control that references itself during final release is destroyed once.
 */
#include "tests/platform/hosting/TestControl.h"

#include "platform/hosting/PropExchange.h"
#include "platform/hosting/PropertyBag.h"

#include <gtest/gtest.h>

#include <tuple>

using Bytes = std::vector<std::uint8_t>;

namespace {

// The stream of a control with version 2.0, extent 635 x 688, defaults
// everywhere and "Alpha" as caption: 41 bytes.
const Bytes reference{0x00, 0x00, 0x02, 0x00, 0x7B, 0x02, 0x00, 0x00, 0xB0, 0x02, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x05, 'A',  'l',  'p',  'h',  'a',  0x01, 0x00, 0x00};

// Gathers every persisted field and the extent into one tuple, so one comparison shows a load
// changed all of them or none.
auto state(const TestControl& c)
{
    return std::tuple(c.caption, c.enabled, c.count, c.rate, c.ratio, c.multiple, c.source, c.host, c.verbose,
                      c.listA, c.listB, c.extent());
}

// Implements both sink interfaces on one object so a single instance can be advised on both
// connection points. OnChanged logs DISPIDs, and Invoke logs each event's DISPID and arguments.
// Type information and name lookup are refused.
class RecordingSink final : public platform::com::ComObject<IPropertyNotifySink, IDispatch> {
public:
    std::vector<DISPID> changed;
    std::vector<std::pair<DISPID, std::vector<platform::com::Variant>>> events;
    HRESULT OnChanged(DISPID id) override
    {
        changed.push_back(id);
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
    HRESULT GetTypeInfoCount(std::uint32_t* n) override { return (*n = 0, S_OK); }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const platform::com::Guid&, const std::string*, std::uint32_t, LCID,
                          DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, LCID, std::uint16_t, DispParams& p, platform::com::Variant*, ExcepInfo*,
                   std::uint32_t*) override
    {
        events.emplace_back(id, p.args);
        return S_OK;
    }
};

class ControlTest : public testing::Test {
protected:
    // Members initialise in declaration order, so control exists before the two queries below use
    // it.
    platform::com::ComPtr<TestControl> control = platform::com::makeObject<TestControl>();
    platform::com::ComPtr<IPersistStream> stream = control.queryInterface<IPersistStream>();
    platform::com::ComPtr<IPersistPropertyBag> bagPersist = control.queryInterface<IPersistPropertyBag>();

    // Saves with Dirty::Clear, which also resets the modified flag.
    Bytes save()
    {
        Bytes data;
        EXPECT_EQ(stream->Save(data, platform::hosting::Dirty::Clear), S_OK);
        return data;
    }

    // Connects sink to the connection point for iid and returns the cookie. Failures are reported
    // without stopping the test, leaving the cookie at 0.
    std::uint32_t advise(const platform::com::Guid& iid, IUnknown* sink)
    {
        platform::com::ComPtr<IConnectionPoint> point;
        EXPECT_EQ(control->FindConnectionPoint(iid, point.put()), S_OK);
        std::uint32_t cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        return cookie;
    }
};

TEST_F(ControlTest, answersItsInterfacesAsOneObject)
{
    auto dispatch = control.queryInterface<IDispatch>();
    auto own = control.queryInterface<ITestControl>();
    auto embedded = control.queryInterface<IEmbeddedObject>();
    ASSERT_TRUE(dispatch && own && embedded && stream && bagPersist);
    // Interfaces obtained separately must resolve to one object identity.
    EXPECT_TRUE(platform::com::sameObject(dispatch.get(), embedded.get()));
    EXPECT_TRUE(platform::com::sameObject(own.get(), stream.get()));
    platform::com::Guid clsid;
    ASSERT_EQ(stream->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestControl);
}

TEST_F(ControlTest, savesTheReferenceStreamAndLoadsItBack)
{
    // A fresh control must save byte for byte as reference, which fixes the field order of
    // doPropExchange.
    EXPECT_EQ(save(), reference);

    auto other = platform::com::makeObject<TestControl>();
    // other starts from different values so that the load must overwrite them.
    other->caption = "other";
    other->count = 1;
    ASSERT_EQ(other->Load(std::span(reference)), S_OK);
    EXPECT_EQ(state(*other), state(*control));
    EXPECT_EQ(other->extent(), (platform::hosting::Extent{635, 688}));
    Bytes again;
    // Saving with Dirty::Keep after the load reproduces the same bytes.
    ASSERT_EQ(other->Save(again, platform::hosting::Dirty::Keep), S_OK);
    EXPECT_EQ(again, reference);
}

TEST_F(ControlTest, olderVersionReadsItsOwnFieldSet)
{
    // Version 1.0: the source string directly after the float, no flag, no host.
    const Bytes v1{0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x80, 0x3F, 0x03, 's',  'r',  'c',  0x02, 'C',  'x',  0x00, 0x00, 0x00};
    // Sets fields that a version 1.0 stream lacks, to show the load resets them instead of keeping
    // them.
    control->multiple = true;
    control->host = "pc";
    ASSERT_EQ(control->Load(std::span(v1)), S_OK);
    EXPECT_FALSE(control->enabled);
    EXPECT_EQ(control->count, 5);
    EXPECT_EQ(control->rate, 6);
    EXPECT_EQ(control->ratio, 1.0f);
    EXPECT_EQ(control->source, "src");
    EXPECT_FALSE(control->multiple);
    EXPECT_EQ(control->host, "");
    EXPECT_EQ(control->caption, "Cx");
    EXPECT_FALSE(control->verbose);
    EXPECT_EQ(control->extent(), (platform::hosting::Extent{16, 32}));
}

TEST_F(ControlTest, everyTruncationFailsAndKeepsThePreviousValues)
{
    control->caption = "kept";
    control->count = 3;
    control->listA = "a,";
    // Marks the control modified so the later IsDirty shows a failed load does not clear the flag.
    control->setModified();
    const auto before = state(*control);
    // Every prefix shorter than the full stream, including the empty one, must fail and leave all
    // fields and the extent as they were. exchangesDone staying 0 shows no exchange completed.
    for (std::size_t n = 0; n < reference.size(); ++n) {
        const HRESULT h = stream->Load(std::span(reference.data(), n));
        EXPECT_EQ(h, STG_E_READFAULT) << "length " << n;
        EXPECT_EQ(state(*control), before) << "length " << n;
    }
    EXPECT_EQ(stream->IsDirty(), S_OK);
    EXPECT_EQ(control->exchangesDone, 0);
}

TEST_F(ControlTest, aLengthPrefixBeyondTheDataKeepsThePreviousValues)
{
    Bytes bad = reference;
    bad[32] = 0x40; // caption length 64, with 8 bytes left
    control->count = 3;
    const auto before = state(*control);
    // The fields before the caption parse fine, yet none of them may be applied.
    EXPECT_EQ(stream->Load(std::span(bad)), STG_E_READFAULT);
    EXPECT_EQ(state(*control), before);
}

TEST_F(ControlTest, resetTakesDefaultsAndKeepsPropertiesWithout)
{
    control->enabled = false;
    control->count = 1;
    control->rate = 2;
    control->ratio = 3;
    control->verbose = false;
    control->caption = "mine";
    control->source = "src";
    control->multiple = true;
    control->setModified();
    // InitNew gives fields that have a default their default and leaves caption, source and
    // multiple alone. It then clears the modified flag after one exchange.
    ASSERT_EQ(stream->InitNew(), S_OK);
    EXPECT_TRUE(control->enabled);
    EXPECT_EQ(control->count, 100);
    EXPECT_EQ(control->rate, 100);
    EXPECT_EQ(control->ratio, 0.0f);
    EXPECT_TRUE(control->verbose);
    EXPECT_EQ(control->caption, "mine");
    EXPECT_EQ(control->source, "src");
    EXPECT_TRUE(control->multiple);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    EXPECT_EQ(control->exchangesDone, 1);
}

TEST_F(ControlTest, propertyBagRoundTripByName)
{
    control->caption = "Named";
    control->ratio = 0.5f;
    control->multiple = true;
    auto bag = platform::com::makeObject<platform::hosting::PropertyBag>();
    ASSERT_EQ(bagPersist->Save(bag.get(), platform::hosting::Dirty::Clear), S_OK);
    platform::com::Variant v;
    // Reading "caption" finds the value the control stored as "Caption".
    ASSERT_EQ(bag->Read("caption", v), S_OK);
    EXPECT_EQ(v, platform::com::Variant("Named"));
    ASSERT_EQ(bag->Read("Ratio", v), S_OK);
    EXPECT_EQ(v, platform::com::Variant(0.5f));
    // The bag also carries a Version entry.
    ASSERT_EQ(bag->Read("Version", v), S_OK);

    auto other = platform::com::makeObject<TestControl>();
    ASSERT_EQ(other->Load(bag.get()), S_OK);
    EXPECT_EQ(state(*other), state(*control));
}

TEST_F(ControlTest, bagLoadGivesMissingNamesTheirDefaults)
{
    control->count = 5;       // has a default
    control->caption = "own"; // has none
    auto bag = platform::com::makeObject<platform::hosting::PropertyBag>();
    ASSERT_EQ(bag->Write("Rate", platform::com::Variant("250")), S_OK); // text converts to the member's type
    // Count is absent, so it returns to its default 100. Caption has no default and keeps "own".
    ASSERT_EQ(bagPersist->Load(bag.get()), S_OK);
    EXPECT_EQ(control->count, 100);
    EXPECT_EQ(control->rate, 250);
    EXPECT_EQ(control->caption, "own");
}

TEST_F(ControlTest, bagValueOfTheWrongTypeKeepsItsFieldAndTheRestLoads)
{
    control->count = 5;
    control->caption = "own";
    auto bag = platform::com::makeObject<platform::hosting::PropertyBag>();
    ASSERT_EQ(bag->Write("Caption", platform::com::Variant("new")), S_OK);
    ASSERT_EQ(bag->Write("Count", platform::com::Variant("many")), S_OK);
    ASSERT_EQ(bag->Write("Rate", platform::com::Variant("250")), S_OK);
    // A value that cannot convert is skipped for its own field only, and the load still succeeds
    // and applies the rest.
    EXPECT_EQ(bagPersist->Load(bag.get()), S_OK);
    EXPECT_EQ(control->count, 5); // "many" is no number: the count stays
    EXPECT_EQ(control->caption, "new");
    EXPECT_EQ(control->rate, 250);
    EXPECT_TRUE(control->enabled); // missing: its default
}

TEST_F(ControlTest, modifiedFlagFollowsChangesSavesAndLoads)
{
    // A dispatch put sets the flag and a Keep save leaves it set. A Clear save resets it, and a
    // successful load clears it even though setModified ran before.
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    ASSERT_EQ(
        platform::com::putProperty(control->dispatch(), "Count", platform::com::Variant(std::int32_t{7})),
        S_OK);
    EXPECT_EQ(stream->IsDirty(), S_OK);
    Bytes data;
    ASSERT_EQ(stream->Save(data, platform::hosting::Dirty::Keep), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_OK);
    ASSERT_EQ(stream->Save(data, platform::hosting::Dirty::Clear), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    control->setModified();
    ASSERT_EQ(stream->Load(std::span(data)), S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
}

TEST_F(ControlTest, propertyChangesReachNotifySinksAndEventsReachEventSinks)
{
    auto sink = platform::com::makeObject<RecordingSink>();
    advise(IPropertyNotifySink::iid, sink->unknown());
    advise(IID_TestControlEvents, sink->unknown());
    ASSERT_EQ(platform::com::putProperty(control->dispatch(), "Caption", platform::com::Variant("x")), S_OK);
    // Calling boundPropertyChanged directly reaches only notify sinks. The sink therefore sees two
    // changes but just the one event from the Caption put.
    control->boundPropertyChanged(DISPID_UNKNOWN);
    EXPECT_EQ(sink->changed, (std::vector<DISPID>{TestDispId::Caption, DISPID_UNKNOWN}));
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, TestDispId::ChangedEvent);
    EXPECT_EQ(sink->events[0].second,
              (std::vector{platform::com::Variant(std::int32_t{TestDispId::Caption})}));
}

TEST_F(ControlTest, frozenEventsAreDroppedAndFreezesNest)
{
    auto sink = platform::com::makeObject<RecordingSink>();
    advise(IID_TestControlEvents, sink->unknown());
    // Freezes nest as a count. Event 5 fires at depth 2 and event 6 at depth 1, and both are
    // dropped. Only 7, fired after the second release, arrives.
    ASSERT_EQ(control->FreezeEvents(platform::hosting::EventFreeze::Frozen), S_OK);
    ASSERT_EQ(control->FreezeEvents(platform::hosting::EventFreeze::Frozen), S_OK);
    control->fireEvent(5, {});
    ASSERT_EQ(control->FreezeEvents(platform::hosting::EventFreeze::Released), S_OK);
    control->fireEvent(6, {});
    ASSERT_EQ(control->FreezeEvents(platform::hosting::EventFreeze::Released), S_OK);
    control->fireEvent(7, {});
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, 7);
    // Each FreezeEvents call, freezing or releasing, reaches onFreezeEvents.
    EXPECT_EQ(control->freezes.size(), 4u);
}

TEST_F(ControlTest, extentChangesCanBeRefused)
{
    const platform::hosting::Extent initial = control->extent();
    EXPECT_EQ(initial, platform::hosting::extentFromPixels(24, 26));
    control->refuseResize = true;
    // onSetExtent returning false makes SetExtent fail with E_FAIL, keep the extent and leave the
    // control unmodified. An accepted change marks it modified.
    EXPECT_EQ(control->SetExtent({1000, 1000}), E_FAIL);
    EXPECT_EQ(control->extent(), initial);
    EXPECT_EQ(stream->IsDirty(), S_FALSE);
    control->refuseResize = false;
    EXPECT_EQ(control->SetExtent({1000, 500}), S_OK);
    EXPECT_EQ(control->extent(), (platform::hosting::Extent{1000, 500}));
    EXPECT_EQ(stream->IsDirty(), S_OK);
}

TEST_F(ControlTest, withoutSiteTheControlRuns)
{
    IClientSite* site = nullptr;
    // Without a site, GetClientSite fails and gives null, and ambient queries fall back to run
    // mode and an empty display name.
    EXPECT_EQ(control->GetClientSite(&site), E_FAIL);
    EXPECT_EQ(site, nullptr);
    EXPECT_EQ(control->ambientUserMode(), platform::hosting::UserMode::Run);
    EXPECT_EQ(control->ambientDisplayName(), "");
}

TEST_F(ControlTest, connectionPointsAreTheNotifyAndEventInterfaces)
{
    std::vector<platform::com::ComPtr<IConnectionPoint>> points;
    ASSERT_EQ(control->EnumConnectionPoints(points), S_OK);
    // The two points are property notification and the events interface. IDispatch is not one of
    // them.
    ASSERT_EQ(points.size(), 2u);
    platform::com::ComPtr<IConnectionPoint> none;
    EXPECT_EQ(control->FindConnectionPoint(IDispatch::iid, none.put()), CONNECT_E_NOCONNECTION);
    std::vector<platform::com::Guid> pages;
    ASSERT_EQ(control->GetPages(pages), S_OK);
    EXPECT_EQ(pages, std::vector{CLSID_TestPage});
}

// Disconnecting at final release may run code that keeps the control alive
// for a moment; the control must still be freed exactly once.
class SelfHoldingControl final : public platform::hosting::Control {
public:
    // Counts destructor runs and is reset at the start of the test.
    static inline int destroyed = 0;
    SelfHoldingControl()
        : Control(CLSID_TestControl)
    {}
    ~SelfHoldingControl() override { ++destroyed; }

protected:
    void finalRelease() override
    {
        // The reference taken here raises the count again during final release, and it is dropped
        // before this method returns.
        platform::com::ComPtr<IUnknown> keepAlive(unknown());
        fireEvent(1, {});
        Control::finalRelease();
    }
};

TEST(ControlLifetime, referenceTakenDuringFinalReleaseDoesNotFreeTwice)
{
    SelfHoldingControl::destroyed = 0;
    {
        auto control = platform::com::makeObject<SelfHoldingControl>();
        // A second interface pointer means final release comes only after both go out of scope.
        auto other = control.queryInterface<IPersistStream>();
    }
    EXPECT_EQ(SelfHoldingControl::destroyed, 1);
}

} // namespace
