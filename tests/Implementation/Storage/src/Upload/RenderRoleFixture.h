#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <mutex>

namespace Nimbra::Storage::Testing {

// The target the uploads of the tests fill: data context 9 of the render role.
extern const QString renderNode;

struct RenderCall
{
    QString path;
    QUrlQuery query;
    QByteArray body;
};

// The render role of this process (session 9, page 9, data context 9), with
// every request recorded on its way in; a path named in refused is
// answered 400 instead.
class RenderRole
{
public:
    RenderRole();
    ~RenderRole();

    static int request(const QString &path, const QString &query);
    QList<RenderCall> calls(const QString &path) const;

    QString refused;

private:
    mutable std::mutex m_mutex;
    QList<RenderCall> m_calls;
};

} // namespace Nimbra::Storage::Testing
