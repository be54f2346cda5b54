/*
 * Decides whether a rule applies to a request by comparing a normalised form of its decoded URL
 * path with configured strings. Each condition class calls the shared requestPath helper and then
 * does its own whole-path, prefix or suffix test. The comparison is plain string matching on that
 * normalised path.
 */
#include "Rules/RequestConditions.h"

#include "Http/HttpRequestParser.h"


namespace Nimbra {
namespace Control {

QString RequestCondition::requestPath(const HttpRequestParser &request)
{
    // Only empty and "." items are dropped. For example, "/./a//b/" gives the items "", ".", "a",
    // "", "b" and "", which leaves a and b and becomes "/a/b/".
    const QString decoded = request.url().path(QUrl::FullyDecoded);
    QStringList kept;
    for (const QString &item : decoded.split(QLatin1Char('/'))) {
        if (!item.isEmpty() && item != QLatin1String("."))
            kept.append(item);
    }
    QString path = QLatin1Char('/') + kept.join(QLatin1Char('/'));
    // A trailing slash is kept only when some item survived, so "/" and "" both come out as "/"
    // rather than "//".
    if (decoded.endsWith(QLatin1Char('/')) && !kept.isEmpty())
        path += QLatin1Char('/');
    return path;
}

bool RequestPathCondition::test(const HttpRequestParser &request) const
{
    // The whole normalised path must equal one entry exactly. An empty list never matches.
    return m_paths.contains(requestPath(request));
}

bool RequestPathPrefixCondition::test(const HttpRequestParser &request) const
{
    const QString path = requestPath(request);
    // The first matching prefix decides the result, so the order of the list does not change the
    // outcome.
    for (const QString &prefix : m_prefixes) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

bool RequestPathSuffixCondition::test(const HttpRequestParser &request) const
{
    const QString path = requestPath(request);
    for (const QString &suffix : m_suffixes) {
        if (path.endsWith(suffix))
            return true;
    }
    return false;
}

} // namespace Control
} // namespace Nimbra
