/*
 * Tests the DCMTK back end. The first test checks process-wide installation: one backend only,
 * decoder registration and release, and the factories for object files and file formats. The
 * network test runs a storescp peer process on a free port. It checks that tasks get DCMTK
 * connections, keep their own copies of arguments, and fail cleanly with a connection from another
 * back end. Further tests check UID generation, tag dictionary lookups, and a death test for a
 * missing data dictionary. The first test relies on no backend being installed yet, and it
 * re-registers the decoders at the end for later tests in the process.
 */
#include "DcmtkTestSupport.h"
#include "../Network/DicomPeerProcess.h"

#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Network/CFindNetworkTask.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/CMoveNetworkTask.h"
#include "Dicom/Network/CStoreNetworkTask.h"
#include "Dicom/ObjectFile.h"
#include "Dicom/ObjectFileInZip.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <cstdlib>

using namespace Tessal::Dicom;

namespace {

bool canDecode(E_TransferSyntax syntax)
{
    // For these compressed syntaxes, converting to little-endian explicit needs a registered
    // decoder, so this shows whether one is installed.
    return DcmCodecList::canChangeCoding(syntax, EXS_LittleEndianExplicit);
}

} // namespace

TEST(DcmtkBackendImplementationTest, InstallsOnceAndReleasesItsDecoders)
{
    // The process must not have installed a backend yet, so the install below is the first.
    ASSERT_EQ(backend(), nullptr);
    ASSERT_TRUE(startDcmtkBackend());
    BackendImplementation *first = backend();
    ASSERT_NE(first, nullptr);
    // A second install is refused and the first backend stays in place.
    EXPECT_FALSE(setBackend(std::make_unique<DcmtkBackendImplementation>()));
    EXPECT_EQ(backend(), first);
    EXPECT_TRUE(canDecode(EXS_JPEGProcess1));
    EXPECT_TRUE(canDecode(EXS_JPEGLSLossless));
    EXPECT_TRUE(canDecode(EXS_RLELossless));
    // Starting the backend also sets TCP_NODELAY to "1" in the environment.
    EXPECT_EQ(QString::fromLatin1(std::getenv("TCP_NODELAY")), QStringLiteral("1"));

    // The path is kept as given, double slash included, and the file is not opened on creation.
    const std::unique_ptr<ObjectContainer> file = openObjectFile(QStringLiteral("/tmp/a//b.dcm"));
    ASSERT_NE(dynamic_cast<ObjectFile *>(file.get()), nullptr);
    EXPECT_EQ(file->name(), QStringLiteral("/tmp/a//b.dcm"));
    EXPECT_FALSE(file->isOpen());
    Tessal::ZipArchiveSource source;
    source.path = QStringLiteral("/tmp/x.zip");
    Tessal::ZipEntryInfo entry;
    entry.name = QStringLiteral("y.dcm");
    const std::unique_ptr<ObjectContainer> inZip = openObjectFileInZip(source, entry);
    ASSERT_NE(dynamic_cast<ObjectFileInZip *>(inZip.get()), nullptr);
    // The name joins the zip path and the entry name with ':'.
    EXPECT_EQ(inZip->name(), QStringLiteral("/tmp/x.zip:y.dcm"));
    const std::unique_ptr<ObjectContainer> created = createFileFormat();
    ASSERT_NE(dynamic_cast<DcmtkFileFormatContainer *>(created.get()), nullptr);
    EXPECT_TRUE(created->open(0));

    // Releasing clears the installed backend and removes the decoders it registered.
    releaseBackend();
    EXPECT_EQ(backend(), nullptr);
    EXPECT_FALSE(canDecode(EXS_JPEGProcess1));
    EXPECT_FALSE(canDecode(EXS_JPEGLSLossless));
    EXPECT_FALSE(canDecode(EXS_RLELossless));
    // Other tests of this process decode pixel data.
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
}

TEST(DcmtkBackendImplementationTest, NetworkTasksComeOverDcmtkConnectionsOnly)
{
    // A standalone backend, independent of the installed one.
    const DcmtkBackendImplementation backend;
    const quint16 port = TestSupport::freeTcpPort();
    QTemporaryDir folder;
    DicomPeerProcess storescp;
    // storescp listens on the free port and writes what it receives into the temporary folder.
    ASSERT_TRUE(storescp.startListener("storescp", port, {"--output-directory", folder.path(), QString::number(port)}))
        << storescp.output().toStdString();
    ConnectionParameters parameters;
    parameters.callingAeTitle = QStringLiteral("FACTORY");
    parameters.calledAeTitle = QStringLiteral("STORESCP");
    parameters.host = QStringLiteral("127.0.0.1");
    parameters.port = port;

    // Connections made by this backend must be DCMTK connections that carry the given parameters.
    const std::shared_ptr<ScuConnection> connection = backend.createScuConnection(parameters);
    ASSERT_NE(std::dynamic_pointer_cast<DcmtkScuConnection>(connection), nullptr);
    EXPECT_TRUE(connection->parameters.equals(parameters, 0x3F));

    {
        // The store task keeps its own copy of the transfer syntax.
        QByteArray transferSyntax("1.2.840.10008.1.2.1");
        const std::unique_ptr<CStoreNetworkTask> store = backend.createStoreTask(
            connection, {QStringLiteral("1.2.840.10008.5.1.4.1.1.2")}, transferSyntax.constData());
        // Overwriting the caller's buffer must not change the task's transfer syntax.
        transferSyntax.fill('9');
        EXPECT_EQ(store->transferSyntaxUid(), QByteArray("1.2.840.10008.1.2.1"));
        // Connecting to the listening storescp succeeds.
        EXPECT_EQ(store->connect(nullptr).kind, NetworkResult::Success);
    }
    EXPECT_EQ(backend.createMoveTask(connection, QStringLiteral("DEST"))->moveDestination(), QStringLiteral("DEST"));
    // A get task made without a transfer syntax reports a fixed default.
    EXPECT_EQ(backend.createGetTask(connection)->transferSyntax(), QByteArray("1.2.840.10008.1.2"));

    // A connection of another back end leaves the task without one.
    const auto foreign = std::make_shared<ScuConnection>(parameters);
    // A plain ScuConnection is not a DCMTK one, so the task is left without a connection and
    // connect reports the internal error below.
    const std::unique_ptr<CFindNetworkTask> find = backend.createFindTask(foreign);
    const NetworkResult result = find->connect(nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message, QStringLiteral("Internal error: invalid task state - no connection."));
    // Made from parameters, the task opens its own connection.
    EXPECT_EQ(backend.createFindTask(parameters)->connect(nullptr).kind, NetworkResult::NoAcceptablePresentationContext);
}

