#pragma once

#include "Thread/Thread.h"

namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

class StudyUploadContext;

// The worker of one study upload: every object of the study, one C-STORE
// association per run of objects sharing SOP class and transfer syntax.
class StudyUploadThread : public Thread
{
    Q_OBJECT

public:
    explicit StudyUploadThread(StudyUploadContext *context);
    ~StudyUploadThread() override;

    // True when every object was handled.
    bool upload(Tessal::MethodController *controller);

protected:
    void run() override;

private:
    StudyUploadContext *const m_context;
};

} // namespace Nimbra::Storage
