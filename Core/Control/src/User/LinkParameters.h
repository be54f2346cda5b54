#pragma once

#include "Control/UserInfo.h"
#include "Query/PacsServer.h"

#include <QJsonObject>
#include <QString>

namespace Nimbra {
namespace Control {

// The names a study view link is written and read with.
namespace LinkItems {
// Query items of a link URL.
inline QString link() { return QStringLiteral("link"); }
inline QString deanonymization() { return QStringLiteral("deanonymization"); }
inline QString download() { return QStringLiteral("download"); }
// Query items of a link given by parameters, and keys of the stored parameters.
inline QString studyUid() { return QStringLiteral("studyUid"); }
inline QString accessionNumber() { return QStringLiteral("accessionNumber"); }
inline QString seriesUid() { return QStringLiteral("seriesUid"); }
inline QString user() { return QStringLiteral("user"); }
inline QString pacsServer() { return QStringLiteral("pacsServer"); }
// Keys of the stored parameters that hold the two further tokens.
inline QString deanonymizationToken() { return QStringLiteral("deanon"); }
inline QString downloadToken() { return QStringLiteral("download"); }
} // namespace LinkItems

enum LinkFlag : int {
    LinkAnonymized = 4,
    LinkDownloadAllowed = 8,
};

// The study a link names.
struct LinkStudyTexts
{
    QString studyUid;
    QString accessionNumber;
    QString seriesUid;
};

// What a study view link opens: a study of the owner's storage, or of a
// PACS server (the owner's own, or a shared one when there is no owner).
struct LinkParameters
{
    UserInfo owner;
    PacsServer server;
    LinkStudyTexts texts;
    int flags = 0;
    // The stored parameters without tokens, owner and server.
    QJsonObject extra;

    bool hasOwner() const { return owner.hasLogin(); }
};

} // namespace Control
} // namespace Nimbra
