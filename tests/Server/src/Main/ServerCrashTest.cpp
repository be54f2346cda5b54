/*
 * Crash and outage tests for the server's storage: a server process with a DICOM listener takes
 * slices over C-STORE or as a zip import, is killed with SIGKILL or sees its database refuse
 * writes, and is started again on the same folder. The embedded Python script, run through walk,
 * makes data sets, sets up the user's modalities over the HTTP API, drives DCMTK's storescu and
 * kills the server at a chosen point, printing its JSON result as its last line. The fixtures then
 * compare what peers saw answered with database rows, stored files, receipt journals, the tmp
 * folder and the server's log lines.
 */
#include "DialectFixture.h"
#include "PrivateDatabaseServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <memory>

#include <sys/types.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The walks of one crash: argv[1] says which, the rest are its arguments.
const char *const crashWalk = R"walk(
import json, os, signal, subprocess, sys, time, urllib.error, urllib.request, zipfile
import pydicom

def call(port, method, path, body=None):
    request = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=120) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read()

def login(port, path, login, password):
    status, body = call(port, "POST", path, json.dumps({"login": login, "password": password}).encode())
    assert status == 201, (status, body)
    session = json.loads(body)
    return session, "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])

def generate(folder, count):
    # Slices of one series, each its own SOP Instance UID and position.
    os.makedirs(folder, exist_ok=True)
    template = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
    # storescu leaves the trailing padding out of what it sends.
    del template[0xFFFCFFFC]
    for i in range(1, count + 1):
        template.SOPInstanceUID = "1.2.826.0.1.3680043.10.9.%d" % i
        template.file_meta.MediaStorageSOPInstanceUID = template.SOPInstanceUID
        template.InstanceNumber = i
        template.ImagePositionPatient = [0, 0, i]
        template.save_as(os.path.join(folder, "slice%04d.dcm" % i))
    with zipfile.ZipFile(folder + ".zip", "w") as archive:
        for name in sorted(os.listdir(folder)):
            archive.write(os.path.join(folder, name), name)

def setup(port, peers):
    # User 1 takes what the modalities (PEER and the others named) on this
    # host send to U1AE.
    _, admin = login(port, "/control/session", "admin", "prixl")
    status, body = call(port, "PUT", "/control/users/1/scu?" + admin, b"U1AE")
    assert status == 200, (status, body)
    for peer in ["PEER"] + peers:
        modality = {"personal": True, "name": "modality " + peer, "scu": "U1AE", "scp": peer, "host": "127.0.0.1", "port": 104, "mode": "cmove"}
        status, body = call(port, "POST", "/control/users/1/pacs?" + admin, json.dumps(modality).encode())
        assert status < 300, (status, body)

def variant(source, target, sop_uid, study_uid, patient_name_bytes):
    # A copy of a slice under other UIDs; a long patient name makes the
    # file implicit VR, the only syntax that can carry it.
    from pydicom.uid import ImplicitVRLittleEndian
    data = pydicom.dcmread(source)
    data.SOPInstanceUID = sop_uid
    data.file_meta.MediaStorageSOPInstanceUID = sop_uid
    if study_uid != "-":
        data.StudyInstanceUID = study_uid
        data.SeriesInstanceUID = study_uid + ".1"
    if patient_name_bytes > 0:
        data.PatientName = "X" * patient_name_bytes
        data.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
        data.is_implicit_VR, data.is_little_endian = True, True
    data.save_as(target)

def store(dicom_port, aet, files):
    # Prints whether storescu saw every file answered with Success; an
    # association the listener has no place for is tried again for 90 s.
    deadline = time.monotonic() + 90
    while True:
        tool = subprocess.run(["storescu", "-v", "-to", "60", "-aet", aet, "-aec", "U1AE", "127.0.0.1", dicom_port] + files,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                              env=dict(os.environ, TCP_NODELAY="1"))
        if "Association Rejected" not in tool.stdout or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    stored = tool.stdout.count("Received Store Response (Success)") == len(files)
    if not stored:
        print(tool.stdout, flush=True)
    print(stored, flush=True)

def hold_then_kill(dicom_port, pid, plan):
    # Each peer of the plan sends its files and is frozen once the given
    # number were answered with Success, its association left open; then the
    # server is killed. Prints the files answered, per peer.
    tools, acknowledged = [], []
    for aet, count, files in json.loads(plan):
        tool = subprocess.Popen(["storescu", "-v", "-to", "60", "-aet", aet, "-aec", "U1AE", "127.0.0.1", dicom_port] + files,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=dict(os.environ, TCP_NODELAY="1"))
        tools.append(tool)
        current, answered = None, []
        for line in tool.stdout:
            if "Sending file: " in line:
                current = line.split("Sending file: ", 1)[1].strip()
            elif "Received Store Response (Success)" in line:
                answered.append(current)
                if len(answered) == count:
                    os.kill(tool.pid, signal.SIGSTOP)
                    break
        acknowledged.append(answered)
    os.kill(pid, signal.SIGKILL)
    for tool in tools:
        tool.kill()
        tool.wait(timeout=60)
    print(json.dumps(acknowledged), flush=True)

def send(dicom_port, folder, kill_after, pid):
    # Prints the files storescu saw answered with Success; the server is
    # killed after the given number of them (0: never).
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    tool = subprocess.Popen(["storescu", "-v", "-xe", "-to", "30", "-aet", "PEER", "-aec", "U1AE", "127.0.0.1",
                             dicom_port] + files, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, TCP_NODELAY="1"))
    current, acknowledged = None, []
    for line in tool.stdout:
        if "Sending file: " in line:
            current = line.split("Sending file: ", 1)[1].strip()
        elif "Received Store Response (Success)" in line:
            acknowledged.append(os.path.basename(current))
            if len(acknowledged) == kill_after:
                os.kill(pid, signal.SIGKILL)
    tool.wait(timeout=120)
    print(json.dumps(acknowledged), flush=True)

def import_zip(port, archive):
    session, credentials = login(port, "/session", "user", "ravo")
    status, body = call(port, "POST", "/storage/receiver?" + credentials,
                        json.dumps({"pageContext": session["pageContext"]}).encode())
    assert status == 201, (status, body)
    receiver = json.loads(body)["id"]
    with open(archive, "rb") as file:
        status, body = call(port, "POST", "/storage/receiver/%d?type=zip&%s" % (receiver, credentials), file.read())
    assert status < 300, (status, body)
    try:
        status, body = call(port, "POST", "/storage/receiver/%d/store?%s" % (receiver, credentials))
    except (ConnectionError, urllib.error.URLError) as lost:
        status, body = 0, str(lost).encode()
    print(status, flush=True)

