/*
 * Converts the DICOM structured-report coded strings to and from the enumeration codes. Each kind
 * has one table of code and text pairs. A shared linear lookup serves every parse and format
 * function, so adding a text only means adding a row.
 */
#include "Dicom/SR/SrEnumerations.h"

#include <utility>

namespace Tessal {
namespace Dicom {
namespace SR {

namespace {

using TextTable = std::initializer_list<std::pair<int, const char *>>;

// Case-sensitive exact match, first row wins. No match gives 0, which in every enumeration here is
// the Unknown or NotGiven value. For completion and verification flags this means an unrecognised
// text and a missing one both give NotGiven.
int parse(const QString &text, TextTable table)
{
    for (const auto &row : table) {
        if (text == QLatin1String(row.second))
            return row.first;
    }
    return 0;
}

// A code with no row returns a null QString. For example formatRelationshipType(NoRelationship)
// and formatContinuityOfContent(ContinuityNotGiven) are both null, since neither code has a row.
QString format(int code, TextTable table)
{
    for (const auto &row : table) {
        if (row.first == code)
            return QString::fromLatin1(row.second);
    }
    return QString();
}

// UnknownValueType has no row, so parsing any unlisted text yields it through the 0 fallback.
const TextTable valueTypes = {{Container, "CONTAINER"}, {Text, "TEXT"}, {Num, "NUM"}, {CodeValue, "CODE"},
                              {DateTime, "DATETIME"}, {Date, "DATE"}, {Time, "TIME"}, {UidRef, "UIDREF"},
                              {PName, "PNAME"}, {Composite, "COMPOSITE"}, {Image, "IMAGE"}, {Waveform, "WAVEFORM"},
                              {SCoordValue, "SCOORD"}, {SCoord3DValue, "SCOORD3D"}, {TCoordValue, "TCOORD"}};
const TextTable relationshipTypes = {{Contains, "CONTAINS"}, {HasProperties, "HAS PROPERTIES"},
                                     {HasObsContext, "HAS OBS CONTEXT"}, {HasAcqContext, "HAS ACQ CONTEXT"},
                                     {HasConceptMod, "HAS CONCEPT MOD"}, {InferredFrom, "INFERRED FROM"},
                                     {SelectedFrom, "SELECTED FROM"}};
// "POINT" and "MULTIPOINT" also appear in the temporal table. Each table is searched on its own,
// so they map to GraphicPoint here and RangePoint there.
const TextTable graphicTypes = {{GraphicPoint, "POINT"}, {GraphicMultipoint, "MULTIPOINT"}, {Polyline, "POLYLINE"},
                                {Circle, "CIRCLE"}, {Ellipse, "ELLIPSE"}};
const TextTable temporalRangeTypes = {{RangePoint, "POINT"}, {RangeMultipoint, "MULTIPOINT"}, {Segment, "SEGMENT"},
                                      {Multisegment, "MULTISEGMENT"}, {Begin, "BEGIN"}, {End, "END"}};
// Only the two real texts are listed. Unmatched text becomes UnknownContinuity (0), distinct from
// the reader's default ContinuityNotGiven.
const TextTable continuities = {{Separate, "SEPARATE"}, {Continuous, "CONTINUOUS"}};
const TextTable completionFlags = {{Partial, "PARTIAL"}, {Complete, "COMPLETE"}};
const TextTable verificationFlags = {{Verified, "VERIFIED"}, {Unverified, "UNVERIFIED"}};

} // namespace

int parseValueType(const QString &text) { return parse(text, valueTypes); }
QString formatValueType(int code) { return format(code, valueTypes); }
int parseRelationshipType(const QString &text) { return parse(text, relationshipTypes); }
QString formatRelationshipType(int code) { return format(code, relationshipTypes); }
int parseGraphicType(const QString &text) { return parse(text, graphicTypes); }
QString formatGraphicType(int code) { return format(code, graphicTypes); }
int parseTemporalRangeType(const QString &text) { return parse(text, temporalRangeTypes); }
QString formatTemporalRangeType(int code) { return format(code, temporalRangeTypes); }
int parseContinuityOfContent(const QString &text) { return parse(text, continuities); }
QString formatContinuityOfContent(int code) { return format(code, continuities); }
int parseCompletionFlag(const QString &text) { return parse(text, completionFlags); }
QString formatCompletionFlag(int code) { return format(code, completionFlags); }
int parseVerificationFlag(const QString &text) { return parse(text, verificationFlags); }
QString formatVerificationFlag(int code) { return format(code, verificationFlags); }

} // namespace SR
} // namespace Dicom
} // namespace Tessal
