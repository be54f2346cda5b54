/*
 * Reads the referenced images and transformation matrices of each registered coordinate system
 * from three sources: a streaming tag reader, an already read Registration Sequence, or an
 * object's tag hierarchy. The hierarchy overloads extract the sequence and forward to the sequence
 * overloads. The reader and sequence overloads each locate item index and gather the matrix texts
 * of its first Matrix Registration item. Those texts are then either parsed one by one or
 * multiplied into a single matrix. Bad indexes yield empty vectors or a zero matrix, and bad
 * matrix texts are logged and become zero matrices.
 */
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationReader.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Tags/TypedValues.h"

#include <QStringList>

#include <functional>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey registrationSequence(0x0070, 0x0308);
const TagKey referencedImageSequence(0x0008, 0x1140);
const TagKey matrixRegistrationSequence(0x0070, 0x0309);
const TagKey matrixSequence(0x0070, 0x030A);
const TagKey matrixKey(0x3006, 0x00C6);

Matrix4x4d zeroMatrix()
{
    Matrix4x4d matrix;
    matrix.setZero();
    return matrix;
}

// The matrix texts of one registration item, in sequence order.
using MatrixTexts = std::function<int(QVector<QString> *)>;

QString textOf(const TagLookupResult &result)
{
    return result.found && !result.value.isNull() ? toText(result.value, QString()) : QString();
}

Matrix4x4d parseMatrix(const QString &text, int i, int j)
{
    // Matrix values are backslash-separated and exactly 16 are required. An empty text from a
    // missing item splits into one part and fails here. The numbers in the log message are
    // 1-based.
    const QStringList parts = text.split(QLatin1Char('\\'));
    if (parts.size() != 16) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("invalid Frame of Reference Transformation Matrix #%1 of RCS #%2").arg(j + 1).arg(i + 1));
        return zeroMatrix();
    }
    Matrix4x4d matrix;
    // Values are stored row-major, so k = 6 goes to row 1, column 2. A part that is not a number
    // converts to 0.
    for (int k = 0; k < 16; ++k)
        matrix(k / 4, k % 4) = parts.at(k).toDouble();
    return matrix;
}

QVector<Matrix4x4d> readMatrices(const QVector<QString> &texts, int i)
{
    if (texts.isEmpty()) {
        logError(__FILE__, __LINE__, QStringLiteral("no registration matrices for RCS#%1").arg(i + 1));
        return QVector<Matrix4x4d>();
    }
    QVector<Matrix4x4d> result;
    result.reserve(texts.size());
    // Every text produces one entry, failures included as zero matrices, so result index j still
    // matches Matrix Sequence item j.
    for (int j = 0; j < texts.size(); ++j)
        result.append(parseMatrix(texts.at(j), i, j));
    return result;
}

Matrix4x4d combine(const QVector<QString> &texts, int i)
{
    if (texts.isEmpty()) {
        logError(__FILE__, __LINE__, QStringLiteral("no registration matrices for RCS#%1").arg(i + 1));
        return zeroMatrix();
    }
    Matrix4x4d accumulator;
    // Each later matrix multiplies from the left, so texts A, B give B * A and A acts first on a
    // column vector. A zero matrix from a bad text is skipped rather than zeroing the whole
    // product.
    for (int j = 0; j < texts.size(); ++j) {
        const Matrix4x4d next = parseMatrix(texts.at(j), i, j);
        if (next.isNonZero())
            accumulator = next * accumulator;
    }
    return accumulator;
}

bool itemExists(const TagSequence &registrations, int index)
{
    // This is checked before any item access, so negative or too large indexes never reach the
    // sequence.
    return registrations.hasItems() && index >= 0 && index < registrations.itemCount();
}

QVector<QString> matrixTexts(const TagSequence &registrations, int index)
{
    // Only the first Matrix Registration item is read, but all of its Matrix Sequence items are.
    const TagSequence matrices
        = registrations.itemSequence(index, matrixRegistrationSequence).itemSequence(0, matrixSequence);
    QVector<QString> texts;
    for (int j = 0; j < matrices.itemCount(); ++j) {
        TagValue value;
        // A missing matrix value still appends an empty text, which keeps positions aligned with
        // the item numbers in error messages.
        texts.append(matrices.tryItemValue(j, matrixKey, value) ? textOf(TagLookupResult(value)) : QString());
    }
    return texts;
}

