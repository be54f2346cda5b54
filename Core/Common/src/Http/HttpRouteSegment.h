#pragma once

#include <QString>

namespace Nimbra {

// One path item of a route pattern and the key of the route tree. Parameter
// names play no part: {id} and {uid} at the same place are the same segment.
struct HttpRouteSegment
{
    QString text; // lower case; a parameter keeps its braces
    bool isParameter = false;
    bool isRest = false;

    static HttpRouteSegment fixed(const QString &text) { return {text, false, false}; }
    static HttpRouteSegment parameter(bool rest) { return {QString(), true, rest}; }

    bool operator==(const HttpRouteSegment &other) const
    {
        if (isParameter != other.isParameter)
            return false;
        return isParameter ? isRest == other.isRest : text == other.text;
    }

    // Fixed segments first (by text), then one-item parameters, then rest parameters.
    bool operator<(const HttpRouteSegment &other) const
    {
        if (isParameter != other.isParameter)
            return !isParameter;
        if (!isParameter)
            return text < other.text;
        return !isRest && other.isRest;
    }
};

// One declared query item of a route pattern.
struct HttpRouteQueryItem
{
    QString name;
    QString defaultValue;
    bool required = true;
};

} // namespace Nimbra
