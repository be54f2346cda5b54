#include "Control/PasswordHash.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <atomic>

namespace Nimbra {

namespace Control {

namespace {

// Starts at the load time so salts of successive runs differ as well.
std::atomic<qint64> saltCounter{QDateTime::currentMSecsSinceEpoch()};

} // namespace

QString generatePasswordSalt()
{
    const qint64 number = saltCounter.fetch_add(1);
    const QString text = QDateTime::currentDateTime().toString(Qt::TextDate) + QString::number(number);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString passwordHash(const QString &password, const QString &salt)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(salt.toUtf8() + password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace Control

} // namespace Nimbra
