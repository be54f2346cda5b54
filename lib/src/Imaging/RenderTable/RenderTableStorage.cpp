/*
 * Keeps one process-wide store of render tables and table groups in two maps keyed by id, made by
 * create, reached through instance and destroyed by release. Ids come from two counters that only
 * grow, so a removed id is not handed out again until clear resets them. load rebuilds both maps
 * from the built-ins plus an XML file. save writes back only the tables and groups that are not
 * built-in, after keeping a checked copy of the old file. Lookups by name, by equality or by group
 * match scan in ascending id order and return the first hit or -1.
 */
#include "Imaging/RenderTable/RenderTableStorage.h"

#include "Log/Log.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cstdio>

namespace Tessal {

namespace {

// The function-local static holds the single instance; create, instance and release all reach it
// through this reference.
std::unique_ptr<RenderTableStorage> &storage()
{
    static std::unique_ptr<RenderTableStorage> instance;
    return instance;
}

// Reads both files whole and compares the bytes; it gives false when either file can't be opened
// or a read reported an error.
bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    return first.readAll() == second.readAll() && first.error() == QFile::NoError && second.error() == QFile::NoError;
}

// Copies the file to path.bak.tmp, checks the copy and renames it over
// path.bak, so a failed backup never costs the previous one.
bool backUp(const QString &path)
{
    const QString backup = path + QStringLiteral(".bak");
    const QString temporary = backup + QStringLiteral(".tmp");
    // QFile::copy does not overwrite an existing file, so a temporary left by an earlier failed
    // run is deleted first.
    QFile::remove(temporary);
    // The steps short-circuit: no compare without a copy and no rename without matching bytes, so
    // path.bak is replaced only by a verified copy.
    const bool ok = QFile::copy(path, temporary) && sameBytes(path, temporary)
        && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(backup).constData()) == 0;
    if (!ok)
        QFile::remove(temporary);
    return ok;
}

} // namespace

void RenderTableStorage::create()
{
    // A second call keeps the first instance and everything in it.
    if (!storage())
        storage().reset(new RenderTableStorage());
}

RenderTableStorage *RenderTableStorage::instance()
{
    return storage().get();
}

void RenderTableStorage::release()
{
    // Destroys the store; pointers got from instance() or group() dangle afterwards.
    storage().reset();
}

void RenderTableStorage::addTable(const RenderTable &table)
{
    // The new id is not returned. After load with three built-in tables, for example, they hold
    // ids 0 to 2 and the file's first table gets 3.
    m_tables.insert(m_nextTableId++, table);
}

RenderTable RenderTableStorage::table(int id) const
{
    // QMap::value gives a default-constructed table for a missing id.
    return m_tables.value(id);
}

bool RenderTableStorage::setTable(int id, const RenderTable &table)
{
    // Only replaces an existing entry; an unknown id adds nothing and gives false.
    const auto it = m_tables.find(id);
    if (it == m_tables.end())
        return false;
    *it = table;
    return true;
}

bool RenderTableStorage::removeTable(int id)
{
    return m_tables.remove(id) > 0;
}

int RenderTableStorage::tableIdByName(const QString &name) const
{
    // With duplicate names the lowest id wins, which after load means a built-in before a table
    // from the file.
    for (auto it = m_tables.cbegin(); it != m_tables.cend(); ++it) {
        if (it->name() == name)
            return it.key();
    }
    return -1;
}

int RenderTableStorage::findTable(const RenderTable &table, int flags) const
{
    for (auto it = m_tables.cbegin(); it != m_tables.cend(); ++it) {
        if (it->equals(table, flags))
            return it.key();
    }
    return -1;
}

int RenderTableStorage::addGroup(const RenderTableGroup &group)
{
    // Groups draw from their own counter, so a group and a table can share an id.
    const int id = m_nextGroupId++;
    m_groups.insert(id, group);
    return id;
}

RenderTableGroup *RenderTableStorage::group(int id)
{
    const auto it = m_groups.find(id);
    return it == m_groups.end() ? nullptr : &*it;
}

