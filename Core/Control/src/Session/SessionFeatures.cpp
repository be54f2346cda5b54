/*
 * Holds the default feature writer and the helpers that assemble the "features" JSON sent to the
 * browser. These helpers build lists of action names, gated by whether personal data is allowed,
 * and inserters that place those lists under fixed keys. The lists build on each other:
 * openActions is the base, reportOpenActions adds the report view and reportActions adds report
 * creation and editing. The remote variants start from a shorter base without video. Subclasses
 * combine these in writeFeatures, and featuresJson wraps whatever they wrote.
 */
#include "Session/SessionFeatures.h"

#include "Http/ControlRoutes.h"

namespace Nimbra {
namespace Control {

// Writes nothing, so a subclass that doesn't override this contributes only what featuresJson adds
// itself.
void SessionFeatures::writeFeatures(QJsonObject &) const
{
}

// A null features pointer still gives the wrapped result, built from an empty object.
QJsonObject featuresJson(const std::shared_ptr<SessionFeatures> &features)
{
    QJsonObject items;
    if (features)
        features->writeFeatures(items);
    return featuresJson(items);
}

// Without personal data only the five image-type viewers are listed. With it, tags, structured
// reports and PDFs are added, so 5 actions become 8.
QStringList openActions(bool personal)
{
    QStringList actions{QStringLiteral("open-waveform"), QStringLiteral("open-image"), QStringLiteral("open-volume"),
                        QStringLiteral("open-mpr"), QStringLiteral("open-video")};
    if (personal)
        actions << QStringLiteral("open-dicom-tags") << QStringLiteral("open-sr") << QStringLiteral("open-pdf");
    return actions;
}

// The report view is added only for personal sessions, so reportOpenActions(false) equals
// openActions(false).
QStringList reportOpenActions(bool personal)
{
    QStringList actions = openActions(personal);
    if (personal)
        actions << QStringLiteral("open-report");
    return actions;
}

// Report creation and editing are appended even when personal is false.
QStringList reportActions(bool personal)
{
    return reportOpenActions(personal) << QStringLiteral("create-report") << QStringLiteral("edit-report");
}

QStringList exportActions(bool exportAllowed)
{
    return exportAllowed ? QStringList{QStringLiteral("export-zip")} : QStringList();
}

// Unlike openActions, this list has no video action, and the report view is part of the personal
// block itself.
QStringList remoteOpenActions(bool personal)
{
    QStringList actions{QStringLiteral("open-waveform"), QStringLiteral("open-image"), QStringLiteral("open-volume"),
                        QStringLiteral("open-mpr")};
    if (personal) {
        actions << QStringLiteral("open-dicom-tags") << QStringLiteral("open-sr") << QStringLiteral("open-pdf")
                << QStringLiteral("open-report");
    }
    return actions;
}

QStringList remoteViewerActions(bool personal)
{
    return remoteOpenActions(personal) << QStringLiteral("create-report");
}

QStringList localManagementActions()
{
    return {QStringLiteral("import-folder"), QStringLiteral("remove-study"), QStringLiteral("remove-series"),
            QStringLiteral("upload-study-to-dicom-server"), QStringLiteral("upload-series-to-dicom-server")};
}

QStringList remoteDownloadActions()
{
    return {QStringLiteral("download-study-from-dicom-server"), QStringLiteral("download-series-from-dicom-server")};
}

void insertDataSourcesFeature(QJsonObject &object, const QJsonObject &value)
{
    object.insert(QStringLiteral("data-sources"), value);
}

void insertLocalStorageActions(QJsonObject &object, const QStringList &actions)
{
    object.insert(QStringLiteral("local-storage"),
                  QJsonObject{{QStringLiteral("actions"), QJsonArray::fromStringList(actions)}});
}

void insertViewerFeature(QJsonObject &object, const QJsonObject &value)
{
    object.insert(QStringLiteral("viewer"), value);
}

// The array is copied out, extended and written back, because a QJsonObject member can't be edited
// in place. A missing or non-array member starts as an empty array.
void appendToArrayMember(QJsonObject &object, const QString &key, const QStringList &items)
{
    QJsonArray array = object.value(key).toArray();
    for (const QString &item : items)
        array.append(item);
    object.insert(key, array);
}

// Replaces any earlier "data-sources" value in the object rather than merging into it.
void insertLocalAndRemoteActions(QJsonObject &object, const QStringList &local, const QStringList &remote)
{
    QJsonObject sources;
    insertLocalStorageActions(sources, local);
    sources.insert(QStringLiteral("remote-dicom-server"),
                   QJsonObject{{QStringLiteral("actions"), QJsonArray::fromStringList(remote)}});
    insertDataSourcesFeature(object, sources);
}

// Each insert overwrites any existing member of the same name in the object.
void insertUserManagementFeatures(QJsonObject &object)
{
    object.insert(QStringLiteral("report-templates"), QJsonArray{"create", "edit", "remove"});
    object.insert(QStringLiteral("dicom-servers"),
                  QJsonArray{"create", "edit", "remove", "create-scu", "edit-scu", "remove-scu"});
    object.insert(QStringLiteral("user-settings"), QJsonArray{"edit-tool-settings"});
    object.insert(QStringLiteral("security"), QJsonArray{"change-password"});
    object.insert(QStringLiteral("links"), QJsonArray{"create"});
}

void insertViewerManagementFeatures(QJsonObject &object)
{
    object.insert(QStringLiteral("report-templates"), QJsonArray{"create", "edit", "remove"});
    object.insert(QStringLiteral("user-settings"), QJsonArray{"edit-tool-settings"});
}

void insertEducationFeature(QJsonObject &object)
{
    object.insert(QStringLiteral("education"), QJsonObject{{QStringLiteral("enabled"), true}});
}

// Local sources get report creation and editing, remote ones only creation. When management is
// set, the import, removal and upload actions are added locally and the download actions remotely.
QJsonObject editingDataSourceFeatures(bool management, bool exportAllowed)
{
    QStringList local{QStringLiteral("create-report"), QStringLiteral("edit-report")};
    QStringList remote{QStringLiteral("create-report")};
    if (management) {
        local << localManagementActions();
        remote << remoteDownloadActions();
    }
    if (!exportAllowed) {
        local << QStringLiteral("export-zip");
        remote << QStringLiteral("export-zip");
    }
    QJsonObject object;
    insertLocalAndRemoteActions(object, local, remote);
    return object;
}

} // namespace Control
} // namespace Nimbra
