#pragma once

#include <QString>

namespace Tessal {
namespace Dicom {

// One DICOM peer as the program talks to it.
struct ConnectionParameters
{
    enum Field : int {
        ModeField = 0x01,
        CallingAeTitleField = 0x02,
        CalledAeTitleField = 0x04,
        HostField = 0x08,
        PortField = 0x10,
        CharsetField = 0x20,
    };

    int mode = 0;
    QString callingAeTitle;
    QString calledAeTitle;
    QString host;
    int port = 0;
    int charset = 0;
    bool trace = false;

    bool equals(const ConnectionParameters &other, int mask) const;
    uint hash(int mask) const;
    QString characterSet() const;
    bool setCharacterSet(const QString &term);
};

} // namespace Dicom
} // namespace Tessal
