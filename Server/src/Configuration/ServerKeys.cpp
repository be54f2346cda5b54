/*
 * Stores the server-wide keys of one configuration object into Configuration, one key after
 * another in a fixed order. An absent key leaves the current value alone. A present key is
 * checked, and depending on the key a bad value is either fatal, returning false at once so later
 * keys are not read, or only logged, keeping the earlier value. Paths are resolved against the
 * configuration file's folder, and files the server depends on are recorded with ServerFiles.
 */
#include "Configuration/ServerKeys.h"

#include "Database/DatabaseSettings.h"
#include "Json/JsonNumber.h"
#include "Log/Log.h"
#include "Logging/LogConfiguration.h"
#include "Settings/Configuration.h"
#include "Settings/ConfigurationPath.h"
#include "Settings/ServerFiles.h"
#include "Settings/SizeLimit.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

namespace Nimbra {

namespace {

// Upper bound, one day in seconds, for "auth_block_seconds".
constexpr int maxAuthBlockSeconds = 86400;

// A present key that is not a number fails with the message; a number with
// a fraction, below 0 or beyond an int reads as 0.
bool readWholeNumber(const QJsonObject &configuration, const QString &key, const QString &message,
                     const std::function<void(quint32)> &store)
{
    const auto entry = configuration.constFind(key);
    if (entry == configuration.constEnd())
        return true;
    // A non-number such as true shows in the message as empty text, since QJsonValue gives text
    // only for strings.
    if (!entry->isDouble()) {
        Tessal::Log::error(message.arg(entry->toString()));
        return false;
    }
    // Example: 8080 stores 8080, and -3 stores 0.
    store(quint32(std::max(jsonInteger<int>(*entry).value_or(0), 0)));
    return true;
}

// Matches exact, case-sensitive words; when nothing matches, policy is left untouched and false is
// returned.
bool readLinkByParamsPolicy(const QString &text, LinkByParamsPolicy &policy)
{
    static const struct
    {
        const char *word;
        LinkByParamsPolicy policy;
    } policies[] = {
        {"forbidden", LinkByParamsPolicy::Forbidden},
        {"anonymized", LinkByParamsPolicy::Anonymized},
        {"allowed", LinkByParamsPolicy::Allowed},
        {"download", LinkByParamsPolicy::Download},
    };
    for (const auto &entry : policies) {
        if (text == QLatin1String(entry.word)) {
            policy = entry.policy;
            return true;
        }
    }
    return false;
}

bool readSizeKeys(const QJsonObject &configuration)
{
    // max_http_headers_size is clamped into -1..INT_MAX before it is narrowed: 3000000000 stores
    // 2147483647 and -5 stores -1. The other sizes are stored as readSizeLimit gives them.
    const struct
    {
        const char *key;
        std::function<void(qint64)> store;
    } sizes[] = {
        {"max_http_headers_size",
         [](qint64 bytes) {
             // The request head limit is kept in 32 bits.
             Configuration::setMaxHttpHeadersSize(
                 int(qBound<qint64>(-1, bytes, std::numeric_limits<int>::max())));
         }},
        {"max_no_session_content_length", Configuration::setMaxNoSessionContentLength},
        {"max_session_content_length", Configuration::setMaxSessionContentLength},
        {"max_imported_file_size", Configuration::setMaxImportedFileSize},
        {"max_captured_file_size", Configuration::setMaxCapturedFileSize},
    };
    // Absent keys are skipped; the first key readSizeLimit refuses ends the loop with false, and
    // sizes stored before it stay set.
    for (const auto &size : sizes) {
        const QString key = QLatin1String(size.key);
        if (!configuration.contains(key))
            continue;
        qint64 bytes = 0;
        if (!readSizeLimit(configuration, key, bytes))
            return false;
        size.store(bytes);
    }
    return true;
}

} // namespace

bool readServerKeys(const QJsonObject &configuration, const QDir &configurationFolder)
{
    if (!readWholeNumber(configuration, QStringLiteral("port"),
                         QStringLiteral("invalid configuration: HTTP Listener Port = %1"),
                         Configuration::setHttpPort))
        return false;

    QString path;
    // A path that does not read leaves the documents path as it was and is not fatal; path is
    // reused by the later path keys.
    if (readConfigurationPath(configuration, QStringLiteral("documents"), configurationFolder, path, true))
        Configuration::setDocumentsPath(path);

    // A value that is not a string stores an empty prefix.
    if (configuration.contains(QLatin1String("rpc_request_prefix")))
        Configuration::setRpcRequestPrefix(configuration.value(QLatin1String("rpc_request_prefix")).toString());

    if (configuration.contains(QLatin1String("link_by_params_policy"))) {
        const QString text = configuration.value(QLatin1String("link_by_params_policy")).toString();
        LinkByParamsPolicy policy;
        // An unknown policy is only logged, and the previous policy stays.
        if (readLinkByParamsPolicy(text, policy)) {
            Configuration::setLinkByParamsPolicy(policy);
        } else {
            Tessal::Log::error(
                QStringLiteral("invalid configuration \"link_by_params_policy\" value: %1").arg(text));
        }
    }

    if (configuration.contains(QLatin1String("session_data"))) {
        const QString method = configuration.value(QLatin1String("session_data")).toString();
        // "cookie" and "cookie+id" set the same flag; any other text, including a non-string value
        // read as empty, is fatal.
        if (method == QLatin1String("query")) {
            Configuration::setSessionDataInCookie(false);
        } else if (method == QLatin1String("cookie") || method == QLatin1String("cookie+id")) {
            Configuration::setSessionDataInCookie(true);
        } else {
            Tessal::Log::error(
                QStringLiteral("invalid configuration: unknown session data method '%1'").arg(method));
            return false;
        }
    }

    if (readConfigurationPath(configuration, QStringLiteral("render_config_file_path"), configurationFolder,
                              path, true))
        Configuration::setRenderConfigFilePath(path);
    if (readConfigurationPath(configuration, QStringLiteral("tools_file_path"), configurationFolder, path, true))
        Configuration::setToolsFilePath(path);
    // The render configuration file is recorded with its current value even when no key set it
    // here. A tools path that starts with ':' names a Qt resource rather than a file on disk, so
    // it is not recorded.
    ServerFiles::addFile(Configuration::renderConfigFilePath());
    if (!Configuration::toolsFilePath().startsWith(QLatin1Char(':')))
        ServerFiles::addFile(Configuration::toolsFilePath());

    if (!readWholeNumber(configuration, QStringLiteral("session_timeout"),
                         QStringLiteral("invalid configuration: session timeout = %1"),
                         Configuration::setSessionTimeout))
        return false;

    if (!readWholeNumber(configuration, QStringLiteral("keep_alive_timeout"),
                         QStringLiteral("invalid configuration: keep alive timeout = %1"),
                         Configuration::setKeepAliveTimeout))
        return false;

    if (!readSizeKeys(configuration))
        return false;

    if (configuration.contains(QLatin1String("max_auth_tries"))) {
        // A missing or non-integer value reads as 0 and, like any value below 1, only draws a
        // warning; the previous count is kept.
        const int tries = jsonInteger<int>(configuration.value(QLatin1String("max_auth_tries"))).value_or(0);
        if (tries > 0)
            Configuration::setMaxAuthTries(tries);
        else
            Tessal::Log::warning(QStringLiteral("invalid 'max_auth_tries', expected positive integer"));
    }

    if (configuration.contains(QLatin1String("auth_block_seconds"))) {
        const int seconds = jsonInteger<int>(configuration.value(QLatin1String("auth_block_seconds"))).value_or(0);
        // Example: 600 is stored, while 0 or 90000 only draws a warning and leaves the previous
        // value.
        if (seconds >= 1 && seconds <= maxAuthBlockSeconds) {
            Configuration::setAuthBlockSeconds(quint32(seconds));
        } else {
            Tessal::Log::warning(QStringLiteral("invalid 'auth_block_seconds', expected value from 1 to %1 seconds")
                                     .arg(maxAuthBlockSeconds));
        }
    }

    if (configuration.contains(QLatin1String("demo_user"))) {
        const QJsonValue login = configuration.value(QLatin1String("demo_user"));
        // Unlike the two login limits above, a wrong type here is fatal.
        if (!login.isString()) {
            Tessal::Log::error(QStringLiteral("string value expected for '%1'").arg(QStringLiteral("demo_user")));
            return false;
        }
        Configuration::setDemoUser(login.toString());
    }

    if (configuration.contains(QLatin1String("trusted_proxies"))) {
        const QJsonValue value = configuration.value(QLatin1String("trusted_proxies"));
        QList<QHostAddress> proxies;
        for (const QJsonValue &item : value.toArray()) {
            QHostAddress address;
            if (!item.isString() || !address.setAddress(item.toString())) {
                proxies.clear();
                break;
            }
            proxies.append(address);
        }
        // A value that is not an array reads as an empty array, so only the isArray test refuses
        // it.
        if (!value.isArray() || proxies.size() != value.toArray().size()) {
            Tessal::Log::error(QStringLiteral("invalid configuration: 'trusted_proxies' expects an array of addresses"));
            return false;
        }
        Configuration::setTrustedProxies(proxies);
    }

    if (configuration.contains(QLatin1String("database"))) {
        const DatabaseSettings database =
            DatabaseSettings::fromJson(configuration.value(QLatin1String("database")), configurationFolder);
        // The settings are stored before the validity check, so invalid settings remain stored
        // when false is returned.
        Configuration::setDatabaseSettings(database);
        if (!database.isValid()) {
            Tessal::Log::error(QStringLiteral("invalid database configuration"));
            return false;
        }
    }

    // Neither reader can fail the configuration, since their results are not checked.
    readLoggingSection(configuration);
    readNodeAccessConfiguration(configuration);

    return true;
}

} // namespace Nimbra
