#pragma once

#include <QString>
#include <QVector>

namespace Nimbra::Storage {

// Files that work in progress is answerable for, one line each (the user and
// a relative path), written before the work relies on the file: the objects
// an association answered with Success and that the listener itself is to
// store, written before the answer goes out, and the files a store places
// under the storage root, written before each is placed. The start after a
// crash finishes or undoes that work from the journal; the journal goes once
// the work is done.
class ReceiptJournal
{
public:
    struct Entry
    {
        int userId = -1;
        // Relative to the temporary files folder.
        QString path;
    };

    // A journal named fileName() unless another name is given.
    ReceiptJournal() = default;
    explicit ReceiptJournal(const QString &name);
    ~ReceiptJournal();
    ReceiptJournal(const ReceiptJournal &) = delete;
    ReceiptJournal &operator=(const ReceiptJournal &) = delete;

    static QString fileName();
    // The entries of the journal in the folder; a torn last line is dropped.
    static QVector<Entry> read(const QString &folder);
    static QVector<Entry> readFile(const QString &path);

    // The journal is made in the folder on the first entry.
    void setFolder(const QString &folder);
    bool append(int userId, const QString &relativePath);
    // Closes and deletes the journal.
    void remove();

private:
    QString m_name = fileName();
    QString m_folder;
    int m_descriptor = -1;
};

} // namespace Nimbra::Storage
