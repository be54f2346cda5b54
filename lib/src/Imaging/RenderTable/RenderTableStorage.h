#pragma once

#include "Imaging/RenderTable/RenderTable.h"
#include "Imaging/RenderTable/RenderTableGroup.h"

#include <QMap>

#include <memory>

namespace Tessal {

// The process-wide registry of render tables and groups under ids handed out
// in increasing order. Filled on the start-up thread, then only read until
// released at stop; it has no lock of its own.
class RenderTableStorage
{
public:
    static void create();
    // Null before create and after release.
    static RenderTableStorage *instance();
    static void release();

    void addTable(const RenderTable &table);
    // A null table for an unknown id.
    RenderTable table(int id) const;
    bool setTable(int id, const RenderTable &table);
    bool removeTable(int id);
    QList<int> tableIds() const { return m_tables.keys(); }
    QVector<RenderTable> tables() const { return m_tables.values().toVector(); }
    int tableCount() const { return m_tables.size(); }
    int tableIdByName(const QString &name) const;
    int findTable(const RenderTable &table, int flags) const;

    int addGroup(const RenderTableGroup &group);
    // Null for an unknown id.
    RenderTableGroup *group(int id);
    const RenderTableGroup *group(int id) const;
    bool removeGroup(int id);
    QList<int> groupIds() const { return m_groups.keys(); }
    QVector<RenderTableGroup> groups() const { return m_groups.values().toVector(); }
    int groupIdForTable(const RenderTable &table) const;

    // Built-ins first, then the file's tables and groups; false when the file
    // gave no table.
    bool load(const QString &path);
    // The user's tables and groups; the previous file is kept in path.bak.
    bool save(const QString &path) const;

    bool operator==(const RenderTableStorage &other) const;
    bool operator!=(const RenderTableStorage &other) const { return !(*this == other); }

private:
    void clear();

    QMap<int, RenderTable> m_tables;
    QMap<int, RenderTableGroup> m_groups;
    int m_nextTableId = 0;
    int m_nextGroupId = 0;
};

} // namespace Tessal
