/*
 * Resolves how to reach a daemon on a named host: its port, the CA file that checks its
 * certificate, and the access token to present. load first reads the current user's per-host
 * registry key, then falls back to environment variables for the CA file and the token file. A
 * token file named only by the environment is refused unless some CA file is set. readToken
 * accepts only a regular file with no group or other permission bits and takes its first trimmed
 * line as the token. load fills a local copy and writes the caller's settings only on success.
 */
#include "softplc/link/HostSettings.h"

#include "platform/registry/RegistryKey.h"

#include <QFile>

#include <sys/stat.h>

namespace softplc::link {

namespace {

QString fromEnvironment(const char* name)
{
    const QByteArray v = qgetenv(name);
    // An unset variable and one set to nothing both give an empty QString, so callers test only
    // isEmpty.
    return v.isEmpty() ? QString() : QFile::decodeName(v);
}

HRESULT readToken(const QString& path, std::string& out, QString& error)
{
    struct stat st {};
    // stat comes before open so that a directory or device is rejected as well as a missing file.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = QStringLiteral("token file %1 cannot be read").arg(path);
        return E_ACCESSDENIED;
    }
    // Any group or other bit counts, execute included: mode 0600 passes, while 0640 or 0601 fails.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        error = QStringLiteral("token file %1 is readable by group or others (chmod 600 it)").arg(path);
        return E_ACCESSDENIED;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("token file %1 cannot be read").arg(path);
        return E_ACCESSDENIED;
    }
    // Only the first line is used, up to the length cap, with the newline and surrounding
    // whitespace removed.
    const QByteArray token = f.readLine(4097).trimmed();
    // The length is checked after trimming: 15 characters plus a newline fail.
    if (token.size() < 16) {
        error = QStringLiteral("token file %1 holds no token of at least 16 characters").arg(path);
        return E_ACCESSDENIED;
    }
    out = token.toStdString();
    return S_OK;
}

} // namespace

HRESULT HostSettings::load(const std::string& host, HostSettings& out, QString& error)
{
    // Everything is built in s, so out is left untouched by any failure below.
    HostSettings s;
    QString tokenFile;
    platform::registry::RegistryKey key;
    // A missing key is not an error; every value then comes from the environment or stays unset.
    if (platform::registry::RegistryKey::open(platform::registry::Hive::CurrentUser,
                                              "Software\\softplc\\Hosts\\" + host,
                                              platform::registry::Access::Read, key) == ERROR_SUCCESS) {
        std::string text;
        if (key.queryString("TokenFile", text) == ERROR_SUCCESS)
            tokenFile = QString::fromStdString(text);
        if (key.queryString("CaFile", text) == ERROR_SUCCESS)
            s.caFile = QString::fromStdString(text);
        std::uint32_t port = 0;
        // Zero or out-of-range values are ignored and port stays 0: a stored 70000 leaves the port
        // unconfigured.
        if (key.queryDword("Port", port) == ERROR_SUCCESS && port > 0 && port <= 65535)
            s.port = static_cast<std::uint16_t>(port);
    }
    if (s.caFile.isEmpty())
        s.caFile = fromEnvironment("SOFTPLC_CA_FILE");
    // A TokenFile from the registry needs no CA file; only the environment's token file does.
    if (tokenFile.isEmpty()) {
        tokenFile = fromEnvironment("SOFTPLC_TOKEN_FILE");
        // The environment's token would go to any host a display name names:
        // only to one that proves itself with a certificate of our own CA,
        // never to one that any public CA vouches for.
        if (!tokenFile.isEmpty() && s.caFile.isEmpty()) {
            error = QStringLiteral("SOFTPLC_TOKEN_FILE is used only with a CA file (SOFTPLC_CA_FILE or the "
                                   "host's CaFile); no token is sent to %1")
                        .arg(QString::fromStdString(host));
            return E_ACCESSDENIED;
        }
    }
    // With no token file anywhere, the token stays empty and load still succeeds.
    if (!tokenFile.isEmpty()) {
        if (const HRESULT h = readToken(tokenFile, s.token, error); FAILED(h))
            return h;
    }
    out = std::move(s);
    return S_OK;
}

} // namespace softplc::link
