#include "softplc/server/TlsListener.h"

#include "softplc/server/AccessTokens.h"
#include "softplc/server/LogCategories.h"
#include "softplc/server/TlsConnection.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace softplc::server {

namespace {

// Early enough to renew a certificate before clients refuse it.
constexpr int kExpiryWarningDays = 7;

void warnOfExpiry(const QList<QSslCertificate>& chain, const QString& certFile)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QSslCertificate& c : chain) {
        const QDateTime end = c.expiryDate();
        if (end > now.addDays(kExpiryWarningDays))
            continue;
        qCWarning(lcTls).noquote() << "certificate" << c.subjectDisplayName() << "in" << certFile
                                   << (end <= now ? "expired on" : "expires on") << end.toString(Qt::ISODate);
    }
}

} // namespace

TlsListener::TlsListener(QSslConfiguration config, QObject* parent)
    : QTcpServer(parent)
    , m_config(std::move(config))
{}

bool TlsListener::loadConfiguration(const QString& certFile, const QString& keyFile, QSslConfiguration& out,
                                    QString& error)
{
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("TLS is not available (Qt's OpenSSL backend is missing)");
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        error = QStringLiteral("%1: no PEM certificate").arg(certFile);
        return false;
    }
    warnOfExpiry(chain, certFile);
    if (!isPrivateFile(keyFile, error))
        return false;
    QFile f(keyFile);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read").arg(keyFile);
        return false;
    }
    const QByteArray pem = f.readAll();
    QSslKey key;
    for (QSsl::KeyAlgorithm alg : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(pem, alg, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        error =
            QStringLiteral("%1: no usable private key (PEM, EC or RSA, without pass phrase)").arg(keyFile);
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients prove themselves with the access token, not a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    out = config;
    return true;
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        qCWarning(lcTls) << "cannot take an incoming connection:" << socket->errorString();
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_config);
    auto* connection = new TlsConnection(socket);
    socket->startServerEncryption();
    emit newTlsConnection(connection);
}

} // namespace softplc::server
