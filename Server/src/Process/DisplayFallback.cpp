#include "DisplayFallback.h"

#include <QByteArray>
#include <QtGlobal>

namespace Nimbra::Process {

void useOffscreenPlatformWithoutDisplay()
{
    // An explicit platform choice always wins.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Only when neither an X11 nor a Wayland display is named, or both are empty, does it fall
    // back to offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}

} // namespace Nimbra::Process
