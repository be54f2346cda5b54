#pragma once

#include <QString>
#include <QStringList>

namespace Tessal {
namespace Dicom {

// Classification of SOP classes and transfer syntaxes. UIDs compare exactly.
bool isSupportedTransferSyntax(const QString &uid);
bool isStorageSopClass(const QString &uid);
QStringList storageSopClassList();
bool isStructuredReportSopClass(const QString &uid);

bool isImageSopClass(const QString &uid);
bool isCrSopClass(const QString &uid);
bool isCtSopClass(const QString &uid);
bool isDigitalXRaySopClass(const QString &uid);
bool isMrSopClass(const QString &uid);
bool isNmSopClass(const QString &uid);
bool isPetSopClass(const QString &uid);
bool isUsSopClass(const QString &uid);
bool isEnhancedSopClass(const QString &uid);
bool isMultiFrameSopClass(const QString &uid);
bool isEncapsulatedPdfSopClass(const QString &uid);
bool isBigEndianTransferSyntax(const QString &uid);

// The single-frame class of an enhanced or multi-frame class; other UIDs unchanged.
QString singleFrameSopClass(const QString &uid);

} // namespace Dicom
} // namespace Tessal
