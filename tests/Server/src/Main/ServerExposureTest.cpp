/*
 * Starts the server in a temporary data folder and checks what it exposes. User-supplied HTML
 * comes back unchanged but sandboxed, and disabling a user ends that user's open session. The
 * files the server writes carry no access for other accounts, and its own files are refused over
 * HTTP. Each test prepares the folder, either with the preparation script or with a hand-written
 * configuration, then starts the server with startServer. It then drives the server through an
 * embedded Python walk run by walk, or through single curl requests made by get. Every walk gets
 * the shared prelude, so user, admin, user_session and store_sample are available to it.
 */
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace TestSupport;

namespace {

// curl against the control port, logins, and a study of CT_small imported
// into the user's storage.
const char *const walkPrelude = R"(
import json, subprocess, sys, time
import pydicom

base = "http://127.0.0.1:%s" % sys.argv[1]

def curl(method, path, body=None, content_type="application/json"):
    command = ["curl", "-sS", "-i", "--max-time", "20", "-X", method, base + path]
    if body is not None:
        command += ["--data-binary", "@-", "-H", "Content-Type: " + content_type]
    out = subprocess.run(command, input=body, capture_output=True, timeout=30, check=True).stdout
    head, _, payload = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return int(lines[0].split()[1]), [line.lower() for line in lines[1:]], payload

def login(path, login, password):
    status, _, body = curl("POST", path, json.dumps({"login": login, "password": password}).encode())
    assert status == 201, (status, body)
    session = json.loads(body)
    return session, "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])

def store_sample():
    page = json.dumps({"pageContext": user_session["pageContext"]}).encode()
    status, _, body = curl("POST", "/eventqueue?%s&pageContext=%d" % (user, user_session["pageContext"]))
    assert status == 201, (status, body)
    queue = json.loads(body)["id"]
    status, _, body = curl("POST", "/storage/receiver?eventQueue=%d&%s" % (queue, user), page)
    assert status == 201, (status, body)
    receiver = json.loads(body)["id"]
    sample = pydicom.data.get_testdata_file("CT_small.dcm")
    with open(sample, "rb") as file:
        status, _, body = curl("POST", "/storage/receiver/%d?type=dcm&%s" % (receiver, user), file.read(),
                               "application/octet-stream")
    assert status < 300, (status, body)
    deadline = time.monotonic() + 20
    while True:
        status, _, body = curl("POST", "/storage/receiver/%d/store?%s" % (receiver, user))
        if status == 200:
            break
        assert time.monotonic() < deadline, (status, body)
        time.sleep(0.2)
    return pydicom.dcmread(sample).StudyInstanceUID

user_session, user = login("/session", "user", "ravo")
_, admin = login("/control/session", "admin", "prixl")
)";

// Both bodies hold a script; they come back as stored, marked so that no
// browser runs them as this server.
const char *const userContentWalk = R"(
def sandboxed(status, headers, body, stored):
    assert status == 200, (status, body)
    assert body == stored, body
    assert "content-security-policy: sandbox" in headers, headers
    assert "x-content-type-options: nosniff" in headers, headers
    assert any(h.startswith("content-type: text/html") for h in headers), headers

template = b'<html><body><script>fetch("/control/users").then(r => r.text())</script><p>Befund \xc3\xa4</p></body></html>'
status, _, body = curl("POST", "/user/editor/report-template?name=mine&" + user, template, "text/html")
assert status == 201, (status, body)
path = "/user/editor/report-template/%d?%s" % (json.loads(body)["id"], user)
sandboxed(*curl("GET", path), template)
print("template sandboxed", flush=True)

study = store_sample()
report = b'<p>Leber unauff\xc3\xa4llig</p><script>document.cookie</script>'
status, _, body = curl("POST", "/storage/capture/report?dataSource=storage&study=%s&%s" % (study, user), report,
                       "text/html")
assert status == 201, (status, body)
captured = json.loads(body)
path = "/storage/studies/%s/series/%s/objects/%s/report?dataSource=storage&%s" % (
    study, captured["seriesUid"], captured["instanceUid"], user)
sandboxed(*curl("GET", path), report)
print("report sandboxed", flush=True)
)";

// The administrator disables a logged-in user: the very next request of
// the user's session fails, and the journal tells the session's close.
const char *const disableWalk = R"(
status, _, body = curl("GET", "/user/editor/report-templates?" + user)
assert status == 200, (status, body)
status, _, body = curl("PUT", "/control/users/1?" + admin, json.dumps({"login": "user", "status": 0}).encode())
assert status == 200, (status, body)
status, _, body = curl("GET", "/user/editor/report-templates?" + user)
assert status == 401 and body == b"session not found", (status, body)

