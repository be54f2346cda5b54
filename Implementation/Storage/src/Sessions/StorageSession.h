#pragma once

#include "Api/AnonymizationFlags.h"
#include "Context/Context.h"
#include "Query/DataSource.h"

#include <QHash>
#include <QString>

namespace Nimbra::Storage {

// The storage role's side of one control session: the root context of the
// page's storage contexts, and the studies it may open from data sources
// other than its user's own storage. A plain session has no user and sees
// only the studies referenced in it.
class Session : public Nimbra::Session
{
public:
    explicit Session(qint64 id);
    ~Session() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }

    virtual int userId() const;
    // The context serves the data source (a remote study or import
    // context), or is null.
    virtual bool canAccessStudy(const QString &studyUid, const DataSource &source, Context *context) const;

    void addStudyReference(const QString &studyUid, const DataSource &source, const AnonymizationFlags &flags);
    // All clear for a pair that was never referenced.
    AnonymizationFlags studyAnonymization(const QString &studyUid, const DataSource &source) const;

protected:
    bool isReferenced(const QString &studyUid, const DataSource &source) const;

private:
    // Guarded by referenceMutex().
    QHash<QString, QHash<DataSource, AnonymizationFlags>> m_studies;
};

// A session acting for one user: the user's own storage needs no reference.
class UserSession final : public Session
{
public:
    UserSession(qint64 id, int userId);

    int userId() const override { return m_userId; }
    bool canAccessStudy(const QString &studyUid, const DataSource &source, Context *context) const override;

private:
    const int m_userId;
};

} // namespace Nimbra::Storage
