/*
 * Value structs for structured-report content items. A ContentItem keeps its typed value in a
 * QVariant, whose held struct is chosen by valueType: Number for NUM, Code for CODE, SCoord,
 * SCoord3D, TCoord, WaveformReference or a reference type. Children are grouped by relationship
 * code, forming the content tree.
 */
#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/SR/SrEnumerations.h"

#include <QDate>
#include <QHash>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

namespace Tessal {
namespace Dicom {
namespace SR {

struct Code
{
    QString codeValue;
    QString codingSchemeDesignator;
    QString codeMeaning;

    static int metaTypeId();
};

// All three fields count, so two codes with the same value and scheme but different meanings are
// unequal.
inline bool operator==(const Code &a, const Code &b)
{
    return a.codeValue == b.codeValue && a.codingSchemeDesignator == b.codingSchemeDesignator
        && a.codeMeaning == b.codeMeaning;
}

struct Number
{
    QString numericValue;
    Code measurementUnits;

    static int metaTypeId();
};

struct Point2D
{
    float x = 0;
    float y = 0;
};

struct Point3D
{
    float x = 0;
    float y = 0;
    float z = 0;
};

// graphicType holds a GraphicType code. points pairs up the flat graphic data, dropping an odd
// trailing number.
struct SCoord
{
    int32_t graphicType = UnknownGraphicType;
    QVector<Point2D> points;

    static int metaTypeId();
};

struct SCoord3D
{
    int32_t graphicType = UnknownGraphicType;
    QVector<Point3D> points;

    static int metaTypeId();
};

// referenceKind holds a TemporalReferenceKind code saying what values holds. The values stay as
// text, whatever their kind.
struct TCoord
{
    int32_t temporalRangeType = UnknownTemporalRange;
    int32_t referenceKind = NoTemporalReference;
    QStringList values;

    static int metaTypeId();
};

// channels pairs up consecutive numbers of the flat channel list in order, dropping an odd
// trailing number.
struct WaveformReference
{
    InstanceReference reference;
    QVector<QPair<int32_t, int32_t>> channels;

    static int metaTypeId();
};

// Registers the value types (and the two reference types) once.
void registerValueTypes();
int instanceReferenceMetaTypeId();
int imageReferenceMetaTypeId();

// One node of the content tree. value is a null QVariant when its data is missing or the type is a
// container or unknown.
struct ContentItem
{
    Code conceptName;
    int32_t valueType = UnknownValueType;
    QVariant value;
    // Keyed by the children's relationship codes; within a key, children keep their order in the
    // content sequence.
    QHash<int32_t, QVector<ContentItem>> children;
    // Changed from this default only for a container whose continuity tag is present.
    int32_t continuityOfContent = ContinuityNotGiven;
};

// Document-level attributes read apart from the content tree. Missing texts leave null date and
// time and the NotGiven flags.
struct DocumentHeader
{
    QDate contentDate;
    QTime contentTime;
    int32_t completionFlag = CompletionNotGiven;
    int32_t verificationFlag = VerificationNotGiven;
    QVector<Code> performedProcedureCodes;
};

} // namespace SR
} // namespace Dicom
} // namespace Tessal

Q_DECLARE_METATYPE(Tessal::Dicom::SR::Code)
Q_DECLARE_METATYPE(Tessal::Dicom::SR::Number)
Q_DECLARE_METATYPE(Tessal::Dicom::SR::SCoord)
Q_DECLARE_METATYPE(Tessal::Dicom::SR::SCoord3D)
Q_DECLARE_METATYPE(Tessal::Dicom::SR::TCoord)
Q_DECLARE_METATYPE(Tessal::Dicom::SR::WaveformReference)
