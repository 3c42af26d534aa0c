/*
 * Resolves a display name to an object. progIdOfDisplayName takes the ProgID from the name, and
 * clsidFromProgId maps it to a class id. getClassObject then fetches that class's object, and an
 * IDisplayNameParser binds the whole, unchanged display name. The parser is found on the class
 * object itself, or on an instance created by the class object's IClassFactory. A name with no
 * usable ProgID, or one whose ProgID has no class, fails as MK_E_SYNTAX.
 */
#include "platform/com/ObjectLookup.h"

#include "platform/com/Activation.h"

namespace platform::com {

namespace {

bool isProgIdChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

std::string progIdOfDisplayName(std::string_view name)
{
    // The "@" form takes the longest run of ProgID characters after the "@", so "@Foo.Bar/x" gives
    // "Foo.Bar". A lone "@" or "@/x" gives an empty ProgID, which getObject rejects.
    if (!name.empty() && name.front() == '@') {
        std::size_t end = 1;
        while (end < name.size() && isProgIdChar(name[end]))
            ++end;
        return std::string(name.substr(1, end - 1));
    }
    // The colon form needs a non-empty prefix made only of ProgID characters. "Foo.Bar:x" gives
    // "Foo.Bar", while ":x" and "Foo Bar:x" both give empty.
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    for (char c : name.substr(0, colon)) {
        if (!isProgIdChar(c))
            return {};
    }
    return std::string(name.substr(0, colon));
}

HRESULT getObject(std::string_view displayName, const BindOptions& options, const Guid& iid, void** object)
{
    // The out pointer is nulled before any other check, so every failure after this one leaves the
    // caller's pointer null.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // A size field smaller than the structure is refused. The default size of 16 matches the four
    // 32-bit fields.
    if (options.size < sizeof(BindOptions))
        return E_INVALIDARG;
    const std::string progId = progIdOfDisplayName(displayName);
    if (progId.empty())
        return MK_E_SYNTAX;
    Guid clsid;
    if (FAILED(clsidFromProgId(progId, clsid)))
        return MK_E_SYNTAX;

    // The class object parses its own names; a class whose factory does not,
    // may have its instances do it.
    ComPtr<IDisplayNameParser> parser;
    ComPtr<IUnknown> classObject;
    if (HRESULT h = getClassObject(clsid, IUnknown::iid, classObject.putVoid()); FAILED(h))
        return h;
    if (FAILED(classObject.queryInterface(parser))) {
        auto factory = classObject.queryInterface<IClassFactory>();
        if (!factory || FAILED(factory->CreateInstance(nullptr, IDisplayNameParser::iid, parser.putVoid())))
            return MK_E_SYNTAX;
    }
    return parser->BindDisplayName(std::string(displayName), options, iid, object);
}

} // namespace platform::com
