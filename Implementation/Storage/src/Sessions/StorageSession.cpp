/*
 * Records, per session, which study and data source pairs were referenced and with which
 * anonymization flags, under the context's reference mutex. A plain session allows only those
 * pairs; a user session first asks who owns the source.
 */
#include "Sessions/StorageSession.h"

#include "Sessions/DataSourceUserId.h"

#include <mutex>

namespace Nimbra::Storage {

Session::Session(qint64 id)
    : Nimbra::Session(id)
{
}

Session::~Session() = default;

QString Session::staticTypeName()
{
    return QStringLiteral("StorageSession");
}

int Session::userId() const
{
    // A plain session reports user 0, so closeSession skips the user-closed notice for it.
    return 0;
}

bool Session::canAccessStudy(const QString &studyUid, const DataSource &source, Context *) const
{
    return isReferenced(studyUid, source);
}

bool Session::isReferenced(const QString &studyUid, const DataSource &source) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    const auto study = m_studies.constFind(studyUid);
    return study != m_studies.cend() && study->contains(source);
}

void Session::addStudyReference(const QString &studyUid, const DataSource &source, const AnonymizationFlags &flags)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    QHash<DataSource, AnonymizationFlags> &sources = m_studies[studyUid];
    auto known = sources.find(source);
    // Referencing the same pair twice merges the flags instead of replacing them.
    if (known != sources.end())
        known->merge(flags);
    else
        sources.insert(source, flags);
}

AnonymizationFlags Session::studyAnonymization(const QString &studyUid, const DataSource &source) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // An unknown study gives an empty hash, whose value is default flags.
    return m_studies.value(studyUid).value(source);
}

UserSession::UserSession(qint64 id, int userId)
    : Session(id)
    , m_userId(userId)
{
}

bool UserSession::canAccessStudy(const QString &studyUid, const DataSource &source, Context *context) const
{
    const int owner = dataSourceUserId(source, context);
    // Owner -1 denies even a referenced study. Owner 0 grants every session; for example, owner 5
    // grants the session of user 5, while the session of user 7 then needs a reference.
    if (owner < 0)
        return false;
    if (owner == 0 || owner == m_userId)
        return true;
    return isReferenced(studyUid, source);
}

} // namespace Nimbra::Storage
