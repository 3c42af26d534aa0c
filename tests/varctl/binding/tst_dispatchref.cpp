/*
 * Unit tests for CDispatchRef, run against ScriptedDispatch, a fake whose queued scripts supply
 * the HRESULTs of successive Invoke and GetIDsOfNames calls and whose log records each call's
 * flags, locale and exception-info use. Parameterised tables fix the order of retries. A property
 * get tries GET, then METHOD, then a GET with EXCEPINFO. A put tries the system locale, then
 * neutral, then a final put with EXCEPINFO. Name lookup uses the user locale, then neutral.
 * Property names are searched in the type descriptions from the last one back, and control names
 * come from the first source that answers. Other tests cover an empty reference, reference
 * counting, text conversion, and reaching the extender through the client site.
 */
#include "varctl/binding/DispatchRef.h"

#include "tests/varctl/binding/ScriptedDispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace varctl::binding;
using platform::com::ComPtr;
using platform::com::Variant;
using Call = ScriptedDispatch::Call;

namespace {

// DISPIDs given to the scripted properties; IdName and IdIndex are reused on both objects and
// extenders so each can answer Name and Index.
constexpr DISPID IdText = 7;
constexpr DISPID IdName = 20;
constexpr DISPID IdIndex = 21;

// Reduces one logged Invoke to the three things the tables compare; the defaulted == compares all
// of them, so a missing EXCEPINFO on a last attempt counts as a mismatch.
struct Attempt {
    std::uint16_t flags;
    LCID lcid;
    bool withExcepInfo;
    friend bool operator==(const Attempt&, const Attempt&) = default;
};

// gtest prints a failing Attempt with this, for example "{flags 2, lcid 0, excep}", instead of raw
// bytes.
void PrintTo(const Attempt& a, std::ostream* os)
{
    *os << "{flags " << a.flags << ", lcid " << a.lcid << (a.withExcepInfo ? ", excep" : "") << "}";
}

// Only Invoke calls are taken, in the order they were made; other logged calls are ignored.
std::vector<Attempt> attemptsOf(const ScriptedDispatch& object)
{
    std::vector<Attempt> r;
    for (const Call& c : object.invokes())
        r.push_back({c.flags, c.lcid, c.withExcepInfo});
    return r;
}

// The six shapes an attempt can take; only the Last* attempts pass an EXCEPINFO.
const Attempt Get{DISPATCH_PROPERTYGET, LOCALE_NEUTRAL, false};
const Attempt Method{DISPATCH_METHOD, LOCALE_NEUTRAL, false};
const Attempt LastGet{DISPATCH_PROPERTYGET, LOCALE_NEUTRAL, true};
const Attempt SystemPut{DISPATCH_PROPERTYPUT, LOCALE_SYSTEM_DEFAULT, false};
const Attempt NeutralPut{DISPATCH_PROPERTYPUT, LOCALE_NEUTRAL, false};
const Attempt LastPut{DISPATCH_PROPERTYPUT, LOCALE_NEUTRAL, true};

// script holds one HRESULT per Invoke in turn, status is what the call must return, and attempts
// is the exact Invoke sequence expected.
struct AttemptCase {
    const char* label;
    std::vector<HRESULT> script;
    HRESULT status;
    std::vector<Attempt> attempts;
};

void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.label; }

class GetProperty : public testing::TestWithParam<AttemptCase> {};

TEST_P(GetProperty, triesGetThenMethodThenALastGet)
{
    const AttemptCase& c = GetParam();
    auto object = platform::com::makeObject<ScriptedDispatch>();
    object->addProperty("Text", IdText, Variant("hello"));
    // Each scripted HRESULT answers one Invoke; once the script runs out the object answers
    // normally. For example, {E_FAIL, DISP_E_MEMBERNOTFOUND} fails Get and Method, so LastGet
    // returns "hello".
    object->invokeScript.assign(c.script.begin(), c.script.end());
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));

    // Starting from "stale" shows that a success replaces the value and a failure clears it to an
    // empty Variant.
    Variant value("stale");
    EXPECT_EQ(ref.GetProperty(IdText, value), c.status);
    EXPECT_EQ(attemptsOf(*object), c.attempts);
    EXPECT_EQ(value, SUCCEEDED(c.status) ? Variant("hello") : Variant());
}

