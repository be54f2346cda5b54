/*
 * Fixture for tests on stored objects. SetUp registers the storage role over StorageTreeTest's
 * storage tree and opens session 10 for user 1; TearDown clears node response rules, and
 * unregisters the role only if SetUp reached that step. The helpers import files into a user's
 * storage through DicomStudyList and the storage writer, and find where an object's file was
 * written. They also run command-line tools such as dcmdump, so tests can compare replies with the
 * stored file.
 */
#pragma once

#include "SampleFiles.h"
#include "Sessions/StorageRoleFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"

#include "Node/NodeRegistry.h"
#include "StorageDatabase/ObjectTable.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QJsonDocument>
#include <QProcess>

#include "TestSupport.h"

namespace StorageTest {

// The storage role with session 10 of user 1, over a storage tree.
class StoredObjectsTest : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        // A skip or failure in the base class leaves no storage tree, so nothing is registered.
        if (IsSkipped() || HasFatalFailure())
            return;
        Nimbra::Storage::Testing::registerStorageRole();
        // Set before the session request, so TearDown still unregisters the role if the assertion
        // below fails.
        m_registered = true;
        ASSERT_EQ(Nimbra::Storage::Testing::storageRequest("/session/create", "id=10&user=1", "{}").status, 201);
    }

    void TearDown() override
    {
        // Resets any response rules a test installed, even when SetUp stopped early.
        Nimbra::NodeRegistry::setResponseRules({});
        if (m_registered)
            Nimbra::Storage::Testing::unregisterStorageRole();
        StorageTreeTest::TearDown();
    }

    // Imports the files into user 1's storage.
    void storeFiles(const QStringList &paths, int userId = 1)
    {
        // All files go into one list written by one storeStudyList call; a failing addFile returns
        // before anything is stored.
        Nimbra::Storage::DicomStudyList list(userId);
        for (const QString &path : paths) {
            Nimbra::Storage::AddFileResult added;
            ASSERT_TRUE(list.addFile(path, Nimbra::Storage::ObjectState(Nimbra::Storage::ObjectState::Imported),
                                     added, nullptr))
                << path.toStdString();
        }
        ASSERT_EQ(Nimbra::Storage::Writer::storeStudyList(list, userId, nullptr, nullptr, nullptr).kind,
                  Nimbra::Result::Ok);
    }

    // Uses EXPECT because the function returns a value; on failure the returned path is empty.
    static QString storedFile(const QString &objectUid, int userId = 1)
    {
        QString path;
        EXPECT_EQ(Nimbra::Storage::Database::findObjectFile(userId, objectUid, &path, nullptr).kind,
                  Nimbra::Result::Ok);
        return path;
    }

    static QJsonObject jsonOf(const QByteArray &body) { return QJsonDocument::fromJson(body).object(); }

    // Standard output of a tool; fails the test when it does not end with 0.
    static QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString();
        // The input is written and stdin closed, so a tool that reads stdin sees its end; with no
        // input it just gets end of input.
        process.write(input);
        process.closeWriteChannel();
        // The exit code is still checked after a timeout, so a hung tool is reported twice.
        EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << arguments.join(' ').toStdString()
                                         << ": " << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    // One attribute as dcmdump prints it: "(gggg,eeee) VR [value] ...".
    static QString dumped(const QString &path, const QString &tag)
    {
        // +P restricts the output to the one tag; trimmed drops the trailing newline.
        return QString::fromUtf8(run("dcmdump", {"-s", "-Un", "+P", tag, path})).trimmed();
    }

private:
    // True once the storage role is registered, so TearDown does not unregister a role that SetUp
    // never registered.
    bool m_registered = false;
};

} // namespace StorageTest
