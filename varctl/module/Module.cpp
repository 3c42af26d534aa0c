// The entry points of libvarctl.so, the library every host loads by class
// to make a data control.
#include "varctl/module/AboutDlg.h"
#include "varctl/module/HelpLanguage.h"
#include "varctl/module/ObjectFactory.h"
#include "varctl/module/QzDataApp.h"
#include "varctl/module/ServerRegistration.h"

#include "varctl/control/ControlIds.h"
#include "varctl/control/QzDataCtrl.h"

#include "platform/com/Activation.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

using namespace varctl::module;
using varctl::control::CQzDataCtrl;

namespace {

constexpr int kToolboxBitmap = 1;
constexpr const char* kTypeLibName = "QZDATALib";

// One creatable class: how the registry knows it and how it is made.
struct ModuleClass {
    ClassRow row;
    ObjectMaker make;
};

// Every creatable class of the library. A property page joins with a row of
// kind PropertyPage, its type name and no ProgID.
const std::vector<ModuleClass>& moduleClasses()
{
    static const std::vector<ModuleClass> classes{
        {{varctl::control::kClsidQzData, ClassKind::Control, std::string(CQzDataCtrl::ProgId),
          std::string(CQzDataCtrl::UserTypeName), kToolboxBitmap, CQzDataCtrl::MiscStatusBits},
         &MakeModuleObject<CQzDataCtrl>},
    };
    return classes;
}

// The absolute path of this library, as activation needs it; empty when it
// cannot be known.
std::string libraryPath()
{
    const std::string loaded = platform::com::modulePathOf(reinterpret_cast<const void*>(&moduleClasses));
    char resolved[PATH_MAX];
    if (loaded.empty() || !realpath(loaded.c_str(), resolved))
        return {};
    return resolved;
}

CServerRegistration serverRegistration()
{
    std::vector<ClassRow> rows;
    for (const ModuleClass& c : moduleClasses())
        rows.push_back(c.row);
    return CServerRegistration({varctl::control::kLibidQzData, varctl::control::kTypeLibMajor,
                                varctl::control::kTypeLibMinor, kTypeLibName, std::string(kHelpFileTemplate)},
                               std::move(rows), libraryPath());
}

// The module object's start and end with the library: the control's About
// box is the one this library shows.
struct ModuleLifetime {
    ModuleLifetime()
    {
        CQzDataCtrl::SetAboutBoxHandler([] { RunAboutBox(CQzDataCtrl::UserTypeName); });
    }
    ~ModuleLifetime() { CQzDataCtrl::SetAboutBoxHandler({}); }
};
const ModuleLifetime theModule;

} // namespace

extern "C" HRESULT DllGetClassObject(const platform::com::Guid* clsid, const platform::com::Guid* iid,
                                     void** object)
{
    if (!clsid || !iid || !object)
        return E_POINTER;
    *object = nullptr;
    for (const ModuleClass& c : moduleClasses()) {
        if (c.row.clsid != *clsid)
            continue;
        try {
            return platform::com::makeObject<CModuleObject<CObjectFactory>>(c.make)->QueryInterface(*iid,
                                                                                                    object);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() { return CQzDataApp::Instance().CanUnloadNow() ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer()
{
    try {
        return serverRegistration().Register();
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

extern "C" HRESULT DllUnregisterServer()
{
    try {
        return serverRegistration().Unregister();
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