// When all three attempts fail, the last one's status is translated: member-not-found gives
// hr(0x800A0003), type mismatch gives hr(0x800A0005), E_FAIL gives QZ_E_FAILURE and an exception
// gives E_POINTER.
const AttemptCase getCases[] = {
    {"get answers", {}, S_OK, {Get}},
    {"method answers", {DISP_E_MEMBERNOTFOUND}, S_OK, {Get, Method}},
    {"last get answers", {E_FAIL, DISP_E_MEMBERNOTFOUND}, S_OK, {Get, Method, LastGet}},
    {"all fail: member not found",
     {DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND},
     hr(0x800A0003),
     {Get, Method, LastGet}},
    {"all fail: type mismatch last",
     {E_FAIL, E_FAIL, DISP_E_TYPEMISMATCH},
     hr(0x800A0005),
     {Get, Method, LastGet}},
    {"all fail: E_FAIL last", {E_FAIL, E_FAIL, E_FAIL}, QZ_E_FAILURE, {Get, Method, LastGet}},
    {"all fail: exception last", {E_FAIL, E_FAIL, DISP_E_EXCEPTION}, E_POINTER, {Get, Method, LastGet}},
};

INSTANTIATE_TEST_SUITE_P(Table, GetProperty, testing::ValuesIn(getCases));

class PutProperty : public testing::TestWithParam<AttemptCase> {};

TEST_P(PutProperty, triesSystemLocaleThenNeutralThenALastPut)
{
    const AttemptCase& c = GetParam();
    auto object = platform::com::makeObject<ScriptedDispatch>();
    object->addProperty("Text", IdText, Variant("old"));
    object->invokeScript.assign(c.script.begin(), c.script.end());
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));

    // Every attempt, not only the first, must carry the single argument 42 named as
    // DISPID_PROPERTYPUT.
    EXPECT_EQ(ref.PutProperty(IdText, Variant(std::int32_t{42})), c.status);
    EXPECT_EQ(attemptsOf(*object), c.attempts);
    for (const Call& call : object->invokes()) {
        EXPECT_EQ(call.args, std::vector<Variant>{Variant(std::int32_t{42})});
        EXPECT_EQ(call.namedArgs, std::vector<DISPID>{DISPID_PROPERTYPUT});
    }
    // The stored value changes only when some attempt succeeds; otherwise it stays "old".
    EXPECT_EQ(*object->valueOf(IdText), SUCCEEDED(c.status) ? Variant(std::int32_t{42}) : Variant("old"));
}

// DISP_E_UNKNOWNLCID on the system-locale put moves on to a neutral put. Among final failures,
// member-not-found maps as it does for gets, a refused value such as CTL_E_SETNOTSUPPORTED passes
// through unchanged, and an exception becomes E_POINTER.
const AttemptCase putCases[] = {
    {"system locale answers", {}, S_OK, {SystemPut}},
    {"neutral locale answers", {DISP_E_UNKNOWNLCID}, S_OK, {SystemPut, NeutralPut}},
    {"last put answers", {E_FAIL, E_FAIL}, S_OK, {SystemPut, NeutralPut, LastPut}},
    {"all fail: member not found",
     {DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND, DISP_E_MEMBERNOTFOUND},
     hr(0x800A0003),
     {SystemPut, NeutralPut, LastPut}},
    {"all fail: refused value",
     {E_FAIL, E_FAIL, CTL_E_SETNOTSUPPORTED},
     CTL_E_SETNOTSUPPORTED,
     {SystemPut, NeutralPut, LastPut}},
    {"all fail: exception last",
     {E_FAIL, E_FAIL, DISP_E_EXCEPTION},
     E_POINTER,
     {SystemPut, NeutralPut, LastPut}},
};

INSTANTIATE_TEST_SUITE_P(Table, PutProperty, testing::ValuesIn(putCases));

