#pragma once

#include "Imaging/2D/LinearTransform.h"
#include "Imaging/2D/Window.h"
#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/Vector3d.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include <array>
#include <vector>

namespace Nimbra {

// The JSON forms of the small values the roles exchange. Readers give the
// stated default for an absent key or a value of the wrong type.

Tessal::Window windowFromJson(const QJsonObject &object);
QJsonObject windowToJson(const Tessal::Window &window);

Tessal::LinearTransform rescaleFromJson(const QJsonObject &object);
// The identity writes {}.
QJsonObject rescaleToJson(const Tessal::LinearTransform &rescale);

QPointF pointFFromJson(const QJsonObject &object);
QJsonObject pointFToJson(const QPointF &point);

// Three NaN coordinates (the unset point) unless x, y and z are numbers.
Tessal::Vector3d pointFromJson(const QJsonObject &object);
// A vector whose absent (or non-numeric) x, y or z is 0, as camera and curve
// settings write them: {"x": 5} is (5, 0, 0).
Tessal::Vector3d vectorFromJson(const QJsonObject &object);
QJsonObject pointToJson(const Tessal::Vector3d &point);

std::array<int, 3> volumeSizeFromJson(const QJsonObject &object);
QJsonObject volumeSizeToJson(const std::array<int, 3> &size);

QSize sizeFromJson(const QJsonObject &object);
QJsonObject sizeToJson(const QSize &size);
QSizeF sizeFFromJson(const QJsonObject &object);
QJsonObject sizeFToJson(const QSizeF &size);

// A rectangle without positive width and height reads as the null one.
QRectF rectFFromJson(const QJsonObject &object);
QJsonObject rectFToJson(const QRectF &rect);

// Four rows of four numbers; any other shape gives the all-zero matrix.
Tessal::Matrix4x4d matrix4x4FromJson(const QJsonArray &array);
QJsonArray matrix4x4ToJson(const Tessal::Matrix4x4d &matrix);

// Rows of x' and y' (and optionally the homogeneous row, whose last element
// must be 1); anything else gives the identity with `ok` false.
QTransform transformFromJson(const QJsonValue &value, bool *ok);
bool vector3FromJson(const QJsonValue &value, double &a, double &b, double &c);

QJsonArray idsToJson(const std::vector<qint64> &ids);
QJsonArray idsToJson(const QSet<qint64> &ids);

} // namespace Nimbra
