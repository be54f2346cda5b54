/*
 * Parses, prints and orders four-part version numbers with text suffixes, and holds one
 * process-wide application version behind a mutex. fromString splits the text on dots and hands
 * the fourth part to parseRevision, which separates a numeric revision from the suffix parts
 * joined by "-"; toString writes them back. Ordering compares the four numbers first, then the
 * suffixes.
 */
#include "Database/Version.h"

#include <mutex>

namespace Nimbra {

namespace {

std::mutex applicationMutex;

Version &applicationVersion()
{
    static Version version;
    return version;
}

int compareSuffix(const QStringList &a, const QStringList &b)
{
    const int common = std::min(a.size(), b.size());
    for (int i = 0; i < common; ++i) {
        const int order = a.at(i).compare(b.at(i), Qt::CaseSensitive);
        if (order != 0)
            return order;
    }
    return a.size() - b.size();
}

} // namespace

Version::Version(int major, int minor, int patch, int revision)
    : major(major)
    , minor(minor)
    , patch(patch)
    , revision(revision)
{
}

Version::Version(int major, int minor, int patch, const QString &revisionText)
    : major(major)
    , minor(minor)
    , patch(patch)
{
    parseRevision(revisionText, revision, suffix);
}

bool Version::parseRevision(const QString &text, int &revision, QStringList &suffix)
{
    // Empty parts are dropped, so 1104--rW reads as revision 1104 with suffix rW, and an empty
    // text gives revision 0, no suffix and false.
    QStringList parts = text.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    revision = 0;
    suffix.clear();
    if (parts.isEmpty())
        return false;
    bool converted = false;
    const int number = parts.first().toInt(&converted, 10);
    if (converted) {
        revision = number;
        parts.removeFirst();
    }
    suffix = parts;
    return converted;
}

Version Version::fromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    Version version;
    int *const numbers[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool converted = false;
        const int number = parts.at(i).toInt(&converted, 10);
        *numbers[i] = converted ? number : 0;
    }
    if (parts.size() > 3)
        parseRevision(parts.at(3), version.revision, version.suffix);
    return version;
}

QString Version::toString() const
{
    // All four numbers are always written, so a version built with an empty revision text prints
    // as 2.11.1.0.
    QString text = QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(revision);
    if (!suffix.isEmpty())
        text += QLatin1Char('-') + suffix.join(QLatin1Char('-'));
    return text;
}

bool Version::operator==(const Version &other) const
{
    return major == other.major && minor == other.minor && patch == other.patch
        && revision == other.revision && suffix == other.suffix;
}

bool Version::operator<(const Version &other) const
{
    const int mine[] = {major, minor, patch, revision};
    const int theirs[] = {other.major, other.minor, other.patch, other.revision};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i];
    }
    return compareSuffix(suffix, other.suffix) < 0;
}

Version Version::application()
{
    std::lock_guard<std::mutex> lock(applicationMutex);
    // Returns a copy taken under the lock, so a concurrent setApplicationVersion cannot be seen
    // half-written.
    return applicationVersion();
}

void Version::setApplicationVersion(int major, int minor, int patch, const QString &revisionText)
{
    setApplicationVersion(Version(major, minor, patch, revisionText));
}

void Version::setApplicationVersion(const Version &version)
{
    std::lock_guard<std::mutex> lock(applicationMutex);
    applicationVersion() = version;
}

} // namespace Nimbra
