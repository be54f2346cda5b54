#pragma once

#include "Session/StudyViewSessionFeatures.h"
#include "User/LinkParameters.h"

#include <QJsonObject>

#include <atomic>

namespace Nimbra {
namespace Control {
namespace Implementation {

// A link's study with the rights its tokens gave: personal data unless
// anonymised, download when allowed. Registrations of the same study add up.
class StudyViewSessionFeatures : public Control::StudyViewSessionFeatures
{
public:
    StudyViewSessionFeatures(const LinkStudyTexts &texts, int flags, const QJsonObject &extra, int ownerUserId);

    bool isAnonymized() const override { return (m_flags.load() & LinkAnonymized) != 0; }
    bool allowsStudyExport() const override { return (m_flags.load() & LinkDownloadAllowed) != 0; }
    bool merge(const SessionFeatures &other) override;

    int flags() const { return m_flags.load(); }
    QJsonObject extra() const { return m_extra; }
    int ownerUserId() const { return m_ownerUserId; }
    LinkStudyTexts texts() const { return {studyUid(), accessionNumber(), seriesUid()}; }
    virtual LinkParameters linkParameters() const;

protected:
    // The link viewer's local-storage actions.
    QStringList localActions() const;

private:
    std::atomic<int> m_flags;
    const QJsonObject m_extra;
    const int m_ownerUserId;
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
