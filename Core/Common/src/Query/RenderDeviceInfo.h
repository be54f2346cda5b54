#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// The render node's description of its render device, as "/device/info"
// answers it and the start-up telemetry carries it.
struct RenderDeviceInfo
{
    QString name;
    QString type;
    QString driverVersion;
    qint64 softMemoryLimit = -1;
    qint64 hardMemoryLimit = -1;
    bool chosenForRender = false;

    QJsonObject toJson() const;
    static RenderDeviceInfo fromJson(const QJsonObject &object);
};

} // namespace Nimbra
