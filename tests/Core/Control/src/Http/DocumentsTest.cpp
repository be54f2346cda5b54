/*
 * Checks that opening a document serves only files inside the configured documents folder. The
 * temporary tree holds web/index.html, a secret.txt beside web, and a link inside web that points
 * at secret.txt. Each request path must give the expected status, and a file is returned only with
 * 200.
 */
#include "Http/Documents.h"
#include "Settings/Configuration.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Nimbra;

TEST(DocumentsTest, FilesOutsideTheDocumentsFolderAreNotFound)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir root(folder.path());
    ASSERT_TRUE(root.mkpath("web/sub"));
    TestSupport::writeFile(root.filePath("web/index.html"), "<p/>");
    TestSupport::writeFile(root.filePath("secret.txt"), "secret");
    // The link sits inside the documents folder but resolves outside it, so the expected 404 shows
    // that the link's target is what counts.
    ASSERT_TRUE(QFile::link(root.filePath("secret.txt"), root.filePath("web/sub/leak.txt")));
    Configuration::setDocumentsPath(root.filePath("web"));

    struct Case { const char *path; int status; };
    const Case cases[] = {
        {"/index.html", 200},
        {"/sub/../index.html", 200},
        {"/../secret.txt", 404},
        {"/sub/leak.txt", 404},
        {"/missing.html", 404},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QFile> file;
        EXPECT_EQ(Control::openDocument(QString::fromLatin1(c.path), file).httpStatus(), c.status) << c.path;
        EXPECT_EQ(file != nullptr, c.status == 200) << c.path;
    }
    Configuration::resetToDefaults();
}
