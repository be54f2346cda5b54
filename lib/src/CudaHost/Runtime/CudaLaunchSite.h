#pragma once

#include "CudaHost/Runtime/CudaKernel.h"
#include "VolumeEngine/ZqEngine.h"

#include <vector>

// The frame of one launch site: an error left pending by earlier calls is
// dropped, the device of the site's object is selected before anything else,
// every launch is checked at once (a bad configuration is reported only
// there), and the temporaries are freed on every path.
class CudaLaunchSite
{
public:
    CudaLaunchSite(CudaRuntime *cuda, int32_t ordinal);
    ~CudaLaunchSite();
    CudaLaunchSite(const CudaLaunchSite &) = delete;
    CudaLaunchSite &operator=(const CudaLaunchSite &) = delete;

    // 1 when the device could not be selected.
    ZqResult selected() const;
    // A temporary freed with the site; null when it cannot be had.
    void *allocate(size_t bytes);
    ZqResult launch(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments);
    // Waits for the launches; 1 when the wait or a kernel failed.
    ZqResult synchronize();

private:
    CudaRuntime *m_cuda;
    bool m_selected;
    std::vector<void *> m_temporaries;
};
