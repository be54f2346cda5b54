/*
 * Converts an equipment record to and from query items through one table that pairs each item name
 * with a pointer to a record field, so reading and writing share the same names. The software
 * version list is the one field that is not plain text. It travels as a single backslash-joined
 * item, written just before the institution items.
 */
#include "Query/EquipmentQuery.h"

#include "Query/QueryItems.h"

namespace Nimbra {

namespace {

using Record = Tessal::Dicom::EquipmentRecord;

// The text fields in the order they are written.
struct TextItem
{
    const char *name;
    QString Record::*field;
};

// Write order follows this table, with the software item placed before the institution entry.
// Adding a field here adds it to both directions at once.
const TextItem textItems[] = {
    {"equipmentManufacturer", &Record::manufacturer},
    {"equipmentModel", &Record::manufacturerModelName},
    {"equipmentStation", &Record::stationName},
    {"equipmentInstitution", &Record::institutionName},
    {"equipmentDepartment", &Record::institutionalDepartmentName},
    {"equipmentAddress", &Record::institutionAddress},
};

const QString softwareItem = QStringLiteral("equipmentSoftware");
const QChar separator = QLatin1Char('\\');

} // namespace

Record equipmentRecordFromQuery(const QUrlQuery &query)
{
    Record record;
    for (const TextItem &item : textItems)
        record.*item.field = queryItemValue(query, QLatin1String(item.name));
    // An absent software item gives an empty string, and splitting it yields one empty entry
    // rather than an empty list.
    record.softwareVersions = queryItemValue(query, softwareItem).split(separator);
    return record;
}

void addEquipmentRecordToQuery(QUrlQuery &query, const Record &record)
{
    for (const TextItem &item : textItems) {
        // The software versions sit between the station and the institution.
        if (item.field == &Record::institutionName && !record.softwareVersions.isEmpty())
            addQueryItem(query, softwareItem, record.softwareVersions.join(separator));
        // Empty fields are not written, and reading an absent item gives an empty string, so they
        // round-trip anyway.
        if (!(record.*item.field).isEmpty())
            addQueryItem(query, QLatin1String(item.name), record.*item.field);
    }
}

} // namespace Nimbra
