#pragma once

#include <QHashFunctions>

namespace Nimbra {

// The kinds of node; the values are the type ids the node tables store.
enum class NodeType : int { None = 0, Render = 1, Storage = 2 };

inline uint qHash(NodeType type, uint seed = 0)
{
    return ::qHash(int(type), seed);
}

} // namespace Nimbra