std::shared_ptr<DicomTagReader> registrationItem(const std::shared_ptr<DicomTagReader> &dataset, int index)
{
    // index is tested for being negative before the unsigned cast, so -1 cannot wrap to a huge
    // item number.
    if (!dataset || index < 0 || unsigned(index) >= dataset->itemCount(registrationSequence))
        return nullptr;
    return dataset->itemReader(registrationSequence, unsigned(index));
}

QVector<QString> matrixTexts(const std::shared_ptr<DicomTagReader> &item)
{
    QVector<QString> texts;
    const std::shared_ptr<DicomTagReader> registration
        = item && item->itemCount(matrixRegistrationSequence) > 0 ? item->itemReader(matrixRegistrationSequence, 0)
                                                                   : nullptr;
    const unsigned count = registration ? registration->itemCount(matrixSequence) : 0;
    for (unsigned j = 0; j < count; ++j) {
        const std::shared_ptr<DicomTagReader> matrix = registration->itemReader(matrixSequence, j);
        texts.append(matrix ? textOf(matrix->find(matrixKey)) : QString());
    }
    return texts;
}

} // namespace

int SpatialRegistrationReader::registrationCount(const std::shared_ptr<DicomTagReader> &dataset)
{
    // A null reader counts as zero registrations.
    return dataset ? int(dataset->itemCount(registrationSequence)) : 0;
}

int SpatialRegistrationReader::registrationCount(const TagSequence &registrations)
{
    return registrations.itemCount();
}

int SpatialRegistrationReader::registrationCount(const TagsHierarchy &tags)
{
    return tags.sequence(registrationSequence).itemCount();
}

QVector<ImageReference> SpatialRegistrationReader::referencedImages(const std::shared_ptr<DicomTagReader> &dataset,
                                                                    int index)
{
    const std::shared_ptr<DicomTagReader> item = registrationItem(dataset, index);
    return item ? readImageReferences(item, index, referencedImageSequence) : QVector<ImageReference>();
}

QVector<ImageReference> SpatialRegistrationReader::referencedImages(const TagSequence &registrations, int index)
{
    return itemExists(registrations, index) ? readImageReferences(registrations, index, referencedImageSequence)
                                            : QVector<ImageReference>();
}

QVector<ImageReference> SpatialRegistrationReader::referencedImages(const TagsHierarchy &tags, int index)
{
    return referencedImages(tags.sequence(registrationSequence), index);
}

QVector<Matrix4x4d> SpatialRegistrationReader::matrices(const std::shared_ptr<DicomTagReader> &dataset, int index)
{
    const std::shared_ptr<DicomTagReader> item = registrationItem(dataset, index);
    return item ? readMatrices(matrixTexts(item), index) : QVector<Matrix4x4d>();
}

QVector<Matrix4x4d> SpatialRegistrationReader::matrices(const TagSequence &registrations, int index)
{
    return itemExists(registrations, index) ? readMatrices(matrixTexts(registrations, index), index)
                                            : QVector<Matrix4x4d>();
}

QVector<Matrix4x4d> SpatialRegistrationReader::matrices(const TagsHierarchy &tags, int index)
{
    return matrices(tags.sequence(registrationSequence), index);
}

Matrix4x4d SpatialRegistrationReader::matrix(const std::shared_ptr<DicomTagReader> &dataset, int index)
{
    const std::shared_ptr<DicomTagReader> item = registrationItem(dataset, index);
    return item ? combine(matrixTexts(item), index) : zeroMatrix();
}

Matrix4x4d SpatialRegistrationReader::matrix(const TagSequence &registrations, int index)
{
    return itemExists(registrations, index) ? combine(matrixTexts(registrations, index), index) : zeroMatrix();
}

Matrix4x4d SpatialRegistrationReader::matrix(const TagsHierarchy &tags, int index)
{
    return matrix(tags.sequence(registrationSequence), index);
}

} // namespace Dicom
} // namespace Tessal