struct ResolveCase {
    const char* label;
    std::string name;
    std::vector<HRESULT> script;
    HRESULT status;
    std::vector<LCID> locales;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.label; }

class ResolveName : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveName, userLocaleThenNeutral)
{
    const ResolveCase& c = GetParam();
    auto object = platform::com::makeObject<ScriptedDispatch>();
    object->addProperty("Value", IdText, Variant(1));
    object->namesScript.assign(c.script.begin(), c.script.end());
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));

    // 12345 marks "untouched": on failure the id must keep it, and on success it becomes IdText.
    DISPID id = 12345;
    EXPECT_EQ(ref.GetDispId(c.name, id), c.status);
    EXPECT_EQ(id, SUCCEEDED(c.status) ? IdText : 12345);
    std::vector<LCID> locales;
    // No Invoke happens here, so every logged call is a name lookup and its locale is recorded.
    for (const Call& call : object->calls)
        locales.push_back(call.lcid);
    EXPECT_EQ(locales, c.locales);
}

// The unknown name is tried in both locales and gives DISP_E_UNKNOWNNAME. When the neutral retry
// fails with E_FAIL, that second status is returned. An empty name is refused with E_INVALIDARG
// before any lookup.
const ResolveCase resolveCases[] = {
    {"user locale", "Value", {}, S_OK, {LOCALE_USER_DEFAULT}},
    {"neutral locale", "Value", {DISP_E_UNKNOWNLCID}, S_OK, {LOCALE_USER_DEFAULT, LOCALE_NEUTRAL}},
    {"unknown name", "ValueQuality", {}, DISP_E_UNKNOWNNAME, {LOCALE_USER_DEFAULT, LOCALE_NEUTRAL}},
    {"second failure decides",
     "Value",
     {DISP_E_UNKNOWNLCID, E_FAIL},
     E_FAIL,
     {LOCALE_USER_DEFAULT, LOCALE_NEUTRAL}},
    {"no name", "", {}, E_INVALIDARG, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ResolveName, testing::ValuesIn(resolveCases));

TEST(DispatchRef, emptyReferenceCallsNothing)
{
    const CDispatchRef empty;
    Variant value("kept");
    std::string text = "kept";
    DISPID id = 5;
    ComPtr<IDispatch> extender;
    // Every public operation, both by DISPID and by name, must fail the same way on an empty
    // reference.
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> operations = {
        {"GetDispId", [&] { return empty.GetDispId("Text", id); }},
        {"GetProperty", [&] { return empty.GetProperty(IdText, value); }},
        {"GetProperty by name", [&] { return empty.GetProperty("Text", value); }},
        {"GetPropertyText", [&] { return empty.GetPropertyText(IdText, text); }},
        {"GetPropertyText by name", [&] { return empty.GetPropertyText("Text", text); }},
        {"PutProperty", [&] { return empty.PutProperty(IdText, Variant(1)); }},
        {"PutProperty by name", [&] { return empty.PutProperty("Text", Variant(1)); }},
        {"PutPropertyText", [&] { return empty.PutPropertyText(IdText, "x"); }},
        {"PutPropertyText by name", [&] { return empty.PutPropertyText("Text", "x"); }},
        {"GetPropertyName", [&] { return empty.GetPropertyName(IdText, text); }},
        {"GetExtendedControl", [&] { return empty.GetExtendedControl(extender); }},
        {"GetControlName", [&] { return empty.GetControlName(text); }},
    };
    // The label follows a failure message, so it shows which operation broke.
    for (const auto& [label, call] : operations)
        EXPECT_EQ(call(), QZ_E_NOTCONNECTED) << label;
    // Failing with QZ_E_NOTCONNECTED must leave every output argument as it was.
    EXPECT_EQ(value, Variant("kept"));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(id, 5);
}

TEST(DispatchRef, referenceIsCountedAndQueriedFromOtherInterfaces)
{
    auto object = platform::com::makeObject<ScriptedDispatch>();
    const auto before = object->refCount();
    {
        // Building from an IUnknown queries for IDispatch and holds one reference. From before+1,
        // the copy adds one (before+2) and Release() drops it (before+1). Assigning the object
        // adds one again, and assigning null drops it back to before+1.
        CDispatchRef fromEmbedded(static_cast<IUnknown*>(static_cast<IEmbeddedObject*>(object.get())));
        EXPECT_EQ(fromEmbedded.GetDispatch(), static_cast<IDispatch*>(object.get()));
        EXPECT_EQ(object->refCount(), before + 1);
        CDispatchRef copy = fromEmbedded;
        EXPECT_EQ(object->refCount(), before + 2);
        copy.Release();
        EXPECT_TRUE(copy.IsEmpty());
        copy = static_cast<IDispatch*>(object.get());
        copy = static_cast<IDispatch*>(nullptr);
        EXPECT_EQ(object->refCount(), before + 1);
    }
    // Leaving the scope destroys fromEmbedded, which returns the count to where it started.
    EXPECT_EQ(object->refCount(), before);

    auto site = platform::com::makeObject<ScriptedSite>();
    // A site answers IDispatch too; an object without it leaves the reference empty.
    EXPECT_FALSE(CDispatchRef(static_cast<IUnknown*>(static_cast<IControlSite*>(site.get()))).IsEmpty());
    EXPECT_TRUE(CDispatchRef(static_cast<IUnknown*>(nullptr)).IsEmpty());
}

TEST(DispatchRef, textGetsAndPutsConvert)
{
    auto object = platform::com::makeObject<ScriptedDispatch>();
    object->addProperty("Value", IdText, Variant(std::int32_t{42}));
    // A null Variant cannot become text, so GetPropertyText returns DISP_E_TYPEMISMATCH and leaves
    // text alone.
    object->addProperty("Broken", IdName, Variant::null());
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));

    std::string text;
    ASSERT_EQ(ref.GetPropertyText("Value", text), S_OK);
    EXPECT_EQ(text, "42");

    text = "kept";
    EXPECT_EQ(ref.GetPropertyText(IdName, text), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(ref.GetPropertyText("Missing", text), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(text, "kept");

    // The text is stored as a BSTR "17" even though the property held a VT_I4; no conversion back
    // to the old type happens.
    ASSERT_EQ(ref.PutPropertyText("Value", "17"), S_OK);
    EXPECT_EQ(*object->valueOf(IdText), Variant("17"));
    EXPECT_EQ(object->valueOf(IdText)->vt(), VT_BSTR);

    // A name that does not resolve stops before any Invoke.
    object->calls.clear();
    // The failed name lookup alone decides the result, as the empty Invoke log checked below
    // shows.
    EXPECT_EQ(ref.PutProperty("Missing", Variant(1)), DISP_E_UNKNOWNNAME);
    Variant value;
    EXPECT_EQ(ref.GetProperty("Missing", value), DISP_E_UNKNOWNNAME);
    EXPECT_TRUE(object->invokes().empty());
}

// Builds type information with one property-get description that gives id the name name; every
// other part is left empty.
ComPtr<ITypeInfo> typeInfoWith(DISPID id, std::string name)
{
    return platform::com::makeTypeInfo(
        TypeAttr{}, {FuncDesc{id, std::move(name), InvokeKind::PropertyGet, VT_I4, {}, 0}}, {});
}

// failures maps a type-info index to the HRESULT GetTypeInfo returns for it, countFailure makes
// GetTypeInfoCount fail, and infosAsked lists the indices expected to be requested, in order.
struct NameCase {
    const char* label;
    std::vector<std::optional<std::string>> infos; // a name for IdText, or no description of it
    std::map<std::uint32_t, HRESULT> failures;
    std::optional<HRESULT> countFailure;
    HRESULT status;
    std::string name;
    std::vector<DISPID> infosAsked;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class PropertyName : public testing::TestWithParam<NameCase> {};

TEST_P(PropertyName, searchesTypeDescriptionsFromTheLast)
{
    const NameCase& c = GetParam();
    auto object = platform::com::makeObject<ScriptedDispatch>();
    for (const auto& name : c.infos)
        object->typeInfos.push_back(name ? typeInfoWith(IdText, *name) : typeInfoWith(99, "Other"));
    object->typeInfoFailures = c.failures;
    object->typeInfoCountFailure = c.countFailure;
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));

    std::string name = "stale";
    EXPECT_EQ(ref.GetPropertyName(IdText, name), c.status);
    EXPECT_EQ(name, c.name);
    std::vector<DISPID> asked;
    for (const Call& call : object->calls) {
        if (call.kind != Call::Kind::TypeInfo)
            continue;
        asked.push_back(call.id);
        // Every GetTypeInfo request must use the system default locale.
        EXPECT_EQ(call.lcid, LOCALE_SYSTEM_DEFAULT);
    }
    EXPECT_EQ(asked, c.infosAsked);
}

