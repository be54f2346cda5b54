#pragma once

#include "Http/Result.h"
#include "Node/NodeInfo.h"

#include <QSqlDatabase>

namespace Nimbra {

namespace Control {

namespace Database {

// Row changes of node administration, on the caller's connection and inside
// its transaction; the caller pairs each with the node registry's change.
Result addNode(QSqlDatabase &db, const NodeInfo &node);
Result updateNode(QSqlDatabase &db, const NodeInfo &node);
// A type never loses its last node.
Result removeNode(QSqlDatabase &db, NodeType type, int nodeId);

// Fills the node registry from both tables; only while nothing else uses it.
bool loadNodes();
bool loadNodesOfType(QSqlDatabase &db, NodeTypeInfo &type);

} // namespace Database

} // namespace Control

} // namespace Nimbra
