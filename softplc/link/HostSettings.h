#pragma once

#include "platform/com/HResult.h"

#include <QString>

#include <cstdint>
#include <string>

namespace softplc::link {

// How to reach the daemon on another computer: its port, the CA that signed
// its certificate, and the access token to present. Read per host from the
// current user's registry key Software\softplc\Hosts\<host> (values Port,
// CaFile, TokenFile), else from SOFTPLC_CA_FILE and SOFTPLC_TOKEN_FILE. The
// token is never stored in the registry, only the path of its file. The
// environment's token goes only to a host checked against an explicit CA file.
struct HostSettings {
    std::uint16_t port = 0; // 0: not configured
    QString caFile;
    std::string token;

    // E_ACCESSDENIED when a token file is configured but unusable (missing,
    // readable by others, too short) or when SOFTPLC_TOKEN_FILE would be
    // used without a CA file; `error` says why.
    [[nodiscard]] static HRESULT load(const std::string& host, HostSettings& out, QString& error);
};

} // namespace softplc::link
