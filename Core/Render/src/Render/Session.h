#pragma once

#include "Context/Context.h"

#include <QString>

#include <memory>

namespace Nimbra {

class ContextManager;

namespace Render {

// The render role's mirror of one control session: the root of its page,
// data and render contexts, which go when it goes.
class Session : public Nimbra::Session
{
public:
    explicit Session(qint64 id);

    static QString contextTypeName() { return QStringLiteral("RenderSession"); }
    static std::unique_ptr<ContextManager> createManager();

    // Null when a session with the id exists.
    static std::shared_ptr<Session> create(qint64 id);
    static std::shared_ptr<Session> find(qint64 id);
    static bool release(qint64 id);
};

} // namespace Render
} // namespace Nimbra
