/*
 * Holds the rights a study view link's tokens granted for one study. The constructor hands the
 * study, accession and series texts to the base class and keeps the flags, extra JSON and owner
 * id. merge widens those flags when the same study is opened again, and linkParameters packs
 * everything back into a LinkParameters value.
 */
#include "User/StudyViewSessionFeatures.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

StudyViewSessionFeatures::StudyViewSessionFeatures(const LinkStudyTexts &texts, int flags, const QJsonObject &extra,
                                                   int ownerUserId)
    : Control::StudyViewSessionFeatures(texts.studyUid, texts.accessionNumber, texts.seriesUid)
    , m_flags(flags)
    , m_extra(extra)
    , m_ownerUserId(ownerUserId)
{
}

// Features that are not study-view features are refused. Otherwise the flags can only widen: the
// anonymized bit is cleared when the other grants personal data, and the download bit is set when
// it allows export. The atomic bit operations keep concurrent merges from losing each other's
// changes.
bool StudyViewSessionFeatures::merge(const SessionFeatures &other)
{
    if (!dynamic_cast<const Control::StudyViewSessionFeatures *>(&other))
        return false;
    if (!other.isAnonymized())
        m_flags.fetch_and(~int(LinkAnonymized));
    if (other.allowsStudyExport())
        m_flags.fetch_or(int(LinkDownloadAllowed));
    return true;
}

LinkParameters StudyViewSessionFeatures::linkParameters() const
{
    LinkParameters parameters;
    parameters.owner.id = m_ownerUserId;
    parameters.texts = texts();
    parameters.flags = flags();
    parameters.extra = m_extra;
    return parameters;
}

QStringList StudyViewSessionFeatures::localActions() const
{
    return reportOpenActions(allowsPersonalData()) + exportActions(allowsStudyExport());
}

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