// Indices are asked from the last down. In "first description knows it", index 1 only describes
// 99, so index 0 is asked and gives "First". A failing index is skipped, but when the only one
// fails its status is returned. With no type info the result is QZ_E_FAILURE, and every failure
// clears "stale" to "".
const NameCase nameCases[] = {
    {"no type information", {}, {}, std::nullopt, QZ_E_FAILURE, "", {}},
    {"count fails", {}, {}, E_NOTIMPL, E_NOTIMPL, "", {}},
    {"last description knows it", {"First", "Last"}, {}, std::nullopt, S_OK, "Last", {1}},
    {"first description knows it", {"First", std::nullopt}, {}, std::nullopt, S_OK, "First", {1, 0}},
    {"unreadable description skipped", {"First", "Last"}, {{1, E_FAIL}}, std::nullopt, S_OK, "First", {1, 0}},
    {"nobody knows it", {std::nullopt, std::nullopt}, {}, std::nullopt, TYPE_E_ELEMENTNOTFOUND, "", {1, 0}},
    {"found before a failing one",
     {std::nullopt, "Last"},
     {{0, E_ACCESSDENIED}},
     std::nullopt,
     S_OK,
     "Last",
     {1}},
    {"only call failed", {"First"}, {{0, E_ACCESSDENIED}}, std::nullopt, E_ACCESSDENIED, "", {0}},
};

