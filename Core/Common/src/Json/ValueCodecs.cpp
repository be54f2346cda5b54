/*
 * Small JSON codecs for windows, rescales, points, sizes, rectangles, matrices, 2D transforms and
 * id lists. Writers emit every field. Most readers first check with areNumbers that the needed
 * keys hold numbers and otherwise return a fixed default, such as NaN points, (-1, -1) sizes or a
 * zero matrix. The anonymous helpers hold these checks and the numeric reads.
 */
#include "Json/ValueCodecs.h"

#include <cmath>
#include <limits>

namespace Nimbra {

namespace {

const QString xKey = QStringLiteral("x");
const QString yKey = QStringLiteral("y");
const QString zKey = QStringLiteral("z");
const QString wKey = QStringLiteral("w");
const QString hKey = QStringLiteral("h");

// An absent key has an undefined value, not a number, so it fails this check just as a string
// does.
bool areNumbers(const QJsonObject &object, std::initializer_list<const QString *> keys)
{
    for (const QString *key : keys) {
        if (!object.value(*key).isDouble())
            return false;
    }
    return true;
}

// Any non-number, including an absent key, reads as 0.
double number(const QJsonObject &object, const QString &key)
{
    return object.value(key).toDouble(0);
}

// Each id goes out as a JSON number; a QSet gives them in its own iteration order.
template <typename Ids>
QJsonArray idArray(const Ids &ids)
{
    QJsonArray array;
    for (qint64 id : ids)
        array.append(double(id));
    return array;
}

} // namespace

Tessal::Window windowFromJson(const QJsonObject &object)
{
    // "l" is read as the window center and "w" as the width; a missing one reads as 0.
    return Tessal::Window(float(number(object, QStringLiteral("l"))), float(number(object, wKey)), 0.0f);
}

QJsonObject windowToJson(const Tessal::Window &window)
{
    return QJsonObject{{wKey, window.width()}, {QStringLiteral("l"), window.center()}};
}

Tessal::LinearTransform rescaleFromJson(const QJsonObject &object)
{
    const QString slopeKey = QStringLiteral("slope");
    const QString interceptKey = QStringLiteral("intercept");
    // Absent keys keep the identity parts, slope 1 and intercept 0, but a present non-number reads
    // as 0, so {"slope": "x"} gives slope 0.
    const float slope = object.contains(slopeKey) ? float(number(object, slopeKey)) : 1.0f;
    const float intercept = object.contains(interceptKey) ? float(number(object, interceptKey)) : 0.0f;
    return Tessal::LinearTransform(slope, intercept);
}

QJsonObject rescaleToJson(const Tessal::LinearTransform &rescale)
{
    QJsonObject object;
    // Exact comparisons: NaN is written, so it is seen rather than lost.
    if (!(rescale.slope() == 1.0))
        object.insert(QStringLiteral("slope"), rescale.slope());
    if (!(rescale.intercept() == 0.0))
        object.insert(QStringLiteral("intercept"), rescale.intercept());
    return object;
}

QPointF pointFFromJson(const QJsonObject &object)
{
    // Both x and y must be numbers, otherwise the result is (0, 0).
    if (!object.contains(xKey) || !areNumbers(object, {&xKey, &yKey}))
        return QPointF(0, 0);
    return QPointF(number(object, xKey), number(object, yKey));
}

QJsonObject pointFToJson(const QPointF &point)
{
    return QJsonObject{{xKey, point.x()}, {yKey, point.y()}};
}

Tessal::Vector3d pointFromJson(const QJsonObject &object)
{
    // If any of x, y or z is missing or not a number, the result is three NaNs.
    if (!areNumbers(object, {&xKey, &yKey, &zKey})) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return Tessal::Vector3d(nan, nan, nan);
    }
    return vectorFromJson(object);
}

Tessal::Vector3d vectorFromJson(const QJsonObject &object)
{
    return Tessal::Vector3d(number(object, xKey), number(object, yKey), number(object, zKey));
}

QJsonObject pointToJson(const Tessal::Vector3d &point)
{
    return QJsonObject{{xKey, point.x}, {yKey, point.y}, {zKey, point.z}};
}

std::array<int, 3> volumeSizeFromJson(const QJsonObject &object)
{
    if (!areNumbers(object, {&xKey, &yKey, &zKey}))
        return {0, 0, 0};
    return {object.value(xKey).toInt(0), object.value(yKey).toInt(0), object.value(zKey).toInt(0)};
}

