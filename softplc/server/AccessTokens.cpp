/*
 * Loads access tokens from owner-only files and checks presented tokens against stored SHA-256
 * digests, comparing every byte with no early exit.
 */
#include "softplc/server/AccessTokens.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

namespace softplc::server {

namespace {

QByteArray digest(const QByteArray& token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

bool sameDigest(const QByteArray& a, const QByteArray& b)
{
    // An empty side never matches, so a grant whose token was never set cannot be met by anything
    // presented.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Differences are OR-ed over all bytes instead of returning at the first mismatch; both
    // digests are 32 bytes, so the work is the same for every token.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

bool isPrivateFile(const QString& path, QString& error)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        error = QStringLiteral("%1: cannot be read").arg(path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    // Any permission bit for group or others counts, not only read: mode 0640 or 0601 is refused,
    // 0600 passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        error = QStringLiteral("%1: readable by group or others (chmod 600 it)").arg(path);
        return false;
    }
    return true;
}

std::optional<QByteArray> AccessTokens::readTokenFile(const QString& path, QString& error)
{
    if (!isPrivateFile(path, error))
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read").arg(path);
        return std::nullopt;
    }
    const QByteArray token = f.readLine(4097).trimmed();
    // The size is checked after trimming, so a line of 16 spaces fails.
    if (token.size() < 16) {
        error = QStringLiteral("%1: the token must have at least 16 characters").arg(path);
        return std::nullopt;
    }
    return token;
}

void AccessTokens::setReadWrite(const QByteArray& token) { m_readWrite = digest(token); }

void AccessTokens::setReadOnly(const QByteArray& token) { m_readOnly = digest(token); }

AccessTokens::Grant AccessTokens::check(const QByteArray& presented) const
{
    const QByteArray d = digest(presented);
    // Both comparisons always run.
    const bool rw = sameDigest(d, m_readWrite);
    const bool ro = sameDigest(d, m_readOnly);
    // A token matching both would get ReadWrite; Daemon::start refuses equal tokens, so this does
    // not arise there.
    if (rw)
        return Grant::ReadWrite;
    if (ro)
        return Grant::ReadOnly;
    return Grant::Refused;
}

} // namespace softplc::server
