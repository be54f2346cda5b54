#pragma once

#include "Http/Result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {

class Session;

// The permissions of a session or of one data source it registered: answers
// whether personal data may be shown and studies exported, and writes the
// "features" the browser builds its pages from.
class SessionFeatures
{
public:
    virtual ~SessionFeatures() = default;

    virtual bool isAnonymized() const = 0;
    virtual bool allowsPersonalData() const { return !isAnonymized(); }
    virtual bool allowsStudyExport() const { return !isAnonymized(); }
    virtual void writeFeatures(QJsonObject &features) const;
    // Adds the session's identity items to the login reply.
    virtual Result writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                                    HttpRequestController *controller) const = 0;
    // The body of the storage node's session creation.
    virtual QJsonObject storageSessionParameters() const = 0;
    // Widens this object by one registered later for the same data source.
    virtual bool merge(const SessionFeatures &other) = 0;
};

// {"session_data": the configured mode} followed by the features' own items.
QJsonObject featuresJson(const std::shared_ptr<SessionFeatures> &features);

QStringList openActions(bool personal);
QStringList reportOpenActions(bool personal);
QStringList reportActions(bool personal);
QStringList exportActions(bool exportAllowed);
QStringList remoteOpenActions(bool personal);
QStringList remoteViewerActions(bool personal);
QStringList localManagementActions();
QStringList remoteDownloadActions();

void insertDataSourcesFeature(QJsonObject &object, const QJsonObject &value);
void insertLocalStorageActions(QJsonObject &object, const QStringList &actions);
void insertViewerFeature(QJsonObject &object, const QJsonObject &value);
// Appends to the array under key, creating it when missing.
void appendToArrayMember(QJsonObject &object, const QString &key, const QStringList &items);
// {"data-sources": {"local-storage": {"actions": local}, "remote-dicom-server": {"actions": remote}}}
void insertLocalAndRemoteActions(QJsonObject &object, const QStringList &local, const QStringList &remote);
void insertUserManagementFeatures(QJsonObject &object);
void insertViewerManagementFeatures(QJsonObject &object);
void insertEducationFeature(QJsonObject &object);
// What a full user may edit that a session without management rights lacks.
QJsonObject editingDataSourceFeatures(bool management, bool exportAllowed);

} // namespace Control
} // namespace Nimbra
