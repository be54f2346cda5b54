#include "Settings/Configuration.h"

#include "Log/Log.h"

#include <QJsonValue>
#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace Nimbra {

namespace {

struct Settings
{
    quint32 httpPort = 8090;
    QString documentsPath = QStringLiteral(".");
    QString rpcRequestPrefix;
    LinkByParamsPolicy linkByParamsPolicy = LinkByParamsPolicy::Forbidden;
    bool sessionDataInCookie = false;
    QString renderConfigFilePath = QStringLiteral("zq_config.xml");
    QString toolsFilePath = QStringLiteral(":/Control/json/tools");
    quint32 sessionTimeout = 600;
    quint32 keepAliveTimeout = 300;
    int maxAuthTries = 5;
    quint32 authBlockSeconds = 300;
    int maxHttpHeadersSize = 65536;
    qint64 maxNoSessionContentLength = 65536;
    qint64 maxSessionContentLength = 262144;
    qint64 maxImportedFileSize = -1;
    qint64 maxCapturedFileSize = -1;
    QString demoUser;
    QList<QHostAddress> trustedProxies;
    QString nodeAccessKey;
    qint64 nodeAccessTimeout = 5000;
    Configuration::DocumentRulesReader documentRulesReader;
};

std::mutex settingsMutex;

Settings &settings()
{
    static Settings current;
    return current;
}

// Survives resetToDefaults: a process has one random key for its whole life.
QString &generatedNodeAccessKey()
{
    static QString key;
    return key;
}

bool nodeAccessKeyWarned = false;

template <typename T>
T get(T Settings::*member)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings().*member;
}

template <typename T>
void set(T Settings::*member, T value)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings().*member = std::move(value);
}

// Caller holds settingsMutex.
const QString &generatedKeyLocked()
{
    QString &key = generatedNodeAccessKey();
    if (key.isEmpty()) {
        std::array<quint32, 8> words; // 256 bits
        QRandomGenerator::system()->fillRange(words.data(), int(words.size()));
        QByteArray bytes(reinterpret_cast<const char *>(words.data()), int(sizeof(words)));
        key = QString::fromLatin1(bytes.toHex());
    }
    return key;
}

qint64 truncatedMilliseconds(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double truncated = std::trunc(value);
    if (truncated >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (truncated <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(truncated);
}

} // namespace

namespace Configuration {

quint32 httpPort() { return get(&Settings::httpPort); }
void setHttpPort(quint32 port) { set(&Settings::httpPort, port); }

QString documentsPath() { return get(&Settings::documentsPath); }
void setDocumentsPath(const QString &path) { set(&Settings::documentsPath, path); }

QString rpcRequestPrefix() { return get(&Settings::rpcRequestPrefix); }
void setRpcRequestPrefix(const QString &prefix) { set(&Settings::rpcRequestPrefix, prefix); }

LinkByParamsPolicy linkByParamsPolicy() { return get(&Settings::linkByParamsPolicy); }
void setLinkByParamsPolicy(LinkByParamsPolicy policy) { set(&Settings::linkByParamsPolicy, policy); }

bool sessionDataInCookie() { return get(&Settings::sessionDataInCookie); }
void setSessionDataInCookie(bool inCookie) { set(&Settings::sessionDataInCookie, inCookie); }

QString renderConfigFilePath() { return get(&Settings::renderConfigFilePath); }
void setRenderConfigFilePath(const QString &path) { set(&Settings::renderConfigFilePath, path); }

QString toolsFilePath() { return get(&Settings::toolsFilePath); }
void setToolsFilePath(const QString &path) { set(&Settings::toolsFilePath, path); }

quint32 sessionTimeout() { return get(&Settings::sessionTimeout); }
void setSessionTimeout(quint32 seconds) { set(&Settings::sessionTimeout, seconds); }
quint32 keepAliveTimeout() { return get(&Settings::keepAliveTimeout); }
void setKeepAliveTimeout(quint32 seconds) { set(&Settings::keepAliveTimeout, seconds); }

int maxAuthTries() { return get(&Settings::maxAuthTries); }
void setMaxAuthTries(int tries) { set(&Settings::maxAuthTries, tries); }

quint32 authBlockSeconds() { return get(&Settings::authBlockSeconds); }
void setAuthBlockSeconds(quint32 seconds) { set(&Settings::authBlockSeconds, seconds); }

int maxHttpHeadersSize() { return get(&Settings::maxHttpHeadersSize); }
void setMaxHttpHeadersSize(int bytes) { set(&Settings::maxHttpHeadersSize, bytes); }

qint64 maxNoSessionContentLength() { return get(&Settings::maxNoSessionContentLength); }
void setMaxNoSessionContentLength(qint64 bytes) { set(&Settings::maxNoSessionContentLength, bytes); }

qint64 maxSessionContentLength() { return get(&Settings::maxSessionContentLength); }
void setMaxSessionContentLength(qint64 bytes) { set(&Settings::maxSessionContentLength, bytes); }

qint64 maxImportedFileSize() { return get(&Settings::maxImportedFileSize); }
void setMaxImportedFileSize(qint64 bytes) { set(&Settings::maxImportedFileSize, bytes); }

qint64 maxCapturedFileSize() { return get(&Settings::maxCapturedFileSize); }
void setMaxCapturedFileSize(qint64 bytes) { set(&Settings::maxCapturedFileSize, bytes); }

QString demoUser() { return get(&Settings::demoUser); }
void setDemoUser(const QString &login) { set(&Settings::demoUser, login); }

QList<QHostAddress> trustedProxies() { return get(&Settings::trustedProxies); }
void setTrustedProxies(const QList<QHostAddress> &proxies) { set(&Settings::trustedProxies, proxies); }

QString nodeAccessKey()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    const QString &configured = settings().nodeAccessKey;
    return configured.isEmpty() ? generatedKeyLocked() : configured;
}

bool isNodeAccessKeyConfigured() { return !get(&Settings::nodeAccessKey).isEmpty(); }

qint64 nodeAccessTimeout() { return get(&Settings::nodeAccessTimeout); }

void setDocumentRulesReader(DocumentRulesReader reader)
{
    set(&Settings::documentRulesReader, std::move(reader));
}

DocumentRulesReader documentRulesReader() { return get(&Settings::documentRulesReader); }

void resetToDefaults()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings() = Settings();
    nodeAccessKeyWarned = false;
}

} // namespace Configuration

void readNodeAccessConfiguration(const QJsonObject &configuration)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    const auto key = configuration.constFind(QLatin1String("nodeAccessKey"));
    if (key != configuration.constEnd())
        settings().nodeAccessKey = key->toString();
    const auto timeout = configuration.constFind(QLatin1String("nodeAccessTimeout"));
    if (timeout != configuration.constEnd())
        settings().nodeAccessTimeout = truncatedMilliseconds(timeout->toDouble(0));
}

void ensureNodeAccessKey()
{
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (!settings().nodeAccessKey.isEmpty() || nodeAccessKeyWarned)
            return;
        generatedKeyLocked();
        nodeAccessKeyWarned = true;
    }
    Tessal::Log::warning(QStringLiteral(
        "no \"nodeAccessKey\" configured: this process uses a random node access key, "
        "remote nodes need a configured key"));
}

} // namespace Nimbra