def dataset_bytes(path):
    # What follows the file meta group: the data set as it went over the wire.
    with open(path, "rb") as file:
        content = file.read()
    meta = pydicom.dcmread(path, stop_before_pixels=True).file_meta
    return content[132 + 12 + meta.FileMetaInformationGroupLength:]

def same_data_sets(pairs):
    pairs = json.loads(pairs)
    different = [(a, b) for a, b in pairs if dataset_bytes(a) != dataset_bytes(b)]
    assert not different, different
    print("identical", len(pairs), flush=True)

def series(folder, prefix, count, size):
    # count series of size slices each, one study each, every UID under prefix.
    template = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
    del template[0xFFFCFFFC]
    for s in range(1, count + 1):
        target = os.path.join(folder, "series%03d" % s)
        os.makedirs(target, exist_ok=True)
        template.StudyInstanceUID = "%s.%d" % (prefix, s)
        template.SeriesInstanceUID = "%s.%d.1" % (prefix, s)
        for i in range(1, size + 1):
            template.SOPInstanceUID = "%s.%d.1.%d" % (prefix, s, i)
            template.file_meta.MediaStorageSOPInstanceUID = template.SOPInstanceUID
            template.InstanceNumber = i
            template.ImagePositionPatient = [0, 0, i]
            template.save_as(os.path.join(target, "%04d.dcm" % i))

def stream(dicom_port, aet, folder, seconds):
    # Sends each series of the folder on an association of its own, back to
    # back, and again what was not answered with Success while the listener
    # rejects or is away. Prints the SOP Instance UIDs answered with Success,
    # the associations rejected (and of those, permanently) and the files
    # never answered.
    deadline = time.monotonic() + seconds
    acknowledged, rejected, permanent, unanswered = [], 0, 0, []
    for name in sorted(os.listdir(folder)):
        pending = sorted(os.path.join(folder, name, file) for file in os.listdir(os.path.join(folder, name)))
        while pending and time.monotonic() < deadline:
            tool = subprocess.run(["storescu", "-v", "-to", "30", "-aet", aet, "-aec", "U1AE", "127.0.0.1", dicom_port] + pending,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                                  env=dict(os.environ, TCP_NODELAY="1"))
            current, answered = None, []
            for line in tool.stdout.splitlines():
                if "Sending file: " in line:
                    current = line.split("Sending file: ", 1)[1].strip()
                elif "Received Store Response (Success)" in line:
                    answered.append(current)
            if "Association Rejected" in tool.stdout:
                rejected += 1
                if "Rejected Permanent" in tool.stdout:
                    permanent += 1
            acknowledged += [pydicom.dcmread(file, stop_before_pixels=True).SOPInstanceUID for file in answered]
            pending = [file for file in pending if file not in answered]
            if pending:
                time.sleep(0.2)
        unanswered += pending
    print(json.dumps({"acknowledged": acknowledged, "rejected": rejected, "permanent": permanent,
                      "unanswered": unanswered}), flush=True)

walk = sys.argv[1]
if walk == "generate":
    generate(sys.argv[2], int(sys.argv[3]))
elif walk == "setup":
    setup(sys.argv[2], sys.argv[3:])
elif walk == "variant":
    variant(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]))
elif walk == "store":
    store(sys.argv[2], sys.argv[3], sys.argv[4:])
elif walk == "hold_then_kill":
    hold_then_kill(sys.argv[2], int(sys.argv[3]), sys.stdin.read())
elif walk == "send":
    send(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
elif walk == "import":
    import_zip(sys.argv[2], sys.argv[3])
elif walk == "series":
    series(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
elif walk == "stream":
    stream(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))
elif walk == "compare":
    same_data_sets(sys.stdin.read())
)walk";

// Slices the generate walk writes in SetUp. Kill points and expected counts derive from it: the
// zip import test passes sliceCount / 2 = 150 as its kill point, and a full resend must end at
// exactly 300 rows.
const int sliceCount = 300;

// A server on the dialect's database with a DICOM listener, killed with
// SIGKILL in the middle of its work and started again on the same folder.
class ServerCrash : public DialectTest
{
protected:
    // Runs the dialect fixture first, then writes the server's configuration into a fresh
    // temporary root and generates the slices that every test sends or imports.
    void SetUp() override
    {
        DialectTest::SetUp();
        // Once the base fixture skipped or failed, the folder and database settings are unusable,
        // so nothing more is set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Every walk that sends objects runs storescu, so without it the test is skipped rather
        // than failed.
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/storescu")))
            GTEST_SKIP() << "DCMTK's tools are not installed";
        m_root = folder.path();
        // Two separate free ports: one for the HTTP API that the setup and import walks call, one
        // for the DICOM listener that storescu connects to.
        m_port = freeTcpPort();
        m_dicomPort = freeTcpPort();
        QJsonObject configuration = QJsonDocument::fromJson(minimalConfiguration(m_root, m_port)).object();
        // Two associations at most. ServerPacketLimit sends from three peers at once, so one of
        // them has to wait for a place to come free.
        configuration.insert(QStringLiteral("dicom_listener"),
                             QJsonObject{{QStringLiteral("port"), m_dicomPort}, {QStringLiteral("max_connections"), 2}});
        configuration.insert(QStringLiteral("database"), databaseConfiguration());
        writeFile(QDir(m_root).filePath(QStringLiteral("drovaneconfig.json")), QJsonDocument(configuration).toJson());
        m_slices = QDir(m_root).filePath(QStringLiteral("slices"));
        // generate also zips the folder into a .zip beside it, which the import walk uploads.
        walk({"generate", m_slices, QString::number(sliceCount)});
    }

    // The database the server is given.
    virtual QJsonObject databaseConfiguration()
    {
        // SQLite gets a file inside the server's own root, so a restart on the same root finds the
        // same data. Other dialects reuse the fixture's connection settings.
        if (isSqlite())
            return QJsonObject{{"driver", "QSQLITE"}, {"name", QDir(m_root).filePath("vistrel.sqlite")}};
        const Nimbra::DatabaseSettings database = settings();
        return QJsonObject{{"driver", database.driver()}, {"name", database.name()}, {"host", database.host()},
                           {"port", database.port()},     {"user", database.user()}, {"password", database.password()}};
    }

