#include "Listener/ReceiptJournal.h"

#include "Log/Log.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace Nimbra::Storage {

ReceiptJournal::ReceiptJournal(const QString &name) : m_name(name) {}

ReceiptJournal::~ReceiptJournal()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString ReceiptJournal::fileName() { return QStringLiteral("received.journal"); }

QVector<ReceiptJournal::Entry> ReceiptJournal::read(const QString &folder)
{
    return readFile(folder + QDir::separator() + fileName());
}

QVector<ReceiptJournal::Entry> ReceiptJournal::readFile(const QString &path)
{
    QVector<Entry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray content = file.readAll();
    // Only whole lines count: the process may have died in the middle of one.
    const QList<QByteArray> lines = content.left(content.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        const int tab = line.indexOf('\t');
        bool numeric = false;
        const int userId = line.left(tab).toInt(&numeric);
        if (tab > 0 && numeric && userId > 0)
            entries.append({userId, QString::fromUtf8(line.mid(tab + 1))});
    }
    return entries;
}

void ReceiptJournal::setFolder(const QString &folder) { m_folder = folder; }

bool ReceiptJournal::append(int userId, const QString &relativePath)
{
    if (m_descriptor < 0) {
        if (m_folder.isEmpty())
            return false;
        const QByteArray path = QFile::encodeName(m_folder + QDir::separator() + m_name);
        m_descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (m_descriptor < 0) {
            Tessal::Log::error(QStringLiteral("unable to create journal %1 in %2").arg(m_name, m_folder));
            return false;
        }
    }
    // One write per line: a process that dies leaves whole lines or a torn
    // last one, never a line of another object. The page cache outlives the
    // process, so no sync is needed for that.
    const QByteArray line = QByteArray::number(userId) + '\t' + relativePath.toUtf8() + '\n';
    if (::write(m_descriptor, line.constData(), size_t(line.size())) != line.size()) {
        Tessal::Log::error(QStringLiteral("unable to write journal %1 in %2").arg(m_name, m_folder));
        return false;
    }
    return true;
}

void ReceiptJournal::remove()
{
    if (m_descriptor < 0)
        return;
    ::close(m_descriptor);
    m_descriptor = -1;
    const QString path = m_folder + QDir::separator() + m_name;
    if (!QFile::remove(path))
        Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
}

} // namespace Nimbra::Storage