const RenderTableGroup *RenderTableStorage::group(int id) const
{
    const auto it = m_groups.constFind(id);
    return it == m_groups.cend() ? nullptr : &*it;
}

bool RenderTableStorage::removeGroup(int id)
{
    return m_groups.remove(id) > 0;
}

int RenderTableStorage::groupIdForTable(const RenderTable &table) const
{
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it) {
        // The first group in id order whose matches accepts the table; after load that is the
        // built-in group with id 0.
        if (it->matches(table))
            return it.key();
    }
    return -1;
}

bool RenderTableStorage::operator==(const RenderTableStorage &other) const
{
    // Compares contents only; the id counters are ignored.
    return m_tables == other.m_tables && m_groups == other.m_groups;
}

void RenderTableStorage::clear()
{
    m_tables.clear();
    m_groups.clear();
    m_nextTableId = 0;
    m_nextGroupId = 0;
}

bool RenderTableStorage::load(const QString &path)
{
    // Earlier contents, unsaved edits included, are dropped before anything is read.
    clear();
    // The built-in group and tables go in first, so they are present even when the file can't be
    // opened or parsed.
    addGroup(RenderTableGroup::builtin());
    for (const RenderTable &table : RenderTable::registeredBuiltins())
        addTable(table);

    Log::debug(QStringLiteral("Trying to read render config file %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::error(QStringLiteral("Can't open file: %1 Error code: %2 Error string: %3")
                       .arg(path)
                       .arg(int(file.error()))
                       .arg(file.errorString()));
        return false;
    }
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &message, &line, &column)) {
        Log::error(QStringLiteral("Can't parse dicom render settings file. %1 at %2:%3").arg(message).arg(line).arg(column));
        return false;
    }
    int count = 0;
    const QDomElement root = document.documentElement();
    // Only direct children of the root are read and other tags are skipped; the root's own name is
    // not checked.
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("config")) {
            addTable(RenderTable::readXml(child));
            ++count;
        } else if (child.tagName() == QLatin1String("group")) {
            RenderTableGroup group;
            group.readXml(child);
            addGroup(group);
        }
    }
    Log::debug(QStringLiteral("Count of loaded render configs: %1").arg(count));
    // Only config elements count, so a file with groups but no table gives false even though its
    // groups were added.
    return count != 0;
}

bool RenderTableStorage::save(const QString &path) const
{
    const QFileInfo info(path);
    if (info.exists()) {
        Log::debug(QStringLiteral("Creating backup render configs file for %1").arg(path));
        // A failed backup stops the save before the old file is touched.
        if (!backUp(path)) {
            Log::error(QStringLiteral("Creating backup render configs file for %1 failed.").arg(path));
            return false;
        }
    } else if (!QDir().mkpath(info.absolutePath())) {
        Log::error(QStringLiteral("Creating folder for saving config file %1 failed.").arg(path));
        return false;
    }

    // The new content replaces the file only once it is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::error(QStringLiteral("Opening dicom render settings file %1 failed. Error: %2 Error message: %3")
                       .arg(path)
                       .arg(int(file.error()))
                       .arg(file.errorString()));
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("voxelmodel"));
    int count = 0;
    for (const RenderTable &table : m_tables) {
        // Built-in tables come back from registeredBuiltins on every load, and temporary tables
        // are never written.
        if (table.origin() == RenderTable::Origin::Builtin || table.isTemporary())
            continue;
        table.writeXml(writer);
        ++count;
    }
    for (const RenderTableGroup &group : m_groups) {
        if (group.origin() != RenderTable::Origin::Builtin)
            group.writeXml(writer);
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    // commit runs only when the writer reported no error; when it is skipped or fails, QSaveFile
    // leaves the file at path unchanged.
    if (writer.hasError() || !file.commit()) {
        Log::error(QStringLiteral("Some errors occured during saving render config file %1. Error: %2 Error message: %3")
                       .arg(path)
                       .arg(int(file.error()))
                       .arg(file.errorString()));
        return false;
    }
    // The count covers tables only, not groups.
    Log::debug(QStringLiteral("Saving render configs to xml completed. Configs count: %1").arg(count));
    return true;
}

} // namespace Tessal
