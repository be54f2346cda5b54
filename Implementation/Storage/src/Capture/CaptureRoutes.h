#pragma once

#include "Capture/CaptureBuilder.h"
#include "Http/Result.h"
#include "Query/DataSource.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace Nimbra::Storage {

class DicomStudy;
class UserSession;

// The in-memory study a capture goes to when its data source is an import
// or a remote study; none (and no check here) for the user's storage.
Result captureSourceStudy(const UserSession &session, const DataSource &source, const QString &studyUid,
                          std::shared_ptr<DicomStudy> &study);

// 201 {"seriesUid", "instanceUid"} of a built capture, which the remote
// study contexts showing its study get at once; else the builder's failure.
Result captureReply(const Result &built, int userId, const QString &studyUid,
                    const SecondaryCapture::CapturedObject &captured);

Result handleCaptureImage(std::shared_ptr<UserSession> session, const QByteArray &body, const QUrlQuery &query,
                          const Tessal::Dicom::EquipmentRecord &equipment);
Result handleCapturePdf(std::shared_ptr<UserSession> session, const QByteArray &body, const QUrlQuery &query,
                        const Tessal::Dicom::EquipmentRecord &equipment, const QString &type, const QString &title);
Result handleCaptureReport(std::shared_ptr<UserSession> session, const QByteArray &body, const QUrlQuery &query,
                           const Tessal::Dicom::EquipmentRecord &equipment);

void registerCaptureRoutes();

} // namespace Nimbra::Storage
