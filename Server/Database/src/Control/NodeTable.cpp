/*
 * Keeps the NODE table in step with node administration, and at start loads node types and their
 * nodes into NodeRegistry. addNode, updateNode and removeNode each check existence through
 * nodeExists on the caller's connection before changing a row. databaseErrorText logs statement
 * failures in full and returns them as a bare internal error. loadNodes reads NODE_TYPE, fills
 * each type through loadNodesOfType and inserts it into the registry.
 */
#include "Control/NodeTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Log/Log.h"
#include "Node/NodeRegistry.h"

#include <QSqlQuery>
#include <QVariant>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

// The full message goes to the log, and the caller receives only the generic "database error".
Result databaseErrorText(const QString &message)
{
    Tessal::Log::error(message);
    return Result::internalError("database error");
}

const QString selectNodeId = QStringLiteral("select ID from NODE where NODE_ID=:NODE_ID and TYPE_ID=:TYPE");

// Returns false only when the statement failed, leaving exists untouched, which is why callers
// start it at false. On success, exists tells whether a row with this id and type is present.
bool nodeExists(QSqlDatabase &db, NodeType type, int nodeId, bool &exists)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, selectNodeId)
             .bindValue(QStringLiteral(":NODE_ID"), nodeId)
             .bindValue(QStringLiteral(":TYPE"), int(type))
             .exec()) {
        // The failure is logged here, so callers return an internal error without a message of
        // their own.
        Tessal::Log::error(
            QStringLiteral("failed to execute sql statement to select node id: %1").arg(lastErrorText(query)));
        return false;
    }
    exists = query.next();
    return true;
}

// Writes the row's address and status; the statement names the node by its
// id and type.
Result writeNodeRow(QSqlDatabase &db, const QString &statement, const NodeInfo &node, const QString &failure)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, statement)
             .bindValue(QStringLiteral(":NODE_ID"), node.id())
             .bindValue(QStringLiteral(":TYPE"), int(node.type()))
             .bindValue(QStringLiteral(":STATUS"), int(node.status()))
             .bindValue(QStringLiteral(":ADDRESS"), node.address())
             .exec())
        return databaseErrorText(failure.arg(lastErrorText(query)));
    return Result();
}

} // namespace

Result addNode(QSqlDatabase &db, const NodeInfo &node)
{
    bool exists = false;
    if (!nodeExists(db, node.type(), node.id(), exists))
        return Result::internalError("database error");
    if (exists)
        return Result::badRequest("node with such id already exists");
    // A node id is unique only within its type, so the same id under another type is accepted.
    return writeNodeRow(db,
                        QStringLiteral("insert into NODE(NODE_ID, TYPE_ID, ADDRESS, STATUS) values(:NODE_ID, :TYPE, "
                                       ":ADDRESS, :STATUS)"),
                        node, QStringLiteral("failed to execute sql statement to add node: %1"));
}

Result updateNode(QSqlDatabase &db, const NodeInfo &node)
{
    // MySQL counts only changed rows, so an update to the same values would
    // look like a missing node.
    bool exists = false;
    if (!nodeExists(db, node.type(), node.id(), exists))
        return Result::internalError("database error");
    if (!exists)
        return Result::notFound("node not found");
    return writeNodeRow(db,
                        QStringLiteral("update NODE set ADDRESS=:ADDRESS, STATUS=:STATUS where NODE_ID=:NODE_ID and "
                                       "TYPE_ID=:TYPE"),
                        node, QStringLiteral("failed to execute sql statement to update node: %1"));
}

Result removeNode(QSqlDatabase &db, NodeType type, int nodeId)
{
    bool exists = false;
    if (!nodeExists(db, type, nodeId, exists))
        return Result::internalError("database error");
    if (!exists)
        return Result::notFound("node not found");

    // Counts the type's other nodes. For example, for a type holding nodes 3 and 5, removing 3
    // gives a count of 1 and is allowed. Removing 5 afterwards gives a count of 0 and is refused.
    QSqlQuery count(db);
    if (!SqlQuery::prepare(count, QStringLiteral("select count(*) as NODE_COUNT from NODE where TYPE_ID=:TYPE and "
                                                 "NODE_ID <> :NODE_ID"))
             .bindValue(QStringLiteral(":TYPE"), int(type))
             .bindValue(QStringLiteral(":NODE_ID"), nodeId)
             .exec())
        return databaseErrorText(
            QStringLiteral("failed to execute sql statement to select node count: %1").arg(lastErrorText(count)));
    if (!count.next())
        return databaseErrorText(QStringLiteral("unknown error selecting node count (empty dataset)"));
    if (count.value(QStringLiteral("NODE_COUNT")).toInt() == 0)
        return Result::badRequest("removing last node of particular type is not allowed");

    QSqlQuery remove(db);
    if (!SqlQuery::prepare(remove, QStringLiteral("delete from NODE where NODE_ID=:NODE_ID and TYPE_ID=:TYPE"))
             .bindValue(QStringLiteral(":TYPE"), int(type))
             .bindValue(QStringLiteral(":NODE_ID"), nodeId)
             .exec())
        return databaseErrorText(
            QStringLiteral("failed to execute sql statement to remove node: %1").arg(lastErrorText(remove)));
    // The row count is checked again after the delete, and if no row was removed the result is not
    // found.
    if (remove.numRowsAffected() < 1)
        return Result::notFound("node not found");
    return Result();
}

bool loadNodesOfType(QSqlDatabase &db, NodeTypeInfo &type)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select NODE_ID, ADDRESS, STATUS from NODE where TYPE_ID=:TYPE"))
             .bindValue(QStringLiteral(":TYPE"), int(type.id))
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql statement to select nodes: %1").arg(lastErrorText(query)));
        return false;
    }
    // Columns come back as NODE_ID, ADDRESS, STATUS, but NodeInfo takes id, type, status, address,
    // hence the indexes 0, 2, 1.
    while (query.next())
        type.addNode(NodeInfo(query.value(0).toInt(), type.id, NodeStatus(query.value(2).toInt()),
                              query.value(1).toString()));
    // A type without any nodes fails the whole load.
    if (type.nodeCount() == 0) {
        Tessal::Log::error(QStringLiteral("empty %1 nodes list").arg(nodeTypeName(type.id)));
        return false;
    }
    Tessal::Log::info(QStringLiteral("%1 %2 node(s) loaded").arg(type.nodeCount()).arg(nodeTypeName(type.id)));
    return true;
}

bool loadNodes()
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    QSqlQuery query(db);
    // Upper-case names: MariaDB compares table names by case.
    if (!query.exec(QStringLiteral("select ID, EXTERNAL_ADDRESS from NODE_TYPE order by ID"))) {
        Tessal::Log::error(
            QStringLiteral("failed to execute sql statement to select node types: %1").arg(lastErrorText(query)));
        return false;
    }
    // Types are processed in id order. A failing type returns at once, and types inserted before
    // it stay in the registry.
    while (query.next()) {
        NodeTypeInfo type;
        type.id = NodeType(query.value(0).toInt());
        type.externalAddress = query.value(1).toString();
        if (!loadNodesOfType(db, type))
            return false;
        NodeRegistry::insertType(type);
    }
    // Render and Storage must both be present, while other types are optional.
    for (const NodeType type : {NodeType::Render, NodeType::Storage}) {
        if (!NodeRegistry::hasType(type)) {
            Tessal::Log::error(QStringLiteral("no %1 node type configuration").arg(nodeTypeName(type)));
            return false;
        }
    }
    return true;
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
