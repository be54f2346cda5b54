/*
 * Builds a synthetic volume in data context 100 through the same data-context routes used for real
 * uploads, then checks that a volume model exists, and offers shorthand for creating and driving
 * render contexts of session 1 on it. uploadVolume first registers every slice's metadata in one
 * add/volume request and only then uploads each slice's voxels, so both steps must name identical
 * slice uids.
 */
#pragma once

#include "RenderRequest.h"

#include "Imaging/2D/ImageMetaData.h"
#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "Render/RenderDataContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <functional>

namespace RenderTest {

// Volumes uploaded into data context 100 slice by slice, as the storage
// role sends them, and render contexts of session 1 on it.
class VolumeContextTest : public DataContextTest
{
protected:
    static QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

    // Slices of width x height voxels of edge spacing at z = 0, spacing,
    // ...; value(x, y, z) gives each stored unsigned 16-bit value.
    static void uploadVolume(const QString &uid, int width, int height, int depth, double spacing,
                             const std::function<int(int, int, int)> &value)
    {
        // Each slice gets unit x and y axes, an origin raised by z times spacing and square pixels
        // of that spacing, so voxel (x, y, z) sits at (x, y, z) times spacing.
        QJsonArray images;
        for (int z = 0; z < depth; ++z) {
            Tessal::ImageMetaData m(QSize(width, height), Tessal::PixelType::Unsigned16, 1.0f, 0.0f);
            m.setAxes(Tessal::Vector3d(1, 0, 0), Tessal::Vector3d(0, 1, 0));
            m.setOrigin(Tessal::Vector3d(0, 0, z * spacing));
            m.setPixelSpacing(QSizeF(spacing, spacing));
            images.append(QJsonObject{{"uid", sliceUid(uid, z).toJson()}, {"data", Nimbra::imageMetadataToJson(m)}});
        }
        // A failing ASSERT_ in this void helper returns from the helper only; the calling test
        // keeps running.
        ASSERT_EQ(renderRequest(Nimbra::Http::Post, "/dataContext/add/volume?id=100",
                                compact({{"images", images}, {"uid", uid}}))
                      .status,
                  200);
        for (int z = 0; z < depth; ++z) {
            // Two bytes per voxel, rows one after another: voxel (x, y) of a 16-wide slice lands
            // at index y * 16 + x. value() results outside 0..65535 wrap when cast to quint16.
            QByteArray bytes(width * height * 2, Qt::Uninitialized);
            auto *values = reinterpret_cast<quint16 *>(bytes.data());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    values[y * width + x] = quint16(value(x, y, z));
            QUrlQuery query;
            query.addQueryItem("id", "100");
            query.addQueryItem("uid", QString::fromUtf8(compact(sliceUid(uid, z).toJson())));
            query.addQueryItem("volume", uid);
            ASSERT_EQ(renderRequest(Nimbra::Http::Post,
                                    "/dataContext/upload/slice?" + query.toString(QUrl::FullyEncoded), bytes)
                          .status,
                      200);
        }
        ASSERT_NE(Nimbra::RenderDataContext::find(100)->volumeModel(uid), nullptr);
    }

    static Reply create(int id, const char *type, const QByteArray &body)
    {
        return renderRequest(Nimbra::Http::Post,
                             QStringLiteral("/render/create?id=%1&session=1&dataContext=100&type=%2").arg(id).arg(type),
                             body);
    }
    static Reply post(const char *route, int id, const QByteArray &body)
    {
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/render/%1?id=%2&session=1").arg(route).arg(id), body);
    }

private:
    static Nimbra::DicomImageUid sliceUid(const QString &volume, int z)
    {
        // Deterministic per volume name and z, so the metadata and the upload of a slice agree;
        // hashing the name keeps slices of different volumes apart.
        return Nimbra::DicomImageUid(QStringLiteral("1.2.826.0.1.3680043.2.9.%1.%2").arg(qHash(volume)).arg(z), 0);
    }
};

} // namespace RenderTest
