#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace Nimbra {

// Who may open a study view link built from query parameters.
enum class LinkByParamsPolicy : int {
    Forbidden = 0,
    Anonymized = 1,
    Allowed = 2,
    Download = 3,
};

// Process-wide server settings. They are written while the configuration is
// read at start and read from any thread afterwards; every getter returns a
// copy taken under the settings lock.
namespace Configuration {

quint32 httpPort();
void setHttpPort(quint32 port);

QString documentsPath();
void setDocumentsPath(const QString &path);

QString rpcRequestPrefix();
void setRpcRequestPrefix(const QString &prefix);

LinkByParamsPolicy linkByParamsPolicy();
void setLinkByParamsPolicy(LinkByParamsPolicy policy);

bool sessionDataInCookie();
void setSessionDataInCookie(bool inCookie);

QString renderConfigFilePath();
void setRenderConfigFilePath(const QString &path);

QString toolsFilePath();
void setToolsFilePath(const QString &path);

// Seconds.
quint32 sessionTimeout();
void setSessionTimeout(quint32 seconds);

// Seconds an open connection may wait for its next request; 0 waits forever.
quint32 keepAliveTimeout();
void setKeepAliveTimeout(quint32 seconds);

int maxAuthTries();
void setMaxAuthTries(int tries);

// Seconds.
quint32 authBlockSeconds();
void setAuthBlockSeconds(quint32 seconds);

// Byte limits; a negative value means no limit.
int maxHttpHeadersSize();
void setMaxHttpHeadersSize(int bytes);
qint64 maxNoSessionContentLength();
void setMaxNoSessionContentLength(qint64 bytes);
qint64 maxSessionContentLength();
void setMaxSessionContentLength(qint64 bytes);
qint64 maxImportedFileSize();
void setMaxImportedFileSize(qint64 bytes);
qint64 maxCapturedFileSize();
void setMaxCapturedFileSize(qint64 bytes);

QString demoUser();
void setDemoUser(const QString &login);

// Peers besides loopback whose "x-forwarded-for" and "x-real-ip" name the client.
QList<QHostAddress> trustedProxies();
void setTrustedProxies(const QList<QHostAddress> &proxies);

// The key shared by the nodes of one installation. Without a configured key
// every process uses a random key of its own, so only the nodes inside this
// process can produce valid tokens.
QString nodeAccessKey();
bool isNodeAccessKeyConfigured();
// Milliseconds.
qint64 nodeAccessTimeout();

// Puts every setting of this file back to its load-time value (tests).
void resetToDefaults();

} // namespace Configuration

void readNodeAccessConfiguration(const QJsonObject &configuration);

// Called once at start, after the configuration was read: makes sure a node
// access key exists and warns when it is a random one.
void ensureNodeAccessKey();

} // namespace Nimbra