INSTANTIATE_TEST_SUITE_P(Table, PropertyName, testing::ValuesIn(nameCases));

// Control naming with a scripted object, site and extender.
struct NamingCase {
    const char* label;
    // ownDisplayName is the object's own DISPID_AMBIENT_DISPLAYNAME, siteDisplayName is answered
    // by the site, and name/index and extenderName/extenderIndex are the Name and Index properties
    // on the object and its extender.
    std::optional<std::string> ownDisplayName;
    bool hasSite;
    std::optional<std::string> siteDisplayName;
    std::optional<std::string> name;
    std::optional<Variant> index;
    bool hasExtender;
    std::optional<std::string> extenderName;
    std::optional<Variant> extenderIndex;
    HRESULT status;
    std::string expected;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.label; }

class ControlName : public testing::TestWithParam<NamingCase> {};

TEST_P(ControlName, firstSourceThatAnswersWithIndexOnlyAfterName)
{
    const NamingCase& c = GetParam();
    auto object = platform::com::makeObject<ScriptedDispatch>();
    if (c.ownDisplayName)
        object->addProperty("DisplayName", DISPID_AMBIENT_DISPLAYNAME, Variant(*c.ownDisplayName));
    if (c.name)
        object->addProperty("Name", IdName, Variant(*c.name));
    if (c.index)
        object->addProperty("Index", IdIndex, *c.index);
    if (c.hasSite) {
        auto site = platform::com::makeObject<ScriptedSite>();
        site->displayName = c.siteDisplayName;
        if (c.hasExtender) {
            auto extender = platform::com::makeObject<ScriptedDispatch>();
            if (c.extenderName)
                extender->addProperty("Name", IdName, Variant(*c.extenderName));
            if (c.extenderIndex)
                extender->addProperty("Index", IdIndex, *c.extenderIndex);
            site->extender = ComPtr<IDispatch>(extender.get());
        }
        // The site, and through it any extender, is reachable only after SetClientSite attaches it
        // to the object.
        ASSERT_EQ(object->SetClientSite(site.get()), S_OK);
    }
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));

    std::string name = "stale";
    EXPECT_EQ(ref.GetControlName(name), c.status);
    EXPECT_EQ(name, c.expected);
    object->site = nullptr;
}

