#pragma once

#include <QString>
#include <QVector>

namespace Nimbra::Storage {

// The objects an association answered with Success and that the listener
// itself is to store, one line each, written before the answer goes out. A
// server that dies before the association's end stores them at its next
// start; the journal goes once the association's work is done.
class ReceiptJournal
{
public:
    struct Entry
    {
        int userId = -1;
        // Relative to the temporary files folder.
        QString path;
    };

    ReceiptJournal() = default;
    ~ReceiptJournal();
    ReceiptJournal(const ReceiptJournal &) = delete;
    ReceiptJournal &operator=(const ReceiptJournal &) = delete;

    static QString fileName();
    // The entries of the journal in the folder; a torn last line is dropped.
    static QVector<Entry> read(const QString &folder);

    // The journal is made in the folder on the first entry.
    void setFolder(const QString &folder);
    bool append(int userId, const QString &relativePath);
    // Closes and deletes the journal.
    void remove();

private:
    QString m_folder;
    int m_descriptor = -1;
};

} // namespace Nimbra::Storage
