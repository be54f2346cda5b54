/*
 * Stores process-wide settings in one Settings struct held by a SettingsStore singleton. Each
 * getter and setter reaches a single member through a member pointer. The node access key is the
 * exception: an empty configured key falls back to a random key that is made once per process and
 * kept outside the store. readNodeAccessConfiguration fills the key and the timeout from JSON, and
 * ensureNodeAccessKey creates the random key at start and logs a warning once.
 */
#include "Settings/Configuration.h"

#include "Json/JsonNumber.h"
#include "Log/Log.h"
#include "Settings/SettingsStore.h"

#include <QJsonValue>
#include <QRandomGenerator>

#include <array>
#include <mutex>

namespace Nimbra {

namespace {

// The member initializers give the values that a fresh Settings holds.
struct Settings
{
    quint32 httpPort = 8090;
    QString documentsPath = QStringLiteral(".");
    QString rpcRequestPrefix;
    LinkByParamsPolicy linkByParamsPolicy = LinkByParamsPolicy::Forbidden;
    bool sessionDataInCookie = false;
    QString renderConfigFilePath = QStringLiteral("zq_config.xml");
    QString toolsFilePath = QStringLiteral(":/Control/json/tools");
    // 600 seconds is ten minutes.
    quint32 sessionTimeout = 600;
    quint32 keepAliveTimeout = 300;
    int maxAuthTries = 5;
    quint32 authBlockSeconds = 300;
    int maxHttpHeadersSize = 65536;
    // 65536 bytes is 64 KiB for requests without a session, and a session allows 262144 bytes,
    // which is 256 KiB.
    qint64 maxNoSessionContentLength = 65536;
    qint64 maxSessionContentLength = 262144;
    // -1 leaves imported and captured files without a size limit.
    qint64 maxImportedFileSize = -1;
    qint64 maxCapturedFileSize = -1;
    QString demoUser;
    QList<QHostAddress> trustedProxies;
    QString nodeAccessKey;
    // Milliseconds, so 5000 is five seconds.
    qint64 nodeAccessTimeout = 5000;
};

using Store = SettingsStore<Settings>;

// A member pointer lets one template serve every setting, so adding a setting needs only a field
// and two one-line wrappers.
template <typename T>
T get(T Settings::*member)
{
    return Store::instance().get(member);
}

template <typename T>
void set(T Settings::*member, T value)
{
    // The value is moved into the store, which avoids copying strings and lists a second time.
    Store::instance().set(member, std::move(value));
}

// Survives resetToDefaults, and guarded by its own lock: a process has one
// random key for its whole life.
struct GeneratedKey
{
    std::mutex mutex;
    QString key;
    // Whether ensureNodeAccessKey has already logged its warning. resetToDefaults clears this flag
    // but never the key.
    bool warned = false;
};

GeneratedKey &generatedKey()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static GeneratedKey value;
    return value;
}

QString generatedNodeAccessKey()
{
    GeneratedKey &generated = generatedKey();
    std::lock_guard<std::mutex> lock(generated.mutex);
    QString &key = generated.key;
    // The key is generated only on the first call. Every later call returns the same key, so all
    // users of it in the process agree.
    if (key.isEmpty()) {
        std::array<quint32, 8> words; // 256 bits
        // Fills the eight words from the system random generator.
        QRandomGenerator::system()->fillRange(words.data(), int(words.size()));
        QByteArray bytes(reinterpret_cast<const char *>(words.data()), int(sizeof(words)));
        // The 32 bytes become 64 hexadecimal characters.
        key = QString::fromLatin1(bytes.toHex());
    }
    return key;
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
    const QString configured = get(&Settings::nodeAccessKey);
    // An empty configured key counts as no key, so the random key is returned instead.
    return configured.isEmpty() ? generatedNodeAccessKey() : configured;
}

bool isNodeAccessKeyConfigured() { return !get(&Settings::nodeAccessKey).isEmpty(); }

qint64 nodeAccessTimeout() { return get(&Settings::nodeAccessTimeout); }

void resetToDefaults()
{
    // The generated key is kept, so after a reset the same random key is in use and the warning
    // can be logged again.
    Store::instance().reset();
    GeneratedKey &generated = generatedKey();
    std::lock_guard<std::mutex> lock(generated.mutex);
    generated.warned = false;
}

} // namespace Configuration

void readNodeAccessConfiguration(const QJsonObject &configuration)
{
    const auto key = configuration.constFind(QLatin1String("nodeAccessKey"));
    // Only keys present in the JSON are set, and absent ones keep their current value. A key value
    // that is not a string becomes empty, which counts as not configured.
    if (key != configuration.constEnd())
        set(&Settings::nodeAccessKey, key->toString());
    const auto timeout = configuration.constFind(QLatin1String("nodeAccessTimeout"));
    if (timeout != configuration.constEnd()) {
        // A timeout too long for 64 bits is the longest one.
        set(&Settings::nodeAccessTimeout,
            jsonInteger<qint64>(*timeout, JsonFraction::Truncate, JsonRange::Clamp).value_or(0));
    }
}

void ensureNodeAccessKey()
{
    // A configured key needs no random one and no warning.
    if (Configuration::isNodeAccessKeyConfigured())
        return;
    // Creates the random key now, at start, rather than on first use.
    generatedNodeAccessKey();
    {
        GeneratedKey &generated = generatedKey();
        std::lock_guard<std::mutex> lock(generated.mutex);
        // The flag is checked and set under the lock, so concurrent callers warn only once. The
        // log call runs after the lock is released.
        if (generated.warned)
            return;
        generated.warned = true;
    }
    Tessal::Log::warning(QStringLiteral(
        "no \"nodeAccessKey\" configured: this process uses a random node access key, "
        "remote nodes need a configured key"));
}

} // namespace Nimbra