    // One value the server's database answers.
    virtual QVariant serverScalar(const QString &statement) { return scalar(statement); }

    // A server still running is shut down through the command-line client and awaited, so its
    // folder and ports are released. A killed server is only reset.
    void TearDown() override
    {
        // m_server is null when SetUp skipped or failed before any start.
        if (m_server && m_server->process().state() != QProcess::NotRunning) {
            runServer(m_root, {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
            m_server->waitForExit();
        }
        m_server.reset();
        DialectTest::TearDown();
    }

    // Replaces m_server with a new process on the same root. A non-empty killAfterPlaced is put
    // into the child's environment; the zip import test passes a file count there and then expects
    // the process to end by crash.
    void startServer(const QString &killAfterPlaced = QString())
    {
        m_server = std::make_unique<ServerProcess>(m_root);
        QProcessEnvironment environment = m_server->process().processEnvironment();
        if (!killAfterPlaced.isEmpty())
            environment.insert(QStringLiteral("VISTREL_TEST_KILL_AFTER_PLACED"), killAfterPlaced);
        m_server->process().setProcessEnvironment(environment);
        // The fatal assertions below leave this helper only. Callers that must stop on a failed
        // start wrap the call in ASSERT_NO_FATAL_FAILURE.
        m_server->start({});
        ASSERT_TRUE(m_server->waitForOutput(QStringLiteral("listening port: %1").arg(m_port)))
            << m_server->output().toStdString();
        // The DICOM port opens in a later stage than the control port.
        ASSERT_TRUE(m_server->waitForOutput(QStringLiteral("dicom listener started on port %1").arg(m_dicomPort)))
            << m_server->output().toStdString();
    }

    // The killed server is gone before anything looks at its folder.
    void expectKilled()
    {
        // Waits up to 60 s. QProcess reports CrashExit for a process ended by a signal, such as
        // the SIGKILL sent by the walk.
        ASSERT_TRUE(m_server->waitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(m_server->exitStatus(), QProcess::CrashExit);
    }

    // Runs the embedded script as python3 -c, so the first argument becomes the script's
    // sys.argv[1] and picks the walk.
    QString walk(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        QProcess python;
        python.setProcessChannelMode(QProcess::MergedChannels);
        // Channels are merged, so storescu dumps and Python tracebacks arrive in the same text.
        // This is why callers parse only the last line.
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", QString::fromUtf8(crashWalk)} + arguments);
        python.write(input);
        // Closing stdin lets the walks that read it, hold_then_kill and compare, reach end of
        // file. Other walks ignore it.
        python.closeWriteChannel();
        // The 300 s wait and the exit code check are non-fatal, so a failed walk still returns its
        // output for the caller's own assertions.
        EXPECT_TRUE(python.waitForFinished(300000));
        const QString output = QString::fromUtf8(python.readAll());
        EXPECT_EQ(python.exitCode(), 0) << output.toStdString();
        return output.trimmed();
    }

    // Storage files by name (the SOP Instance UID), with their paths.
    QMultiHash<QString, QString> storedFiles() const
    {
        QMultiHash<QString, QString> files;
        // Files under tmp are journals and receipts not stored yet, so they are left out.
        const QString tmp = QDir(m_root).filePath(QStringLiteral("data/storage/tmp"));
        QDirIterator it(QDir(m_root).filePath(QStringLiteral("data/storage")), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A multi-hash keyed by file name keeps duplicates, so callers can see an object
            // stored twice as a count of 2.
            if (!path.startsWith(tmp))
                files.insert(QFileInfo(path).fileName(), path);
        }
        return files;
    }

    // Lines of the listener's receipt journals: the objects answered with
    // Success and not stored yet.
    int journaledReceipts() const
    {
        int lines = 0;
        QDirIterator it(QDir(m_root).filePath(QStringLiteral("data/storage/tmp")), {QStringLiteral("received.journal")},
                        QDir::Files, QDirIterator::Subdirectories);
        // Each newline counts as one receipt, summed over every received.journal in any subfolder
        // of tmp.
        while (it.hasNext())
            lines += readFile(it.next()).count('\n');
        return lines;
    }

    // Lists every entry under tmp, hidden files and empty folders included, so an empty list means
    // recovery left nothing at all.
    QStringList tmpContent() const
    {
        QStringList entries;
        QDirIterator it(QDir(m_root).filePath(QStringLiteral("data/storage/tmp")),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries.append(it.next());
        return entries;
    }

    // Counts every DICOM_OBJECT row, or only those of one SOP Instance UID. The UID is put into
    // the statement text as is.
    int objectRows(const QString &uid = QString())
    {
        const QString statement = QStringLiteral("select count(*) from DICOM_OBJECT");
        // An invalid QVariant from serverScalar reads as 0 through toInt.
        return serverScalar(uid.isEmpty() ? statement
                                          : statement + QStringLiteral(" where INSTANCE_UID='%1'").arg(uid))
            .toInt();
    }

    // Every slice once, as a row and as a file.
    void expectEverySliceOnce(const QStringList &slices)
    {
        // Reads the storage folder once for all slices. Each UID must then have exactly one row
        // and exactly one file of that name.
        const QMultiHash<QString, QString> files = storedFiles();
        for (const QString &name : slices) {
            const QString uid = uidOf(name);
            EXPECT_EQ(objectRows(uid), 1) << name.toStdString();
            EXPECT_EQ(files.count(uid), 1) << name.toStdString();
        }
    }

    // Rebuilds the UID that generate gave a slice from its file name. For "slice0042.dcm", mid(5,
    // 4) is "0042", toInt gives 42, and the result is the UID ending in .42.
    static QString uidOf(const QString &sliceName)
    {
        return QStringLiteral("1.2.826.0.1.3680043.10.9.%1").arg(sliceName.mid(5, 4).toInt());
    }

    // Sorted by name, which with the four-digit padding is the order that send uses. Index n is
    // therefore the (n+1)th slice sent, slice n+1.
    QStringList allSlices() const
    {
        return QDir(m_slices).entryList(QDir::Files, QDir::Name);
    }

    // Temporary folder that the server runs in and is restarted on; the configuration, storage and
    // database file all live under it.
    QString m_root;
    // Folder of generated slices; its .zip sits beside it.
    QString m_slices;
    quint16 m_port = 0;
    quint16 m_dicomPort = 0;
    // Current server process, replaced at each start and reset in TearDown.
    std::unique_ptr<ServerProcess> m_server;
};

TEST_P(ServerCrash, ObjectsAcknowledgedOverCStoreSurviveAKill)
{
    // Registers PEER as a modality of user 1, so the listener accepts its association to U1AE.
    startServer();
    walk({"setup", QString::number(m_port)});
    // send kills the server's pid at the 80th Success response and keeps reading storescu until it
    // ends. It prints the names of the answered files.
    const QString sent = walk({"send", QString::number(m_dicomPort), m_slices, "80", QString::number(m_server->pid())});
    expectKilled();
    // The walk prints its JSON list last; storescu's dump, printed only on failure, comes before
    // it.
    const QJsonArray acknowledged = QJsonDocument::fromJson(sent.split('\n').last().toUtf8()).array();
    // At least 80, because the count is read once the kill is sent. Fewer than 300 shows the kill
    // landed in the middle of the association.
    ASSERT_GE(acknowledged.size(), 80) << sent.toStdString();
    ASSERT_LT(acknowledged.size(), sliceCount) << "the association ended before the kill";
    EXPECT_EQ(objectRows(), 0) << "the series is stored at the association's end only";
    // The kill may fall between an object's journal line and its answer: the
    // peer never saw that one acknowledged, and the next start may store it.
    const int journaled = journaledReceipts();
    // With 80 acknowledged, for example, 80 or 81 journal lines are accepted.
    ASSERT_GE(journaled, acknowledged.size());
    ASSERT_LE(journaled, acknowledged.size() + 1);

    // The restart has to move every journaled receipt into storage and leave tmp empty.
    startServer();
    EXPECT_TRUE(m_server->waitForOutput(QStringLiteral("temporary files of an earlier run: %1 recovered, ").arg(journaled)))
        << m_server->output().toStdString();
    EXPECT_EQ(tmpContent(), QStringList());
    QStringList names;
    QJsonArray pairs;
    const QMultiHash<QString, QString> files = storedFiles();
    // Pairs each answered slice with its stored copy. compare checks that the bytes after the file
    // meta group are the same, so what was stored is what went over the wire.
    for (const QJsonValue &name : acknowledged) {
        names.append(name.toString());
        pairs.append(QJsonArray{QDir(m_slices).filePath(name.toString()), files.value(uidOf(name.toString()))});
    }
    expectEverySliceOnce(names);
    // Rows equal journal lines: no receipt was lost, and nothing without a journal line was
    // stored.
    EXPECT_EQ(objectRows(), journaled);
    // The unanswered one, if any, is the slice after the last acknowledged.
    if (journaled > acknowledged.size())
        expectEverySliceOnce({allSlices().at(acknowledged.size())});
    EXPECT_TRUE(walk({"compare"}, QJsonDocument(pairs).toJson()).startsWith(QStringLiteral("identical")));

    // The modality sends everything again: what is stored is not stored twice.
    walk({"send", QString::number(m_dicomPort), m_slices, "0", QString::number(m_server->pid())});
    // A kill_after of 0 never kills. Rows appear only at the association's end, so the test waits;
    // a duplicate would push the count past 300, which the next line catches.
    ASSERT_TRUE(processEventsUntil([&] { return objectRows() >= sliceCount; }, std::chrono::seconds(60)));
    EXPECT_EQ(objectRows(), sliceCount);
    expectEverySliceOnce(allSlices());
    // Storage holds one file per slice, with no second copy of any slice recovered earlier.
    EXPECT_EQ(storedFiles().size(), sliceCount);
}

// The import is killed halfway through placing its files, before its rows
// commit: the next start removes every file no row names, and the same zip
// imported again stores every slice once.
TEST_P(ServerCrash, ZipImportKilledWhileStoringLeavesNothingBehind)
{
    // The server is started with 150 as its kill point, so it is expected to die about halfway
    // through placing the zip's files.
    startServer(QString::number(sliceCount / 2));
    // The import walk prints 0 when the connection drops while the store request is in progress.
    EXPECT_EQ(walk({"import", QString::number(m_port), m_slices + ".zip"}).split('\n').last(), QStringLiteral("0"));
    expectKilled();
    EXPECT_EQ(objectRows(), 0);
    // Files that reached storage before the kill, none of them with a row.
    const int placed = storedFiles().size();
    // 149, which is 150 - 1, is the least count accepted.
    EXPECT_GE(placed, sliceCount / 2 - 1) << "files placed without rows";

    // A zip import writes no receipt journal, so 0 are recovered. Its placed files are instead
    // found without rows and removed, their count matching placed.
    startServer();
    EXPECT_TRUE(m_server->waitForOutput(QStringLiteral("temporary files of an earlier run: 0 recovered, ")))
        << m_server->output().toStdString();
    const QString log = m_server->output();
    EXPECT_TRUE(log.contains(QStringLiteral("files placed by interrupted stores: 0 kept with their rows, %1 removed")
                                 .arg(placed)))
        << log.toStdString();
    // Every file the import had placed is gone from storage.
    EXPECT_EQ(storedFiles().size(), 0) << "files without rows";
    EXPECT_EQ(tmpContent(), QStringList());
    // With the leftovers removed, the same zip now imports completely with status 200, one row and
    // one file per slice.
    EXPECT_EQ(walk({"import", QString::number(m_port), m_slices + ".zip"}).split('\n').last(), QStringLiteral("200"));
    EXPECT_EQ(objectRows(), sliceCount);
    expectEverySliceOnce(allSlices());
    EXPECT_EQ(storedFiles().size(), sliceCount);
}

// Three objects held on an open association and one the database refuses
// (its SOP Instance UID is the user's in another study), held by another
// peer of the same user, when the server is killed: the next start stores
// the three and drops the refused one alone, with its line, and leaves
// nothing of either in tmp for the start after it.
TEST_P(ServerCrash, ARefusedObjectHeldAtAKillKeepsNoOtherOut)
{
    // PEER stores slice 1 on its own first, so that UID already has a row in the generated study
    // before the refused copy comes in.
    startServer();
    walk({"setup", QString::number(m_port), "PEER2"});
    const QStringList slices = allSlices();
    const QString first = QDir(m_slices).filePath(slices.at(0));
    // store prints True only when every file got Success; it retries a rejected association for up
    // to 90 s.
    ASSERT_EQ(walk({"store", QString::number(m_dicomPort), "PEER", first}), QStringLiteral("True"))
        << m_server->output().toStdString();
    // Rows appear at the association's end, so the test waits for that one row.
    ASSERT_TRUE(processEventsUntil([&] { return objectRows() == 1; }, std::chrono::seconds(30)));

    // Each peer is frozen while it sends a large file, which may or may not
    // have arrived (and been answered) by the time of the kill.
    const QString refused = QDir(m_root).filePath(QStringLiteral("refused.dcm"));
    QStringList large;
    // Two copies of slice 1 with 20 << 20 bytes (20 MiB) of patient name and new UIDs ending 991
    // and 992, kept in the original study ("-"). Each is its peer's last file.
    for (const char *name : {"large1.dcm", "large2.dcm"}) {
        large.append(QDir(m_root).filePath(QLatin1String(name)));
        // large.size() is read after the append, so the UIDs end in 991 and 992.
        walk({"variant", first, large.last(), QStringLiteral("1.2.826.0.1.3680043.10.9.99%1").arg(large.size()), "-",
              QString::number(20 << 20)});
    }
    // Same UID as slice 1 but in study .900, with the name left short. The database refuses it
    // because that UID is already the user's in another study.
    walk({"variant", first, refused, uidOf(slices.at(0)), "1.2.826.0.1.3680043.10.9.900", "0"});
    QJsonArray held{QDir(m_slices).filePath(slices.at(1)), QDir(m_slices).filePath(slices.at(2)),
                    QDir(m_slices).filePath(slices.at(3)), large.at(0)};
    // PEER is frozen after 3 Success responses and PEER2 after 1, its refused file. Both
    // associations are still open at the kill.
    const QJsonArray plan{QJsonArray{"PEER", 3, held}, QJsonArray{"PEER2", 1, QJsonArray{refused, large.at(1)}}};
    const QString sent = walk({"hold_then_kill", QString::number(m_dicomPort), QString::number(m_server->pid())},
                              QJsonDocument(plan).toJson());
    expectKilled();
    const QJsonArray acknowledged = QJsonDocument::fromJson(sent.split('\n').last().toUtf8()).array();
    // Both peers reached their counts before the kill: three files answered, then one.
    ASSERT_EQ(acknowledged.size(), 2) << sent.toStdString();
    ASSERT_EQ(acknowledged.at(0).toArray().size(), 3) << sent.toStdString();
    ASSERT_EQ(acknowledged.at(1).toArray().size(), 1) << sent.toStdString();
    // Only the row from the first store exists, since the held associations never ended.
    EXPECT_EQ(objectRows(), 1) << "held objects are stored at the association's end only";
    const int journaled = journaledReceipts();
    // At least the 4 answered objects. A large file that arrived whole before the kill may add a
    // line.
    ASSERT_GE(journaled, 4);

    startServer();
    // journaled - 1 recovered, because the refused receipt is not counted as recovered.
    ASSERT_TRUE(m_server->waitForOutput(
        QStringLiteral("temporary files of an earlier run: %1 recovered, ").arg(journaled - 1)))
        << m_server->output().toStdString();
    const QString log = m_server->output();
    EXPECT_TRUE(log.contains(QStringLiteral("1 refused by the database and dropped"))) << log.toStdString();
    // Exactly one error line names the refused UID and user 1; slice 1's row from the earlier
    // store stays as it was.
    EXPECT_EQ(log.count(QStringLiteral("ERROR: acknowledged object %1 dropped (user 1): ").arg(uidOf(slices.at(0)))), 1)
        << log.toStdString();
    expectEverySliceOnce(slices.mid(0, 4));
    // 1 row from the first store plus journaled - 1 recovered gives journaled rows.
    EXPECT_EQ(objectRows(), journaled);
    // Dropping the refused object leaves no study row for .900.
    EXPECT_EQ(scalar("select count(*) from DICOM_STUDY where STUDY_UID='1.2.826.0.1.3680043.10.9.900'").toInt(), 0);

    // Clean shutdown and start. With tmp already empty, this startup prints no recovery line at
    // all.
    runServer(m_root, {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
    ASSERT_TRUE(m_server->waitForExit());
    startServer();
    EXPECT_EQ(tmpContent(), QStringList());
    EXPECT_FALSE(m_server->output().contains(QStringLiteral("temporary files of an earlier run")));
}

// A new study whose first object's patient name is longer than its column:
// the row takes the name cut to the column, with a warning, and no object
// of the series is refused for it.
TEST_P(ServerCrash, ALongPatientNameFirstInASeriesIsCutNotRefused)
{
    // Wrapped, so a failed start ends the test here.
    ASSERT_NO_FATAL_FAILURE(startServer());
    walk({"setup", QString::number(m_port)});
    const QString first = QDir(m_slices).filePath(allSlices().at(0));
    QStringList files;
    QStringList uids;
    // Five copies in the new study .950 with UIDs ending 951 to 955. Only the first carries a
    // 200-character name, which makes it implicit VR.
    for (int i = 1; i <= 5; ++i) {
        files.append(QDir(m_root).filePath(QStringLiteral("named%1.dcm").arg(i)));
        uids.append(QStringLiteral("1.2.826.0.1.3680043.10.9.95%1").arg(i));
        walk({"variant", first, files.last(), uids.last(), "1.2.826.0.1.3680043.10.9.950", i == 1 ? "200" : "0"});
    }
    // All five go on one association, so the long name is the first the new study sees.
    ASSERT_EQ(walk(QStringList{"store", QString::number(m_dicomPort), "PEER"} + files), QStringLiteral("True"));
    // The rows are awaited without asserting yet, so a failure can print the row count and the
    // log.
    const bool stored = processEventsUntil([&] { return objectRows() == 5; }, std::chrono::seconds(30));
    // The cut warning can follow the rows, so the output is awaited briefly before the log is
    // read.
    EXPECT_TRUE(m_server->waitForOutput(QStringLiteral("PatientName"), std::chrono::seconds(1)));
    const QString log = m_server->output();
    ASSERT_TRUE(stored) << objectRows() << " rows\n" << log.toStdString();
    for (const QString &uid : uids)
        EXPECT_EQ(objectRows(uid), 1) << uid.toStdString();
    // 128 X's: the row keeps the first 128 of the 200 characters.
    EXPECT_EQ(serverScalar("select PATIENT_NAME from DICOM_STUDY where STUDY_UID='1.2.826.0.1.3680043.10.9.950'")
                  .toString(),
              QString(128, QLatin1Char('X')));
    // One warning, for the first object only; the other four have short names.
    EXPECT_EQ(log.count(QStringLiteral("WARN: value of PatientName cut to 128 characters for the database (SOP "
                                       "Instance UID %1)")
                            .arg(uids.first())),
              1)
        << log.toStdString();
    // No object of the series was dropped for the name.
    EXPECT_FALSE(log.contains(QStringLiteral("dropped"))) << log.toStdString();
}

INSTANTIATE_FOR_EVERY_DIALECT(ServerCrash);

// MariaDB drops the connection of a statement over its packet limit
// (max_allowed_packet, 16 MiB by default) instead of answering it.
class ServerPacketLimit : public ServerCrash
{
};

// Two peers send an object whose patient name alone is over the limit, on
// a listener that takes two associations: each is stored with the name cut
// to its column, a third peer is served and stored, and a stop and start
// open the ports.
TEST_P(ServerPacketLimit, ObjectsWithAValueOverThePacketLimitAreStoredCutAndHoldNothingBack)
{
    // Three peers besides PEER, so the third association has to wait for one of the two places.
    startServer();
    walk({"setup", QString::number(m_port), "PEER2", "PEER3"});
    const QStringList slices = allSlices();
    QStringList large;
    // Two 20 MiB names, over the 16 MiB packet limit. They get UIDs ending 991 and 992 in studies
    // ending 901 and 902, one study each.
    for (int i = 1; i <= 2; ++i) {
        large.append(QDir(m_root).filePath(QStringLiteral("large%1.dcm").arg(i)));
        walk({"variant", QDir(m_slices).filePath(slices.at(0)), large.last(),
              QStringLiteral("1.2.826.0.1.3680043.10.9.99%1").arg(i), QStringLiteral("1.2.826.0.1.3680043.10.9.90%1").arg(i),
              QString::number(20 << 20)});
    }
    // The inner lambda captures aet, files and this by value, so each thread keeps its own copies
    // after send returns.
    const auto send = [&](const QString &aet, const QStringList &files) {
        return std::async(std::launch::async,
                          [=] { return walk(QStringList{"store", QString::number(m_dicomPort), aet} + files); });
    };
    // The two large stores start first and may take both listener places.
    std::future<QString> first = send("PEER", {large.at(0)});
    std::future<QString> second = send("PEER2", {large.at(1)});
    QStringList good;
    for (int i = 1; i <= 3; ++i)
        good.append(QDir(m_slices).filePath(slices.at(i)));
    // Whichever peers come first, the one left out gets a place once an
    // association ends: the large ones hold theirs for seconds at most.
    std::future<QString> third = send("PEER3", good);
    // Each get blocks until its walk ends, whichever order they finish in.
    EXPECT_EQ(first.get(), QStringLiteral("True"));
    EXPECT_EQ(second.get(), QStringLiteral("True"));
    EXPECT_EQ(third.get(), QStringLiteral("True"));
    // 5 rows: the two large objects plus the three slices from PEER3.
    ASSERT_TRUE(processEventsUntil([&] { return objectRows() == 5; }, std::chrono::seconds(60)));
    for (int i = 1; i <= 2; ++i) {
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.9.99%1").arg(i);
        EXPECT_EQ(objectRows(uid), 1);
        // One cut warning per large UID, each with 128 X's kept in its study's row.
        EXPECT_TRUE(m_server->waitForOutput(
            QStringLiteral("WARN: value of PatientName cut to 128 characters for the database (SOP Instance UID %1)")
                .arg(uid)))
            << m_server->output().toStdString();
        EXPECT_EQ(serverScalar(QStringLiteral("select PATIENT_NAME from DICOM_STUDY where STUDY_UID="
                                              "'1.2.826.0.1.3680043.10.9.90%1'")
                                   .arg(i))
                      .toString(),
                  QString(128, QLatin1Char('X')));
    }
    // No object was dropped after the oversized statement.
    EXPECT_FALSE(m_server->output().contains(QStringLiteral("dropped"))) << m_server->output().toStdString();
    expectEverySliceOnce(slices.mid(1, 3));

    // Clean stop, then a new process on the same root that must open its control port within 15 s.
    runServer(m_root, {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
    ASSERT_TRUE(m_server->waitForExit());
    // Started directly rather than through startServer, so only the control port is awaited.
    m_server = std::make_unique<ServerProcess>(m_root);
    m_server->start({});
    EXPECT_TRUE(m_server->waitForOutput(QStringLiteral("listening port: %1").arg(m_port), std::chrono::seconds(15)))
        << m_server->output().toStdString();
}

// MariaDB only, the one dialect with this packet limit.
INSTANTIATE_TEST_SUITE_P(Dialects, ServerPacketLimit, ::testing::Values(Dialect{"MariaDB", Nimbra::DatabaseType::MySql}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

// A server on a database server of the test's own that stops taking writes
// for a while, as a failover's read-only standby or a full disk does, while
// four peers send small series back to back.
class ServerWritesRefused : public ServerCrash
{
protected:
    // The private database server is started before ServerCrash::SetUp, because that SetUp writes
    // the configuration through databaseConfiguration, which reads m_database.
    void SetUp() override
    {
        // The first argument picks PostgreSQL or MariaDB by the test's dialect.
        startPrivateDatabaseServer(isPostgreSql(), m_databaseServer);
        if (IsSkipped() || HasFatalFailure())
            return;
        // The administrator's settings; the server's own configuration is derived from them.
        m_database = m_databaseServer->configuration();
        // Administrator connection used by probe, prepareDatabase and setWritable.
        ASSERT_TRUE(m_probe.open(m_database));
        prepareDatabase();
        if (HasFatalFailure())
            return;
        // Runs DialectTest::SetUp, the port choice, the configuration and the slice generation.
        ServerCrash::SetUp();
    }

    // The server is shut down before its database server goes away.
    void TearDown() override
    {
        ServerCrash::TearDown();
        m_probe.close();
        // Last of all, after the probe connection is closed.
        m_databaseServer.reset();
    }

    // Makes the server's database; the server's own user, where it differs
    // from the administrator, has rights on it alone.
    virtual void prepareDatabase()
    {
        // The server's configuration names this database.
        ASSERT_TRUE(probe("create database vistrel"));
        if (isMySql()) {
            // read_only binds only users without administrator rights.
            ASSERT_TRUE(probe("create user 'vistrel_store'@'%' identified by 'store-password'"));
            ASSERT_TRUE(probe("grant all privileges on vistrel.* to 'vistrel_store'@'%'"));
        }
    }

    // Private server settings pointed at the vistrel database. On MariaDB the server logs in as
    // vistrel_store, the user that read_only binds.
    QJsonObject databaseConfiguration() override
    {
        QJsonObject database = m_database;
        database.insert(QStringLiteral("name"), QStringLiteral("vistrel"));
        if (isMySql()) {
            database.insert(QStringLiteral("user"), QStringLiteral("vistrel_store"));
            database.insert(QStringLiteral("password"), QStringLiteral("store-password"));
        }
        return database;
    }

    // Opens a new connection as the server's user for each query. If the connection or the query
    // fails, an invalid QVariant is returned, which objectRows reads as 0.
    QVariant serverScalar(const QString &statement) override
    {
        DatabaseProbe counter(QStringLiteral("writes-count"));
        QVariant value;
        if (counter.open(databaseConfiguration())) {
            QSqlQuery query(counter.database());
            if (query.exec(statement) && query.next())
                value = query.value(0);
        }
        // Returned after the query and the counter connection are gone.
        return value;
    }

    // The whole database server takes writes or not.
    virtual void setWritable(bool writable)
    {
        // PostgreSQL keeps the read-only default in its server configuration, and pg_reload_conf
        // applies it to new transactions.
        if (isPostgreSql()) {
            // The administrator's own session keeps writing.
            ASSERT_TRUE(probe("set default_transaction_read_only = off"));
            // Resetting removes the setting, so writes are allowed again by default.
            ASSERT_TRUE(probe(writable ? "alter system reset default_transaction_read_only"
                                       : "alter system set default_transaction_read_only = on"));
            ASSERT_TRUE(probe("select pg_reload_conf()"));
        } else {
            // MariaDB's global read_only takes effect at once for the users it binds.
            ASSERT_TRUE(probe(writable ? "set global read_only = 0" : "set global read_only = 1"));
        }
    }

    // Reports failure without stopping, with the driver's error text, and returns the result so
    // callers can assert on it.
    bool probe(const char *statement)
    {
        QSqlQuery query(m_probe.database());
        const bool done = query.exec(QLatin1String(statement));
        // The statement and the driver's error text go with the failure message.
        EXPECT_TRUE(done) << statement << ": " << query.lastError().text().toStdString();
        return done;
    }

    // Four peers stream series of three objects while the database stops
    // taking writes for eight seconds; with stopDuring, the server is
    // stopped in the middle of it and started again once writes return.
    // Every object answered with Success is then stored once.
    void streamThroughRefusedWrites(bool stopDuring)
    {
        // Wrapped, so a failed start ends the whole helper and the test.
        ASSERT_NO_FATAL_FAILURE(startServer());
        walk({"setup", QString::number(m_port), "PEER2", "PEER3", "PEER4"});
        const QStringList peers{"PEER", "PEER2", "PEER3", "PEER4"};
        // One future per peer. Each holds that peer's stream result and is read only after writes
        // return.
        std::vector<std::future<QString>> streams;
        for (int i = 0; i < peers.size(); ++i) {
            const QString series = QDir(m_root).filePath(QStringLiteral("stream%1").arg(i));
            // 20 series of 3 objects for each peer, under prefixes ending 70 to 73.
            walk({"series", series, QStringLiteral("1.2.826.0.1.3680043.10.9.7%1").arg(i), "20", "3"});
            // Each stream sends for up to 150 s on its own thread. Files not answered are sent
            // again while the listener rejects or is away.
            streams.push_back(std::async(std::launch::async, [=] {
                return walk({"stream", QString::number(m_dicomPort), peers.at(i), series, "150"});
            }));
        }
        // 12 rows must be stored, so writes stop while the streams are already being stored.
        ASSERT_TRUE(processEventsUntil([&] { return objectRows() >= 12; }, std::chrono::seconds(60)));

        // Timed from here, the read-only window lasts 8 s however long the import or the stop
        // takes.
        QElapsedTimer phase;
        phase.start();
        // From here the database refuses writes: read_only in this class, a full disk in
        // ServerOnFullDisk.
        setWritable(false);
        // The server has to notice and start turning DICOM connections away before the test goes
        // on.
        const QString refusedForNow = QStringLiteral("dicom connection refused for now, the database takes no writes");
        EXPECT_TRUE(m_server->waitForOutput(refusedForNow)) << m_server->output().toStdString();
        QString output;
        // The import below and the stop in the other branch both run inside the read-only window.
        if (!stopDuring) {
            // A browser import is answered after its store: it hears of the
            // database at once, keeps nothing, and can be finished later.
            EXPECT_EQ(walk({"import", QString::number(m_port), m_slices + ".zip"}).split('\n').last(),
                      QStringLiteral("500"));
        } else {
            // After a second of refusals, a clean shutdown. Exit code 0 shows the stop went
            // through despite the refused writes.
            QThread::msleep(1000);
            runServer(m_root, {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
            ASSERT_TRUE(m_server->waitForExit(std::chrono::seconds(20))) << m_server->output().toStdString();
            EXPECT_EQ(m_server->exitCode(), 0) << m_server->output().toStdString();
            // Kept, because the restart replaces m_server and its output.
            output = m_server->output();
        }
        // Sleeps only for what is left of the 8 s; with 9 s already passed, for instance, it
        // sleeps 0.
        QThread::msleep(std::max<qint64>(0, 8000 - phase.elapsed()));
        setWritable(true);
        // Restarts only once writes are back, so the new start finds a writable database.
        if (stopDuring)
            ASSERT_NO_FATAL_FAILURE(startServer());

        QStringList acknowledged;
        int rejected = 0;
        // An empty unanswered list means every file got Success within 150 s. permanent 0 means
        // each rejection was one for now.
        for (std::future<QString> &stream : streams) {
            const QString result = stream.get();
            const QJsonObject sent = QJsonDocument::fromJson(result.split('\n').last().toUtf8()).object();
            // Any file still pending at the 150 s deadline would appear here.
            EXPECT_TRUE(sent.value("unanswered").toArray().isEmpty()) << result.toStdString();
            // The -1 default makes a missing key fail the check.
            EXPECT_EQ(sent.value("permanent").toInt(-1), 0) << "peers are turned away for now only";
            rejected += sent.value("rejected").toInt();
            for (const QJsonValue &uid : sent.value("acknowledged").toArray())
                acknowledged.append(uid.toString());
        }
        // Rows can lag the Success responses, so the test waits before comparing counts.
        ASSERT_TRUE(processEventsUntil([&] { return objectRows() >= acknowledged.size(); }, std::chrono::seconds(60)))
            << objectRows() << " of " << acknowledged.size();
        // Appended, so the checks below cover the server stopped midway as well as the one running
        // now.
        output += m_server->output();
        EXPECT_GE(rejected, 1);
        // 240 is 4 peers × 20 series × 3 objects: every object answered, and none twice.
        EXPECT_EQ(acknowledged.size(), 4 * 20 * 3);
        EXPECT_EQ(objectRows(), acknowledged.size());
        if (!stopDuring) {
            // The import refused earlier now stores all 300 slices on top of the streamed objects.
            EXPECT_EQ(walk({"import", QString::number(m_port), m_slices + ".zip"}).split('\n').last(),
                      QStringLiteral("200"));
            EXPECT_EQ(objectRows(), acknowledged.size() + sliceCount);
            expectEverySliceOnce(allSlices());
        }
        // Each acknowledged UID must have exactly one row and one stored file.
        const QMultiHash<QString, QString> files = storedFiles();
        for (const QString &uid : acknowledged) {
            EXPECT_EQ(objectRows(uid), 1) << uid.toStdString();
            EXPECT_EQ(files.count(uid), 1) << uid.toStdString();
        }
        EXPECT_FALSE(output.contains(QStringLiteral("dropped"))) << output.toStdString();
        // One line a minute at most, however many peers were turned away.
        EXPECT_EQ(output.count(refusedForNow), 1) << output.toStdString();
        // The unfinished import keeps its own folder for its page.
        const auto received = [this] {
            // Matches the folder and everything inside it.
            const QRegularExpression import(QStringLiteral("/tmp/import_[^/]+"));
            QStringList entries = tmpContent();
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const QString &entry) { return entry.contains(import); }),
                          entries.end());
            return entries;
        };
        // Waits up to 30 s for tmp to empty and prints what is still left if it does not.
        EXPECT_TRUE(processEventsUntil([&] { return received().isEmpty(); }, std::chrono::seconds(30)))
            << received().join(' ').toStdString();
    }

    // The test's own connection to the database server, as its administrator.
    DatabaseProbe m_probe{QStringLiteral("writes-probe")};
    // Administrator settings of the private database server.
    QJsonObject m_database;

private:
    // Owns the database server and is reset last in TearDown.
    std::unique_ptr<PrivateDatabaseServer> m_databaseServer;
};

TEST_P(ServerWritesRefused, AcknowledgedObjectsWaitOutAReadOnlyPhase)
{
    streamThroughRefusedWrites(false);
}

TEST_P(ServerWritesRefused, AStopDuringAReadOnlyPhaseLeavesThemToTheNextStart)
{
    streamThroughRefusedWrites(true);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ServerWritesRefused,
                         ::testing::Values(Dialect{"PostgreSQL", Nimbra::DatabaseType::PostgreSql},
                                           Dialect{"MariaDB", Nimbra::DatabaseType::MySql}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

// PostgreSQL with its tables on a small file system that fills up: a write
// that needs a new page fails with "could not extend file".
class ServerOnFullDisk : public ServerWritesRefused
{
protected:
    // Mounting tmpfs needs root. When VISTREL_CI is 1, a run without root fails instead of being
    // skipped.
    void SetUp() override
    {
        if (::geteuid() != 0) {
            // qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number.
            if (qEnvironmentVariableIntValue("VISTREL_CI") == 1)
                FAIL() << "a small file system needs root to mount";
            GTEST_SKIP() << "a small file system needs root to mount";
        }
        ServerWritesRefused::SetUp();
    }

    void TearDown() override
    {
        ServerWritesRefused::TearDown();
        // Unmounts only once prepareDatabase has set m_mount. umount -l detaches even while files
        // there are still open.
        if (!m_mount.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mount});
    }

    // The database lives in a tablespace on its own 48 MiB tmpfs, so setWritable can fill the disk
    // instead of switching to read-only.
    void prepareDatabase() override
    {
        ASSERT_TRUE(m_small.isValid());
        m_mount = m_small.path();
        // tmpfs caps what can be written at 48 MiB.
        ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=48m", "tmpfs", m_mount}), 0);
        // PostgreSQL's server process must own the tablespace folder.
        ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {"postgres", m_mount}), 0);
        // The mount path goes into the statement text as is.
        ASSERT_TRUE(probe(QStringLiteral("create tablespace small location '%1'").arg(m_mount).toUtf8().constData()));
        ASSERT_TRUE(probe("create database vistrel tablespace small"));
    }

    // Filling the disk makes writes fail; removing the filler gives the space back.
    void setWritable(bool writable) override
    {
        // The filler sits on the same mount as the tablespace.
        const QString filler = QDir(m_mount).filePath(QStringLiteral("filler"));
        if (writable) {
            ASSERT_TRUE(QFile::remove(filler));
            return;
        }
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 64 KiB blocks of zeros.
        const QByteArray block(64 * 1024, '\0');
        // Writes until a write or flush comes up short, which means the tmpfs is full.
        while (file.write(block) == block.size() && file.flush()) {
        }
        file.close();
    }

private:
    // Temporary folder used as the mount point.
    QTemporaryDir m_small;
    // Empty until prepareDatabase runs.
    QString m_mount;
};

// Same stream and checks as the read-only test, with a full disk as the cause of the refused
// writes.
TEST_P(ServerOnFullDisk, AcknowledgedObjectsWaitForSpace)
{
    streamThroughRefusedWrites(false);
}

// PostgreSQL only, the one dialect this class sets a tablespace up for.
INSTANTIATE_TEST_SUITE_P(Dialects, ServerOnFullDisk, ::testing::Values(Dialect{"PostgreSQL", Nimbra::DatabaseType::PostgreSql}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

} // namespace
