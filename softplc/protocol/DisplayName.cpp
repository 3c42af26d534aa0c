/*
 * Parses a moniker display name into a DisplayName. The forms are tried in the order Running,
 * Host, then bare "@engine", and the first class prefix that matches decides the form. Inside the
 * matched form any error gives MK_E_SYNTAX.
 */
#include "softplc/protocol/DisplayName.h"

#include "softplc/protocol/Endpoints.h"

#include "platform/com/Text.h"

namespace softplc::protocol {

namespace {

// Strips "@Class:" or "Class:"; false when the text has neither.
bool stripClass(std::string_view& text, std::string_view cls)
{
    std::string_view t = text;
    if (!t.empty() && t.front() == '@')
        t.remove_prefix(1);
    // The length test also guards the index: "@Running" with nothing after it fails here.
    if (t.size() <= cls.size() || t[cls.size()] != ':' ||
        !platform::com::equalsIgnoreCase(t.substr(0, cls.size()), cls))
        return false;
    text = t.substr(cls.size() + 1);
    return true;
}

} // namespace

HRESULT DisplayName::parse(std::string_view text, DisplayName& out)
{
    std::string_view rest = text;
    if (stripClass(rest, "Running")) {
        const std::size_t bang = rest.find('!');
        if (bang == std::string_view::npos)
            return MK_E_SYNTAX;
        const std::string_view engine = rest.substr(0, bang);
        if (!Endpoints::isValidEngineName(engine))
            return MK_E_SYNTAX;
        // The item is checked last: "@Running:Line1!status" is well formed but names another
        // object, so the result is MK_E_NOOBJECT.
        if (!platform::com::equalsIgnoreCase(rest.substr(bang + 1), "variables"))
            return MK_E_NOOBJECT;
        out = DisplayName{Kind::Running, std::string(engine), {}, 0, {}};
        return S_OK;
    }
    rest = text;
    if (stripClass(rest, "Host")) {
        const std::size_t bang = rest.find('!');
        // The inner name after '!' must not be empty and is kept as text. A default port of 0
        // marks "not given".
        if (bang == std::string_view::npos || bang + 1 == rest.size())
            return MK_E_SYNTAX;
        std::string host;
        std::uint16_t port = 0;
        if (!Endpoints::parseHostPort(rest.substr(0, bang), 0, host, port))
            return MK_E_SYNTAX;
        out = DisplayName{Kind::Host, {}, std::move(host), port, std::string(rest.substr(bang + 1))};
        return S_OK;
    }
    if (text.size() > 1 && text.front() == '@') {
        const std::string_view engine = text.substr(1);
        // Class names are refused as engine names, so a bare "@Host" or "@Running" is a syntax
        // error and not an engine.
        if (!Endpoints::isValidEngineName(engine) || platform::com::equalsIgnoreCase(engine, "Running") ||
            platform::com::equalsIgnoreCase(engine, "Host"))
            return MK_E_SYNTAX;
        out = DisplayName{Kind::Engine, std::string(engine), {}, 0, {}};
        return S_OK;
    }
    return MK_E_SYNTAX;
}

} // namespace softplc::protocol
