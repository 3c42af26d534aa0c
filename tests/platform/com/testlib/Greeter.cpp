// A tiny class library for the activation tests: a class "Test.Greeter.1"
// with a dispatch interface, and a class "TestNames" that parses display
// names of the form "@TestNames:<text>" into a greeter holding <text>.
#include "platform/com/ClassFactory.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/ObjectLookup.h"

using namespace platform::com;

namespace {

// DllGetClassObject picks a factory by these two identities, and DllRegisterServer records both
// under their ProgIDs.
constexpr Guid clsidGreeter = makeGuid("{3F6B1C2D-8E4A-4B7F-9C1D-5A2E6F0B7C11}");
constexpr Guid clsidNames = makeGuid("{3F6B1C2D-8E4A-4B7F-9C1D-5A2E6F0B7C12}");

struct IGreeter : IDispatch {
    static constexpr Guid iid = makeGuid("{3F6B1C2D-8E4A-4B7F-9C1D-5A2E6F0B7C13}");
    using Base = IDispatch;
};

class Greeter final : public ComObject<Dispatchable<Greeter, IGreeter>> {
public:
    // Objects made by the class factory keep "hello"; BindDisplayName overwrites it with the text
    // after the prefix.
    std::string text = "hello";

    // The table is built once, on first use, and exposes only Text at DISPID 0, which is where the
    // tests read it.
    static const DispatchTable<Greeter>& dispatchTable()
    {
        static const auto table = DispatchTable<Greeter>(IGreeter::iid, "IGreeter")
                                      .property(0, "Text", VT_BSTR, [](Greeter& g, Variant& out) {
                                          out = Variant(g.text);
                                          return S_OK;
                                      });
        return table;
    }
};

class NamesFactory final : public ComObject<IClassFactory, IDisplayNameParser> {
public:
    // Instances come only from display names; direct creation is always refused.
    HRESULT CreateInstance(IUnknown*, const Guid&, void** object) override
    {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT LockServer(bool) override { return S_OK; }

    HRESULT BindDisplayName(const std::string& name, const BindOptions& options, const Guid& iid,
                            void** object) override
    {
        const std::string prefix = "@TestNames:";
        // rfind at position 0 is a starts-with test, so "TestNames:xyz" fails. The bind mode must
        // also be exactly STGM_READWRITE.
        if (name.rfind(prefix, 0) != 0 || options.mode != STGM_READWRITE)
            return MK_E_SYNTAX;
        auto g = makeObject<Greeter>();
        // Everything after the prefix is kept, so "@TestNames:a!b" holds "a!b".
        g->text = name.substr(prefix.size());
        return g->QueryInterface(iid, object);
    }
};

} // namespace

extern "C" HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** object)
{
    // Null pointers are refused before *object is cleared, so every later failure leaves the
    // caller a null out pointer.
    if (!clsid || !iid || !object)
        return E_POINTER;
    *object = nullptr;
    if (*clsid == clsidGreeter)
        return makeObject<ClassFactory<Greeter>>()->QueryInterface(*iid, object);
    if (*clsid == clsidNames)
        return makeObject<NamesFactory>()->QueryInterface(*iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE tells the loader that this library must not be unloaded.
extern "C" HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" HRESULT DllRegisterServer()
{
    // The path comes from the address of one of the library's own functions, so the registration
    // names wherever this library was loaded from.
    const std::string path = modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (HRESULT h = registerClass({clsidGreeter, "Test.Greeter.1", "Test greeter", path}); FAILED(h))
        return h;
    return registerClass({clsidNames, "TestNames", "Test display names", path});
}

extern "C" HRESULT DllUnregisterServer()
{
    if (HRESULT h = unregisterClass(clsidGreeter); FAILED(h))
        return h;
    return unregisterClass(clsidNames);
}