QJsonObject volumeSizeToJson(const std::array<int, 3> &size)
{
    return QJsonObject{{xKey, size[0]}, {yKey, size[1]}, {zKey, size[2]}};
}

QSize sizeFromJson(const QJsonObject &object)
{
    // (-1, -1) marks a size that was absent or not two numbers.
    if (!areNumbers(object, {&wKey, &hKey}))
        return QSize(-1, -1);
    return QSize(object.value(wKey).toInt(0), object.value(hKey).toInt(0));
}

QJsonObject sizeToJson(const QSize &size)
{
    return QJsonObject{{wKey, size.width()}, {hKey, size.height()}};
}

QSizeF sizeFFromJson(const QJsonObject &object)
{
    if (!areNumbers(object, {&wKey, &hKey}))
        return QSizeF(-1, -1);
    return QSizeF(number(object, wKey), number(object, hKey));
}

QJsonObject sizeFToJson(const QSizeF &size)
{
    return QJsonObject{{wKey, size.width()}, {hKey, size.height()}};
}

QRectF rectFFromJson(const QJsonObject &object)
{
    const double w = number(object, wKey);
    const double h = number(object, hKey);
    // A NaN width or height also fails the positive test; x and y read as 0 when absent.
    if (!(w > 0 && h > 0))
        return QRectF(0, 0, 0, 0);
    return QRectF(number(object, xKey), number(object, yKey), w, h);
}

QJsonObject rectFToJson(const QRectF &rect)
{
    return QJsonObject{{xKey, rect.x()}, {yKey, rect.y()}, {wKey, rect.width()}, {hKey, rect.height()}};
}

Tessal::Matrix4x4d matrix4x4FromJson(const QJsonArray &array)
{
    Tessal::Matrix4x4d matrix;
    // The zero matrix is returned for any shape error; read is returned only after all sixteen
    // entries are filled.
    matrix.setZero();
    if (array.size() != 4)
        return matrix;
    Tessal::Matrix4x4d read;
    for (int row = 0; row < 4; ++row) {
        const QJsonValue rowValue = array.at(row);
        if (!rowValue.isArray() || rowValue.toArray().size() != 4)
            return matrix;
        const QJsonArray elements = rowValue.toArray();
        // A non-numeric entry inside a well-shaped array reads as 0 rather than failing.
        for (int column = 0; column < 4; ++column)
            read(row, column) = elements.at(column).toDouble(0);
    }
    return read;
}

QJsonArray matrix4x4ToJson(const Tessal::Matrix4x4d &matrix)
{
    QJsonArray rows;
    for (int row = 0; row < 4; ++row)
        rows.append(QJsonArray{matrix(row, 0), matrix(row, 1), matrix(row, 2), matrix(row, 3)});
    return rows;
}

bool vector3FromJson(const QJsonValue &value, double &a, double &b, double &c)
{
    const QJsonArray array = value.toArray();
    // On any failure the three outputs are left unchanged.
    if (!value.isArray() || array.size() != 3)
        return false;
    for (const QJsonValue &element : array) {
        if (!element.isDouble())
            return false;
    }
    a = array.at(0).toDouble();
    b = array.at(1).toDouble();
    c = array.at(2).toDouble();
    return true;
}

QTransform transformFromJson(const QJsonValue &value, bool *ok)
{
    if (ok)
        *ok = false;
    const QJsonArray rows = value.toArray();
    // Two rows are the x' and y' rows; a third is the homogeneous row, which defaults to (0, 0,
    // 1).
    if (!value.isArray() || (rows.size() != 2 && rows.size() != 3))
        return QTransform();
    double r1[3], r2[3], r3[3] = {0, 0, 1};
    if (!vector3FromJson(rows.at(0), r1[0], r1[1], r1[2]) || !vector3FromJson(rows.at(1), r2[0], r2[1], r2[2]))
        return QTransform();
    if (rows.size() == 3 && !vector3FromJson(rows.at(2), r3[0], r3[1], r3[2]))
        return QTransform();
    // Only a last element of exactly 1 is accepted, so a third row ending in 2 fails.
    if (r3[2] != 1.0)
        return QTransform();
    if (ok)
        *ok = true;
    // QTransform takes its matrix transposed, so row r1 = (a, b, c) gives x' = a x + b y + c; rows
    // [1, 0, 5] and [0, 1, 7] translate by (5, 7).
    return QTransform(r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]);
}

QJsonArray idsToJson(const std::vector<qint64> &ids)
{
    return idArray(ids);
}

QJsonArray idsToJson(const QSet<qint64> &ids)
{
    return idArray(ids);
}

} // namespace Nimbra