TEST(DcmtkBackendImplementationTest, UidsAreNewAndUnderTheirRoots)
{
    DcmtkBackendImplementation backend;
    struct Case
    {
        QString root;
        QString (DcmtkBackendImplementation::*generate)() const;
    };
    // Each generator has its own root, and the roots differ only in their last component.
    const Case cases[] = {{QStringLiteral("1.2.276.0.7230010.3.1.2."), &DcmtkBackendImplementation::generateStudyUid},
                          {QStringLiteral("1.2.276.0.7230010.3.1.3."), &DcmtkBackendImplementation::generateSeriesUid},
                          {QStringLiteral("1.2.276.0.7230010.3.1.4."), &DcmtkBackendImplementation::generateInstanceUid}};
    for (const Case &c : cases) {
        QSet<QString> seen;
        for (int i = 0; i < 3; ++i) {
            // Three calls per generator must give distinct UIDs that start with the root and have
            // at most 64 characters.
            const QString uid = (backend.*c.generate)();
            EXPECT_TRUE(uid.startsWith(c.root)) << uid.toStdString();
            EXPECT_LE(uid.size(), 64);
            seen.insert(uid);
        }
        EXPECT_EQ(seen.size(), 3);
    }
}

TEST(DcmtkBackendImplementationTest, TagDictionaryFindsExactRangedAndPrivateCreatorTags)
{
    // Lookups below require the data dictionary to have loaded.
    ASSERT_TRUE(dataDictionaryProblem().isEmpty()) << dataDictionaryProblem().toStdString();
    installTagDictionary(buildTagDictionary());
    const TagDictionary &dictionary = TagDictionary::installed();
    struct Case
    {
        TagKey key;
        const char *name; // null: not found
        Vr vr;
        int vmMin;
        int vmMax;
    };
    // Covers exact tags, tags in a repeating group (even groups of the 60xx range match, odd 6001
    // does not), and private creator elements in odd groups. Group 0009 element 0100 is outside
    // the creator range, and group 0007 gives no creator. A vmMax of -1 stands for an unbounded
    // count.
    const Case cases[] = {
        {TagKey(0x0010, 0x0010), "PatientName", PN, 1, 1},
        {TagKey(0x0008, 0x0005), "SpecificCharacterSet", CS, 1, -1},
        {TagKey(0x6002, 0x3000), "OverlayData", OB, 1, 1},
        {TagKey(0x601E, 0x0010), "OverlayRows", US, 1, 1},
        {TagKey(0x6001, 0x3000), nullptr, UN, 0, 0},
        {TagKey(0x0009, 0x0010), "PrivateCreator", LO, 1, 1},
        {TagKey(0x0029, 0x00FF), "PrivateCreator", LO, 1, 1},
        {TagKey(0x0009, 0x0100), nullptr, UN, 0, 0},
        {TagKey(0x0007, 0x0010), nullptr, UN, 0, 0},
    };
    for (const Case &c : cases) {
        const TagDictionaryEntry *entry = dictionary.find(c.key);
        // A null name means the key must not be found.
        if (!c.name) {
            EXPECT_EQ(entry, nullptr) << c.key.toString().toStdString();
            continue;
        }
        ASSERT_NE(entry, nullptr) << c.key.toString().toStdString();
        EXPECT_EQ(entry->name, QString::fromLatin1(c.name));
        EXPECT_EQ(entry->vr, c.vr) << c.name;
        EXPECT_EQ(entry->vmMin, c.vmMin) << c.name;
        EXPECT_EQ(entry->vmMax, c.vmMax) << c.name;
    }
}

TEST(DcmtkBackendImplementationDeathTest, StartFailsClearlyWithoutDataDictionary)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs this block in a fresh child process, so the dictionary there is
    // first loaded from the missing path set below. The log is echoed to stderr so the expected
    // message can be matched. Exit code 3 means the start failed.
    EXPECT_EXIT(
        {
            // The toolkit loads its dictionary on first use, in this fresh process.
            setenv("DCMDICTPATH", "/nonexistent/dicom.dic", 1);
            DcmtkTest::CapturedLog log;
            const bool started = startDcmtkBackend();
            for (const QString &line : log.lines())
                fprintf(stderr, "%s\n", qPrintable(line));
            std::exit(started ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "DICOM data dictionary not loaded: /nonexistent/dicom.dic missing");
}
