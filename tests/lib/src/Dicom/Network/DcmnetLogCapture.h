#pragma once

#include <QStringList>

#include <memory>

// Records what DCMTK's network module logs, at every level, while it lives.
// The lines go to this capture only, not to DCMTK's console output; the
// logger's level and its link to the root logger are put back afterwards.
class DcmnetLogCapture
{
public:
    DcmnetLogCapture();
    ~DcmnetLogCapture();

    DcmnetLogCapture(const DcmnetLogCapture &) = delete;
    DcmnetLogCapture &operator=(const DcmnetLogCapture &) = delete;

    QStringList lines() const;
    // How many lines read exactly as the text.
    int count(const QString &text) const;
    void clear();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
