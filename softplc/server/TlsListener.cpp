/*
 * Builds the server TLS context from a PEM certificate chain and private key, and turns each
 * accepted TCP descriptor into a TlsConnection that uses that context. loadConfiguration runs
 * first, and its result is passed to the constructor, which keeps it for every connection.
 * Expiring or expired certificates are only logged, never refused. The key is refused when
 * isPrivateFile rejects it, when it cannot be read, when it is encrypted, or when it does not
 * match the certificate. incomingConnection makes the socket non-blocking and turns off Nagle
 * before handing it on.
 */
#include "softplc/server/TlsListener.h"

#include "softplc/server/AccessTokens.h"
#include "softplc/server/LogCategories.h"
#include "softplc/server/TlsConnection.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace softplc::server {

namespace {

// Early enough to renew a certificate before clients refuse it.
constexpr int kExpiryWarningDays = 7;

void warnOfExpiry(const QList<QSslCertificate>& chain, const QString& certFile)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QSslCertificate& c : chain) {
        const QDateTime end = c.expiryDate();
        // With kExpiryWarningDays at 7, a certificate ending in 10 days is skipped, one ending in
        // 3 days logs "expires on", and one already past logs "expired on".
        if (end > now.addDays(kExpiryWarningDays))
            continue;
        qCWarning(lcTls).noquote() << "certificate" << c.subjectDisplayName() << "in" << certFile
                                   << (end <= now ? "expired on" : "expires on") << end.toString(Qt::ISODate);
    }
}

QString openSslErrors() { return QString::fromStdString(tls::TlsStream::takeErrors()); }

// A daemon has nobody to ask for a pass phrase: an encrypted key is refused,
// not prompted for on the terminal.
int noPassPhrase(char*, int, int, void*) { return 0; }

bool useKey(SSL_CTX* context, const QString& keyFile, const QString& certFile, QString& error)
{
    // Opening the file first gives a plain "cannot be read" message instead of an OpenSSL error
    // stack for a missing or unreadable file.
    if (!QFile(keyFile).open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read").arg(keyFile);
        return false;
    }
    // The callback returns 0, so OpenSSL gets no pass phrase and an encrypted key fails to load in
    // the next step.
    SSL_CTX_set_default_passwd_cb(context, noPassPhrase);
    if (SSL_CTX_use_PrivateKey_file(context, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM) != 1) {
        error = QStringLiteral("%1: no usable private key (PEM, without pass phrase): %2")
                    .arg(keyFile, openSslErrors());
        return false;
    }
    // Compares the key with the certificate already set on the context, so the chain must be
    // loaded before useKey runs.
    if (SSL_CTX_check_private_key(context) != 1) {
        error = QStringLiteral("%1 is not the key of the certificate in %2").arg(keyFile, certFile);
        return false;
    }
    return true;
}

} // namespace

TlsListener::TlsListener(tls::Context context, QObject* parent)
    : QTcpServer(parent)
    , m_context(std::move(context))
{}

bool TlsListener::loadConfiguration(const QString& certFile, const QString& keyFile, tls::Context& out,
                                    QString& error)
{
    std::string why;
    tls::Context context = tls::TlsStream::newContext(tls::Role::Server, why);
    if (!context) {
        error = QString::fromStdString(why);
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(context.get(), QFile::encodeName(certFile).constData()) != 1) {
        error = QStringLiteral("%1: no PEM certificate (%2)").arg(certFile, openSslErrors());
        return false;
    }
    // Reads the file a second time through Qt only for the warning; if Qt cannot parse it, the
    // list is empty and nothing is logged.
    warnOfExpiry(QSslCertificate::fromPath(certFile, QSsl::Pem), certFile);
    if (!isPrivateFile(keyFile, error) || !useKey(context.get(), keyFile, certFile, error))
        return false;
    // Clients prove themselves with the access token, not a certificate: none
    // is asked for.
    out = std::move(context);
    // out is assigned only on success, so on any failure the caller's previous context is left as
    // it was.
    return true;
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    const int fd = static_cast<int>(descriptor);
    // The event loop must never wait on one peer; an answer goes out at once.
    const int flags = ::fcntl(fd, F_GETFL);
    // On failure the descriptor is closed here, because no connection object exists yet to own it.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        qCWarning(lcTls) << "cannot take an incoming connection:" << std::strerror(errno);
        ::close(fd);
        return;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The connection takes over fd and has no parent; the receiver of the signal owns it.
    emit newTlsConnection(new TlsConnection(fd, m_context.get()));
}

} // namespace softplc::server
