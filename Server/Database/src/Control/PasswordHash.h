#pragma once

#include <QString>

namespace Nimbra {

namespace Control {

// A new salt: 64 lower-case hexadecimal digits, different on every call.
QString generatePasswordSalt();
// SHA-256 of the salt followed by the password, as 64 lower-case hexadecimal digits.
QString passwordHash(const QString &password, const QString &salt);

} // namespace Control

} // namespace Nimbra
