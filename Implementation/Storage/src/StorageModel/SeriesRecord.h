#pragma once

#include "Dicom/Model/SeriesInfo.h"
#include "StorageModel/ObjectState.h"
#include "StorageModel/ObjectType.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QVector>

namespace Nimbra::Storage {

// A series' counters of objects by storage state.
struct SeriesLoadingState
{
    // Objects known to be in the storage tables.
    int storedTotal = 0;
    int storedCount = 0;
    int importedCount = 0;
    // What a PACS server said the series holds.
    int expectedCount = 0;
    int remoteCount = 0;
    int receivedCount = 0;

    // "stored", "imported", "remote" and "downloaded", each only when not 0;
    // stored and remote as the larger of what was reported and counted.
    void toJson(QJsonObject &json) const;

    bool operator==(const SeriesLoadingState &o) const
    {
        return storedTotal == o.storedTotal && storedCount == o.storedCount && importedCount == o.importedCount
            && expectedCount == o.expectedCount && remoteCount == o.remoteCount && receivedCount == o.receivedCount;
    }
};

// An object a PACS server announced before its data arrived.
struct AnnouncedObject
{
    ObjectRecord record;
    ObjectState state;
};

// A snapshot of a series; its leading part is the DICOM_SERIES row.
struct SeriesRecord
{
    QString seriesUid;
    Tessal::Dicom::SeriesInfo info;
    QByteArray thumbnail;
    int objectCount = -1;
    int imageCount = -1;
    int volumeCount = -1;
    SeriesLoadingState loadingState;
    QString frameOfReferenceUid;
    QVector<QPair<QString, int>> sopClassCounts;
    QVector<QPair<ObjectType, int>> objectTypeCounts;

    // The series JSON of every storage route.
    QJsonObject toJson() const;
};

} // namespace Nimbra::Storage
