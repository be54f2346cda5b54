#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace TestSupport {

// The PACS that scripts/run-tests.sh starts (Orthanc on loopback, loaded
// with pydicom samples), described by VISTREL_TEST_ORTHANC
// ("host:dicom port:AE title:http port").
struct PacsPeer
{
    QString host;
    int dicomPort = 0;
    QString aeTitle;
    int httpPort = 0;

    // Empty when the variable is unset or malformed.
    static std::optional<PacsPeer> fromEnvironment();

    // One call to the PACS's REST API; the reply body, or an empty optional
    // when the call failed or timed out.
    std::optional<QByteArray> rest(const QByteArray &method,
                                   const QString &path,
                                   const QByteArray &body = QByteArray()) const;

    // Makes the PACS know a DICOM application, so that it accepts it as a
    // C-MOVE destination.
    bool addModality(const QString &name, const QString &aeTitle, const QString &host, int port) const;
    bool removeModality(const QString &name) const;
};

} // namespace TestSupport

// Skips the test when no PACS runs, and fails it in CI (VISTREL_CI=1) where
// the PACS must have started. Sets `peerVariable`.
#define VISTREL_REQUIRE_PACS(peerVariable)                                                                    \
    const std::optional<TestSupport::PacsPeer> peerVariable##Optional = TestSupport::PacsPeer::fromEnvironment(); \
    if (!peerVariable##Optional) {                                                                            \
        if (qEnvironmentVariableIntValue("VISTREL_CI") == 1)                                                  \
            FAIL() << "VISTREL_TEST_ORTHANC is not set: the PACS did not start";                               \
        GTEST_SKIP() << "VISTREL_TEST_ORTHANC is not set";                                                    \
    }                                                                                                         \
    const TestSupport::PacsPeer &peerVariable = *peerVariable##Optional
