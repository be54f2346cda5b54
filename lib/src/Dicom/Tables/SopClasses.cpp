/*
 * Answers membership questions about DICOM UIDs: supported transfer syntaxes, storage and
 * structured-report SOP classes, modality groups, enhanced and multi-frame classes, and the
 * single-frame counterpart of a class. Three lookup tables are built into namespace-scope
 * containers during static initialisation. The modality checks combine exact lists, subtree tests
 * against a dotted base UID, and plain prefix tests. Every comparison is exact and case-sensitive
 * on the text given, so callers must pass UIDs without padding or trailing characters.
 */
#include "Dicom/Tables/SopClasses.h"

#include <QSet>

namespace Tessal {
namespace Dicom {

namespace {

// Bases shared by the subtree tests below and also returned by singleFrameSopClass.
const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
const QString crClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.1");
const QString mrClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.4");
const QString mrSpectroscopyClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.4.2");
const QString secondaryCaptureClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");

// Holds exact UIDs only, so membership is a plain hash lookup with no prefix or subtree matching.
QSet<QString> buildTransferSyntaxes()
{
    return {
        QStringLiteral("1.2.840.10008.1.2"), QStringLiteral("1.2.840.10008.1.2.1"),
        QStringLiteral("1.2.840.10008.1.2.2"), QStringLiteral("1.2.840.10008.1.2.1.99"),
        QStringLiteral("1.2.840.10008.1.2.4.50"), QStringLiteral("1.2.840.10008.1.2.4.51"),
        QStringLiteral("1.2.840.10008.1.2.4.52"), QStringLiteral("1.2.840.10008.1.2.4.53"),
        QStringLiteral("1.2.840.10008.1.2.4.54"), QStringLiteral("1.2.840.10008.1.2.4.55"),
        QStringLiteral("1.2.840.10008.1.2.4.56"), QStringLiteral("1.2.840.10008.1.2.4.57"),
        QStringLiteral("1.2.840.10008.1.2.4.58"), QStringLiteral("1.2.840.10008.1.2.4.59"),
        QStringLiteral("1.2.840.10008.1.2.4.60"), QStringLiteral("1.2.840.10008.1.2.4.61"),
        QStringLiteral("1.2.840.10008.1.2.4.62"), QStringLiteral("1.2.840.10008.1.2.4.63"),
        QStringLiteral("1.2.840.10008.1.2.4.64"), QStringLiteral("1.2.840.10008.1.2.4.65"),
        QStringLiteral("1.2.840.10008.1.2.4.66"), QStringLiteral("1.2.840.10008.1.2.4.70"),
        QStringLiteral("1.2.840.10008.1.2.4.80"), QStringLiteral("1.2.840.10008.1.2.4.81"),
        QStringLiteral("1.2.840.10008.1.2.4.90"), QStringLiteral("1.2.840.10008.1.2.4.91"),
        QStringLiteral("1.2.840.10008.1.2.4.92"), QStringLiteral("1.2.840.10008.1.2.4.93"),
        QStringLiteral("1.2.840.10008.1.2.4.100"), QStringLiteral("1.2.840.10008.1.2.4.101"),
        QStringLiteral("1.2.840.10008.1.2.4.102"), QStringLiteral("1.2.840.10008.1.2.4.103"),
        QStringLiteral("1.2.840.10008.1.2.4.104"), QStringLiteral("1.2.840.10008.1.2.4.105"),
        QStringLiteral("1.2.840.10008.1.2.4.106"), QStringLiteral("1.2.840.10008.1.2.4.107"),
        QStringLiteral("1.2.840.10008.1.2.4.108"), QStringLiteral("1.2.840.10008.1.2.5"),
    };
}

// The reservation matches the 20 literals in the loop; adding more only costs a rehash. Two of
// these UIDs lie outside the .88. branch, so a prefix test on that branch would not give the same
// answer as this set.
QSet<QString> buildStructuredReportClasses()
{
    QSet<QString> classes;
    classes.reserve(20);
    for (const char *uid : {"1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.88.22",
                            "1.2.840.10008.5.1.4.1.1.88.33", "1.2.840.10008.5.1.4.1.1.88.34",
                            "1.2.840.10008.5.1.4.1.1.88.35", "1.2.840.10008.5.1.4.1.1.88.40",
                            "1.2.840.10008.5.1.4.1.1.88.50", "1.2.840.10008.5.1.4.1.1.88.65",
                            "1.2.840.10008.5.1.4.1.1.88.67", "1.2.840.10008.5.1.4.1.1.88.68",
                            "1.2.840.10008.5.1.4.1.1.88.69", "1.2.840.10008.5.1.4.1.1.88.70",
                            "1.2.840.10008.5.1.4.1.1.88.71", "1.2.840.10008.5.1.4.1.1.88.72",
                            "1.2.840.10008.5.1.4.1.1.88.73", "1.2.840.10008.5.1.4.1.1.88.74",
                            "1.2.840.10008.5.1.4.1.1.88.75", "1.2.840.10008.5.1.4.1.1.78.6",
                            "1.2.840.10008.5.1.4.1.1.79.1", "1.2.840.10008.5.1.4.1.1.88.59"})
        classes.insert(QLatin1String(uid));
    return classes;
}

// Kept as an ordered list so storageSopClassList can hand callers a fixed order; lookups go
// through the set built from it below.
QStringList buildStorageSopClasses()
{
    return {
        QStringLiteral("1.2.840.10008.5.1.1.27"),
        QStringLiteral("1.2.840.10008.5.1.1.29"),
        QStringLiteral("1.2.840.10008.5.1.1.30"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.3.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.2.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.3.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.6.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.6.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.3.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.4.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.4.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.5.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.6.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.6.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.7.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.7.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.7.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.7.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.8.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.10"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.9"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.10"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.11"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.14.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.14.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.20"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.30"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.67"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.68.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.68.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.79.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.80.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.81.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.82.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.22"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.33"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.34"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.35"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.40"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.50"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.65"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.67"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.68"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.69"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.70"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.71"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.72"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.73"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.74"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.75"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.90.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.104.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.104.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.104.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.104.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.128"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.128.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.129"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.130"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.131"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.200.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.200.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.200.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.9"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.10"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.11"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.12"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.13"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.14"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.15"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.16"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.17"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.18"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.19"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.20"),
        QStringLiteral("1.2.840.10008.5.1.4.34.7"),
        QStringLiteral("1.2.840.10008.5.1.4.34.10"),
        QStringLiteral("1.2.840.10008.5.1.4.38.1"),
        QStringLiteral("1.2.840.10008.5.1.4.43.1"),
        QStringLiteral("1.2.840.10008.5.1.4.44.1"),
        QStringLiteral("1.2.840.10008.5.1.4.45.1"),
    };
}

// Built before main and read-only afterwards; readers use const access only.
const QSet<QString> supportedTransferSyntaxSet = buildTransferSyntaxes();
// These are dynamic initialisers, and namespace-scope objects in different files have no defined
// initialisation order. These functions must therefore not be called from another file's static
// initialiser.
const QSet<QString> structuredReportClassSet = buildStructuredReportClasses();
const QStringList storageSopClassTable = buildStorageSopClasses();
// Defined after storageSopClassTable on purpose: within one file, initialisation runs top to
// bottom, so the table is already filled when this lambda copies it. Moving this above the table
// would copy an object not yet built. The reserve is at least 1 even for an empty table.
const QSet<QString> storageSopClassSet = [] {
    QSet<QString> set;
    set.reserve(qMax(1, storageSopClassTable.size()));
    for (const QString &uid : storageSopClassTable)
        set.insert(uid);
    return set;
}();

// Compares against each literal through QLatin1String, so no QString is allocated per candidate;
// the match is exact and case-sensitive.
bool isOneOf(const QString &uid, std::initializer_list<const char *> classes)
{
    for (const char *candidate : classes) {
        if (uid == QLatin1String(candidate))
            return true;
    }
    return false;
}

bool isClassOrBelow(const QString &uid, const QString &base)
{
    return uid == base || (uid.startsWith(base) && uid.size() > base.size() && uid.at(base.size()) == QLatin1Char('.'));
}

// A bare prefix test with the arguments in the opposite order to isClassOrBelow. Callers pass
// bases ending in '.', so only UIDs strictly beneath the base match and the base itself never
// does.
bool isBelow(const char *base, const QString &uid)
{
    return uid.startsWith(QLatin1String(base), Qt::CaseSensitive);
}

} // namespace

// Exact membership only; a UID with trailing padding is reported as unsupported.
bool isSupportedTransferSyntax(const QString &uid)
{
    return supportedTransferSyntaxSet.contains(uid);
}

// Uses the set rather than scanning the ordered table.
bool isStorageSopClass(const QString &uid)
{
    return storageSopClassSet.contains(uid);
}

// Returns the table by value, in its defined order, so callers cannot alter the shared table.
QStringList storageSopClassList()
{
    return storageSopClassTable;
}

// Exact membership in the 20 UIDs of buildStructuredReportClasses; descendants of a listed UID do
// not match.
bool isStructuredReportSopClass(const QString &uid)
{
    return structuredReportClassSet.contains(uid);
}

// Checks run from cheap to broad and the first true wins. CR and CT match with their subtrees and
// MR matches through isMrSopClass; then come nine exact UIDs and the subtree of the
// secondary-capture base. After that, anything strictly below the .12. or .13. bases, or strictly
// below .77. except the one excluded UID, matches. Three last exact UIDs are checked at the end.
bool isImageSopClass(const QString &uid)
{
    if (isClassOrBelow(uid, crClass) || isClassOrBelow(uid, ctClass) || isMrSopClass(uid))
        return true;
    if (isOneOf(uid, {"1.2.840.10008.5.1.4.1.1.20", "1.2.840.10008.5.1.4.1.1.128", "1.2.840.10008.5.1.4.1.1.128.1",
                      "1.2.840.10008.5.1.4.1.1.130", "1.2.840.10008.5.1.4.1.1.3.1", "1.2.840.10008.5.1.4.1.1.6.1",
                      "1.2.840.10008.5.1.4.1.1.6.2", "1.2.840.10008.5.1.4.1.1.6", "1.2.840.10008.5.1.4.1.1.3"}))
        return true;
    if (isClassOrBelow(uid, secondaryCaptureClass))
        return true;
    if (isBelow("1.2.840.10008.5.1.4.1.1.12.", uid) || isBelow("1.2.840.10008.5.1.4.1.1.13.", uid))
        return true;
    // Only the single listed UID is carved out of the .77. branch; its own descendants, if any,
    // would still match through the prefix test.
    if (isBelow("1.2.840.10008.5.1.4.1.1.77.", uid) && uid != QLatin1String("1.2.840.10008.5.1.4.1.1.77.1.5.3"))
        return true;
    return isOneOf(uid, {"1.3.46.670589.7.8.1618510091", "1.2.840.10008.5.1.1.29", "1.2.840.10008.5.1.1.30"});
}

// Exact match only, unlike isImageSopClass, which also accepts UIDs beneath crClass.
bool isCrSopClass(const QString &uid)
{
    return uid == crClass;
}

bool isCtSopClass(const QString &uid)
{
    return isClassOrBelow(uid, ctClass);
}

bool isDigitalXRaySopClass(const QString &uid)
{
    return isBelow("1.2.840.10008.5.1.4.1.1.1.", uid);
}

// Accepts mrClass and its subtree but excludes exactly mrSpectroscopyClass; a UID nested beneath
// that excluded one would still pass.
bool isMrSopClass(const QString &uid)
{
    return isClassOrBelow(uid, mrClass) && uid != mrSpectroscopyClass;
}

bool isNmSopClass(const QString &uid)
{
    return uid == QLatin1String("1.2.840.10008.5.1.4.1.1.20");
}

bool isPetSopClass(const QString &uid)
{
    return isOneOf(uid, {"1.2.840.10008.5.1.4.1.1.128", "1.2.840.10008.5.1.4.1.1.128.1", "1.2.840.10008.5.1.4.1.1.130"});
}

bool isUsSopClass(const QString &uid)
{
    return isOneOf(uid, {"1.2.840.10008.5.1.4.1.1.3.1", "1.2.840.10008.5.1.4.1.1.6.1", "1.2.840.10008.5.1.4.1.1.6.2",
                         "1.2.840.10008.5.1.4.1.1.6", "1.2.840.10008.5.1.4.1.1.3"});
}

// An exact list of seven UIDs, with no subtree matching.
bool isEnhancedSopClass(const QString &uid)
{
    return isOneOf(uid, {"1.2.840.10008.5.1.4.1.1.2.1", "1.2.840.10008.5.1.4.1.1.4.1", "1.2.840.10008.5.1.4.1.1.4.3",
                         "1.2.840.10008.5.1.4.1.1.6.2", "1.2.840.10008.5.1.4.1.1.130",
                         "1.2.840.10008.5.1.4.1.1.12.1.1", "1.2.840.10008.5.1.4.1.1.12.2.1"});
}

// The enhanced list plus five more exact UIDs; a UID beneath any of them does not match.
bool isMultiFrameSopClass(const QString &uid)
{
    return isEnhancedSopClass(uid)
        || isOneOf(uid, {"1.2.840.10008.5.1.4.1.1.3.1", "1.2.840.10008.5.1.4.1.1.7.1", "1.2.840.10008.5.1.4.1.1.7.2",
                         "1.2.840.10008.5.1.4.1.1.7.3", "1.2.840.10008.5.1.4.1.1.7.4"});
}

bool isEncapsulatedPdfSopClass(const QString &uid)
{
    return uid == QLatin1String("1.2.840.10008.5.1.4.1.1.104.1");
}

// Exact text comparison, so only this one transfer syntax UID is treated as big-endian here.
bool isBigEndianTransferSyntax(const QString &uid)
{
    return uid == QLatin1String("1.2.840.10008.1.2.2");
}

QString singleFrameSopClass(const QString &uid)
{
    if (uid == QLatin1String("1.2.840.10008.5.1.4.1.1.2.1"))
        return ctClass;
    if (isOneOf(uid, {"1.2.840.10008.5.1.4.1.1.4.1", "1.2.840.10008.5.1.4.1.1.4.3"}))
        return mrClass;
    if (uid == QLatin1String("1.2.840.10008.5.1.4.1.1.130"))
        return QStringLiteral("1.2.840.10008.5.1.4.1.1.128");
    // This prefix test runs after the exact CT, MR and PET checks, and its base does not overlap
    // them, so those results are not affected by the order.
    if (isBelow("1.2.840.10008.5.1.4.1.1.7.", uid))
        return secondaryCaptureClass;
    if (uid == QLatin1String("1.2.840.10008.5.1.4.1.1.12.1.1"))
        return QStringLiteral("1.2.840.10008.5.1.4.1.1.12.1");
    if (uid == QLatin1String("1.2.840.10008.5.1.4.1.1.12.2.1"))
        return QStringLiteral("1.2.840.10008.5.1.4.1.1.12.2");
    if (uid == QLatin1String("1.2.840.10008.5.1.4.1.1.3.1"))
        return QStringLiteral("1.2.840.10008.5.1.4.1.1.6.1");
    return uid;
}

} // namespace Dicom
} // namespace Tessal
