/*
 * Starts a list of server parts for one stage and stops, in list order, exactly those that
 * started, either on request or on destruction.
 */
#include "Main/StartedStage.h"

namespace Nimbra {

StartedStage::StartedStage(const ServerPartList &parts, StartStage stage, const StartContext &context)
    : m_stage(stage)
{
    for (ServerPart *part : parts) {
        StartResult result = part->start(stage, context);
        if (result.kind != StartResult::Kind::Started) {
            // The first failure is kept and the parts after it are never tried.
            m_result = std::move(result);
            return;
        }
        m_started.push_back(part);
    }
}

StartedStage::~StartedStage() { stop(); }

void StartedStage::stop()
{
    for (ServerPart *part : m_started)
        part->stop(m_stage);
    m_started.clear();
}

} // namespace Nimbra