constexpr auto none = std::nullopt;

// "site display name, no suffix" returns the site's "Text1(2)" as is and does not add the object's
// Index 5. An own Index beats the extender's (1 over 9), and -1 adds no suffix. The text "3" gives
// "(3)", but "abc" gives no suffix and the extender's 4 is not tried. Without a site the result is
// QZ_E_NOCLIENTSITE, with a site but no extender it is E_FAIL, and with an extender that has no
// Name it is DISP_E_UNKNOWNNAME.
const NamingCase namingCases[] = {
    {"own display name wins", "Shown", true, "Site", "Text1", Variant(2), true, "Ext", Variant(3), S_OK,
     "Shown"},
    {"site display name, no suffix", none, true, "Text1(2)", "Other", Variant(5), true, "Ext", Variant(3),
     S_OK, "Text1(2)"},
    {"Name with Index", none, true, none, "Text1", Variant(2), true, "Ext", none, S_OK, "Text1(2)"},
    {"Name, Index from extender", none, true, none, "Text1", none, true, "Ext", Variant(4), S_OK, "Text1(4)"},
    {"extender Name and Index", none, true, none, none, none, true, "Label1", Variant(0), S_OK, "Label1(0)"},
    {"own Index before extender's", none, true, none, none, Variant(1), true, "Label1", Variant(9), S_OK,
     "Label1(1)"},
    {"negative Index", none, true, none, "Text1", Variant(-1), true, "Ext", none, S_OK, "Text1"},
    {"no Index anywhere", none, true, none, "Text1", none, true, "Ext", none, S_OK, "Text1"},
    {"Index as text", none, true, none, "Text1", Variant("3"), true, "Ext", none, S_OK, "Text1(3)"},
    {"Index not a number", none, true, none, "Text1", Variant("abc"), true, "Ext", Variant(4), S_OK, "Text1"},
    {"Name without a site", none, false, none, "Text1", Variant(6), false, none, none, S_OK, "Text1(6)"},
    {"no name, no site", none, false, none, none, none, false, none, none, QZ_E_NOCLIENTSITE, ""},
    {"no name, no extender", none, true, none, none, none, false, none, none, E_FAIL, ""},
    {"no name anywhere", none, true, none, none, none, true, none, none, DISP_E_UNKNOWNNAME, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ControlName, testing::ValuesIn(namingCases));

TEST(DispatchRef, extendedControlComesFromTheSite)
{
    auto object = platform::com::makeObject<ScriptedDispatch>();
    const CDispatchRef ref(static_cast<IDispatch*>(object.get()));
    ComPtr<IDispatch> extender;
    // With no site attached the call fails and the output stays null.
    EXPECT_EQ(ref.GetExtendedControl(extender), QZ_E_NOCLIENTSITE);
    EXPECT_FALSE(extender);

    auto site = platform::com::makeObject<ScriptedSite>();
    ASSERT_EQ(object->SetClientSite(site.get()), S_OK);
    // A site is attached but offers no extender yet, so the call fails with E_FAIL.
    EXPECT_EQ(ref.GetExtendedControl(extender), E_FAIL);

    auto ext = platform::com::makeObject<ScriptedDispatch>();
    site->extender = ComPtr<IDispatch>(ext.get());
    ASSERT_EQ(ref.GetExtendedControl(extender), S_OK);
    EXPECT_EQ(extender.get(), static_cast<IDispatch*>(ext.get()));
    object->site = nullptr;

    // An object that is not embedded anywhere has no extender either.
    auto siteOnly = platform::com::makeObject<ScriptedSite>();
    // The reference is built from the site itself, which answers IDispatch but is not an embedded
    // object, so asking it for an extender gives E_NOINTERFACE.
    const CDispatchRef plain(static_cast<IUnknown*>(static_cast<IClientSite*>(siteOnly.get())));
    EXPECT_EQ(plain.GetExtendedControl(extender), E_NOINTERFACE);
}

} // namespace
