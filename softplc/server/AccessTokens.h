#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace softplc::server {

// The tokens a TCP client must present. Only their SHA-256 digests are kept;
// a presented token is hashed and compared in constant time, so neither its
// content nor its length shows in the time an answer takes.
class AccessTokens {
public:
    enum class Grant {
        Refused,
        ReadWrite,
        ReadOnly
    };

    // Reads a token file: its first line, surrounding white space removed,
    // at least 16 bytes. The file must not be readable by group or others.
    // On failure `error` says why (never what the file holds).
    [[nodiscard]] static std::optional<QByteArray> readTokenFile(const QString& path, QString& error);

    void setReadWrite(const QByteArray& token);
    void setReadOnly(const QByteArray& token);
    [[nodiscard]] bool empty() const { return m_readWrite.isEmpty(); }

    [[nodiscard]] Grant check(const QByteArray& presented) const;

private:
    QByteArray m_readWrite; // digests
    QByteArray m_readOnly;
};

// True when `path` names a regular file that group and others cannot read.
[[nodiscard]] bool isPrivateFile(const QString& path, QString& error);

} // namespace softplc::server
