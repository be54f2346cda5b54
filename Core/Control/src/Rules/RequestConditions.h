#pragma once

#include <QStringList>

namespace Nimbra {

class HttpRequestParser;

namespace Control {

// Conditions test the request's decoded path (after earlier path changes),
// case-sensitively.
class RequestCondition
{
public:
    virtual ~RequestCondition() = default;
    virtual bool test(const HttpRequestParser &request) const = 0;

    // The decoded path with empty and "." items collapsed, so "//a" and "/./a" match "/a".
    static QString requestPath(const HttpRequestParser &request);
};

class RequestPathCondition : public RequestCondition
{
public:
    explicit RequestPathCondition(const QStringList &paths) : m_paths(paths) {}
    bool test(const HttpRequestParser &request) const override;

private:
    QStringList m_paths;
};

class RequestPathPrefixCondition : public RequestCondition
{
public:
    explicit RequestPathPrefixCondition(const QStringList &prefixes) : m_prefixes(prefixes) {}
    bool test(const HttpRequestParser &request) const override;

private:
    QStringList m_prefixes;
};

class RequestPathSuffixCondition : public RequestCondition
{
public:
    explicit RequestPathSuffixCondition(const QStringList &suffixes) : m_suffixes(suffixes) {}
    bool test(const HttpRequestParser &request) const override;

private:
    QStringList m_suffixes;
};

} // namespace Control
} // namespace Nimbra
