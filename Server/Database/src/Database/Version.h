#pragma once

#include <QString>
#include <QStringList>

namespace Nimbra {

// A four-part version number with optional text parts after the revision,
// written 2.11.1.1104-rW. Valid when the major part is above 0.
class Version
{
public:
    Version() = default;
    Version(int major, int minor, int patch, int revision);
    Version(int major, int minor, int patch, const QString &revisionText);

    // Never fails; the caller tests isValid.
    static Version fromString(const QString &text);
    // The revision is the first "-"-separated part that is a number; when it
    // is not, every part becomes suffix and the revision is 0.
    static bool parseRevision(const QString &text, int &revision, QStringList &suffix);

    QString toString() const;
    bool isValid() const { return major > 0; }

    static Version application();
    static void setApplicationVersion(int major, int minor, int patch, const QString &revisionText);
    static void setApplicationVersion(const Version &version);

    bool operator==(const Version &other) const;
    bool operator!=(const Version &other) const { return !(*this == other); }
    bool operator<(const Version &other) const;
    bool operator<=(const Version &other) const { return !(other < *this); }
    bool operator>(const Version &other) const { return other < *this; }
    bool operator>=(const Version &other) const { return !(*this < other); }

    int major = 0;
    int minor = 0;
    int patch = 0;
    int revision = 0;
    QStringList suffix;
};

} // namespace Nimbra
