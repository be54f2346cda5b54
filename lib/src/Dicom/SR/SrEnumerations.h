/*
 * Integer codes for the coded-string attributes of a structured report, stored as int32_t in the
 * value structs. Every enumeration uses 0 for the result of an unrecognised text. Some also have a
 * separate code for an attribute that is absent.
 */
#pragma once

#include <QString>

#include <cstdint>

namespace Tessal {
namespace Dicom {
namespace SR {

enum ValueType : int32_t {
    UnknownValueType = 0, Container = 1, Text = 2, Num = 3, CodeValue = 4, DateTime = 5, Date = 6, Time = 7,
    UidRef = 8, PName = 9, Composite = 10, Image = 11, Waveform = 12, SCoordValue = 13, SCoord3DValue = 14,
    TCoordValue = 15,
};

// UnknownRelationship is what an unmatched text parses to. NoRelationship is set by the reader
// when the item has no relationship tag at all, and it also keys the children stored under it.
enum RelationshipType : int32_t {
    UnknownRelationship = 0, NoRelationship = 1, Contains = 2, HasProperties = 3, HasObsContext = 4,
    HasAcqContext = 5, HasConceptMod = 6, InferredFrom = 7, SelectedFrom = 8,
};

enum GraphicType : int32_t {
    UnknownGraphicType = 0, GraphicPoint = 1, GraphicMultipoint = 2, Polyline = 3, Circle = 4, Ellipse = 5,
};

enum TemporalRangeType : int32_t {
    UnknownTemporalRange = 0, RangePoint = 1, RangeMultipoint = 2, Segment = 3, Multisegment = 4, Begin = 5,
    End = 6,
};

// ContinuityNotGiven is the ContentItem default and stays when the tag is absent.
// UnknownContinuity comes from a present but unmatched text.
enum ContinuityOfContent : int32_t { UnknownContinuity = 0, ContinuityNotGiven = 1, Separate = 2, Continuous = 3 };

// Here 0 serves both absent and unmatched texts, since the reader parses an empty string when the
// tag is missing.
enum CompletionFlag : int32_t { CompletionNotGiven = 0, Partial = 1, Complete = 2 };

enum VerificationFlag : int32_t { VerificationNotGiven = 0, Verified = 1, Unverified = 2 };

// The reader sets these as its list position plus one: sample positions, then time offsets, then
// date-times.
enum TemporalReferenceKind : int32_t { NoTemporalReference = 0, SamplePositions = 1, TimeOffsets = 2, DateTimes = 3 };

// Texts compare exactly; codes without a text format as a null string.
int parseValueType(const QString &text);
QString formatValueType(int code);
int parseRelationshipType(const QString &text);
QString formatRelationshipType(int code);
int parseGraphicType(const QString &text);
QString formatGraphicType(int code);
int parseTemporalRangeType(const QString &text);
QString formatTemporalRangeType(int code);
int parseContinuityOfContent(const QString &text);
QString formatContinuityOfContent(int code);
int parseCompletionFlag(const QString &text);
QString formatCompletionFlag(int code);
int parseVerificationFlag(const QString &text);
QString formatVerificationFlag(int code);

} // namespace SR
} // namespace Dicom
} // namespace Tessal
