#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Sample files and archives of them made by Info-ZIP and 7-Zip, built once
// per test run in a temporary folder.
class ZipTestArchives
{
public:
    static ZipTestArchives &instance();

    QString folder() const { return m_dir.path(); }
    QString archive(const QString &name) const { return m_dir.filePath(name); }
    // Relative path -> content of every file put into the archives.
    const QMap<QString, QByteArray> &files() const { return m_files; }
    bool ready() const { return m_ready; }
    QString failure() const { return m_failure; }

    // Rewrites a plain archive in the layout with its central directory first;
    // returns the central directory position, -1 on failure.
    static qint64 writeCentralDirectoryFirst(const QString &plainPath, const QString &targetPath);
    static bool run(const QString &program, const QStringList &arguments, const QString &workingFolder,
                    const QByteArray &input = QByteArray(), QByteArray *output = nullptr);

private:
    ZipTestArchives();
    bool build();

    QTemporaryDir m_dir;
    QMap<QString, QByteArray> m_files;
    bool m_ready = false;
    QString m_failure;
};