def closes():
    status, _, body = curl("GET", "/control/journal?eventType=user_session_closed&user=user&" + admin)
    assert status in (200, 206), (status, body)
    return [event for event in json.loads(body)
            if {"data_type": "session_id", "data": str(user_session["id"])} in event.get("event_data", [])]

deadline = time.monotonic() + 15
while not closes():
    assert time.monotonic() < deadline, "no session close in the journal"
    time.sleep(0.2)
print("session closed", flush=True)
)";

// Makes a data folder as scripts/run-server.sh does and runs the server
// from it, both under the umask most accounts have.
class ServerExposure : public ::testing::Test
{
protected:
    // Runs before each test: a port is picked here so that prepareFolderWithScript and the fourth
    // test can both write it into their configuration.
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_port = freeTcpPort();
    }

    void TearDown() override
    {
        // Tests that fail before startServer leave no process, so there is nothing to shut down.
        if (!m_server)
            return;
        // Shuts the server down through its own command client rather than killing it, so the
        // server ends normally before the temporary folder is removed.
        runServer(m_folder.path(), {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
        EXPECT_TRUE(m_server->waitForExit());
    }

    // Resolves a name relative to the data folder, e.g. "data/storage" becomes
    // "<folder>/data/storage".
    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }

    void prepareFolderWithScript()
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        // With sh -c, the word after the command string becomes $0 and the next one $1, so the
        // script path and the folder reach exec unchanged under umask 022.
        script.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("umask 022 && exec \"$0\" \"$1\""),
                                                 QStringLiteral(VISTREL_SCRIPTS_DIR "/prepare-run-folder.sh"),
                                                 m_folder.path()});
        // Output is merged into one channel so that a failing exit code prints the script's
        // messages.
        ASSERT_TRUE(script.waitForFinished(30000));
        ASSERT_EQ(script.exitCode(), 0) << script.readAll().toStdString();
        // The port is the test's own; rewriting keeps the file's mode.
        QJsonObject configuration = QJsonDocument::fromJson(readFile(path("drovaneconfig.json"))).object();
        // Only the port key is replaced; every other key the script wrote stays as it was.
        configuration.insert(QStringLiteral("port"), m_port);
        QFile file(path("drovaneconfig.json"));
        // Truncating an existing file keeps its permission bits, which the third test then checks
        // for 0600.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(configuration).toJson());
    }

    void startServer()
    {
        m_server = std::make_unique<ServerProcess>(m_folder.path());
        // The child inherits the umask at start, so 022 is set just around start and the previous
        // value is put back for the test process itself.
        const mode_t previous = ::umask(022);
        m_server->start({});
        ::umask(previous);
        // The server is ready for the walks only once it reports listening on this test's port; on
        // timeout, its output so far is printed.
        ASSERT_TRUE(m_server->waitForOutput(QStringLiteral("listening port: %1").arg(m_port)))
            << m_server->output().toStdString();
    }

    // The walk's output; it must end well.
    QString walk(const char *script)
    {
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        // With python3 -c, the next argument becomes sys.argv[1], which the prelude reads as the
        // port; prelude and walk run as one script.
        browser.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromUtf8(walkPrelude) + QString::fromUtf8(script),
                       QString::number(m_port)});
        // Any failed assert in the walk gives a nonzero exit code; its traceback, followed by the
        // server's output, is printed by the check below.
        EXPECT_TRUE(browser.waitForFinished(90000));
        const QString output = QString::fromUtf8(browser.readAll());
        EXPECT_EQ(browser.exitCode(), 0) << output.toStdString() << m_server->output().toStdString();
        return output;
    }

    // Status and body of one get; status stays 0 when curl prints no code.
    struct Reply
    {
        int status = 0;
        QByteArray body;
    };

    // A GET as sent, without curl's own clean-up of dots in the path.
    Reply get(const QString &target) const
    {
        QProcess curl;
        // --path-as-is keeps segments such as "/./" and "/../" in the request, so the server
        // itself sees them.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--path-as-is"),
                                            QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("-w"),
                                            QStringLiteral("\n%{http_code}"),
                                            QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(target)});
        EXPECT_TRUE(curl.waitForFinished(30000));
        const QByteArray out = curl.readAllStandardOutput();
        // The -w format adds a newline and the status code after the body, e.g. "forbidden\n403":
        // the last newline splits them into body "forbidden" and status 403.
        const int split = out.lastIndexOf('\n');
        return {out.mid(split + 1).toInt(), out.left(split)};
    }

    // Removed with its contents when the fixture is destroyed, after TearDown has stopped the
    // server.
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    // Stays null until startServer, which TearDown relies on.
    std::unique_ptr<ServerProcess> m_server;
};

// Runs the user-content walk; the final marker is printed only after both the template and the
// captured report pass the sandbox checks.
TEST_F(ServerExposure, TemplatesAndCapturedReportsComeBackSandboxedAndUnchanged)
{
    prepareFolderWithScript();
    startServer();
    const QString output = walk(userContentWalk);
    EXPECT_TRUE(output.contains(QLatin1String("report sandboxed"))) << output.toStdString();
}

// The marker appears only once the journal holds a close event carrying the user session's id.
TEST_F(ServerExposure, DisablingAUserEndsItsOpenSessionAtOnce)
{
    prepareFolderWithScript();
    startServer();
    const QString output = walk(disableWalk);
    EXPECT_TRUE(output.contains(QLatin1String("session closed"))) << output.toStdString();
}

// Storing a study first makes the server create storage folders and files, so the permission scan
// below covers them too.
TEST_F(ServerExposure, NothingTheServerWritesIsOpenToOtherAccounts)
{
    prepareFolderWithScript();
    startServer();
    // A stored study: the storage tree gets folders and files of the server's making.
    walk("store_sample()\n");

    struct stat configuration;
    ASSERT_EQ(::stat(QFile::encodeName(path("drovaneconfig.json")).constData(), &configuration), 0);
    // Of the permission bits, only owner read and write may remain on the configuration, although
    // it was written under umask 022.
    EXPECT_EQ(configuration.st_mode & 0777, 0600u);
    // These must exist, so the scan below cannot pass on a folder that lacks the server's
    // database, log and storage.
    for (const char *name : {"data/vistrel.sqlite", "drovane.log", "data/storage"})
        EXPECT_TRUE(QFileInfo::exists(path(QLatin1String(name)))) << name;
    int files = 0;
    // Hidden and system entries are included so that dot files and the control socket are checked
    // too.
    QDirIterator all(m_folder.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString entry = all.next();
        struct stat status;
        // lstat judges a symbolic link by its own mode, not by its target.
        ASSERT_EQ(::lstat(QFile::encodeName(entry).constData(), &status), 0) << entry.toStdString();
        // No entry may grant any read, write or execute bit to other accounts.
        EXPECT_EQ(status.st_mode & S_IRWXO, 0u) << entry.toStdString();
        // The control socket is for the user and group: connecting takes write.
        if (!S_ISSOCK(status.st_mode))
            EXPECT_EQ(status.st_mode & S_IWGRP, 0u) << entry.toStdString();
        // Counts regular files under the storage tree; one stored sample is enough.
        files += S_ISREG(status.st_mode) && entry.contains(QLatin1String("/data/storage/")) ? 1 : 0;
    }
    EXPECT_GT(files, 0) << "the stored study is not under the storage folder";
}

// Writes its own configuration without a documents folder, then checks that none of the server's
// files, nor any spelling of their paths, is served.
TEST_F(ServerExposure, TheServersOwnFilesAreNoDocumentsOfTheDefaultWebRoot)
{
    // No "documents": the web root is the folder the server starts from.
    writeFile(path("drovaneconfig.json"), QStringLiteral(R"({"port": %1, "storage": "data/storage",
        "database": {"driver": "QSQLITE", "name": "data/vistrel.sqlite"}})").arg(m_port).toUtf8());
    // An ordinary file beside the server's files, used as the control request that must still
    // succeed.
    writeFile(path("hello.txt"), "hello");
    writeFile(path("data/storage/notes.txt"), "stored");
    startServer();
    // The link is made after the start, so it points to a log the server already has open.
    ASSERT_TRUE(QFile::link(path("drovane.log"), path("shared.txt")));

    // Each target either names a server file directly or reaches one through a dot segment, an
    // encoded slash, a doubled slash, a percent-encoded first letter or the link.
    for (const char *target : {"/drovaneconfig.json", "/drovane.log", "/data/vistrel.sqlite", "/./drovaneconfig.json",
                               "/data/../drovane.log", "/data%2Fvistrel.sqlite", "/data//vistrel.sqlite",
                               "/data/storage/notes.txt", "/%64rovaneconfig.json", "/shared.txt"}) {
        const Reply reply = get(QLatin1String(target));
        EXPECT_EQ(reply.status, 403) << target;
        EXPECT_EQ(reply.body, "forbidden") << target;
    }
    // Shows that the refusals above are aimed at the server's files, not at the whole folder.
    const Reply ordinary = get(QStringLiteral("/hello.txt"));
    EXPECT_EQ(ordinary.status, 200);
    EXPECT_EQ(ordinary.body, "hello");
}

} // namespace
