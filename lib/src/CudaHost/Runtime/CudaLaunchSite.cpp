/*
 * Wraps one launch site's calls to the runtime. The constructor clears any pending error and
 * selects the device. allocate records each buffer so the destructor frees them all. launch and
 * synchronize fold the call's own code and the pending error into one result.
 */
#include "CudaHost/Runtime/CudaLaunchSite.h"

CudaLaunchSite::CudaLaunchSite(CudaRuntime *cuda, int32_t ordinal) : m_cuda(cuda)
{
    // Clears an error left by earlier calls, so the checks of this site report only its own
    // failures.
    m_cuda->getLastError();
    // A negative ordinal keeps the thread's current device.
    m_selected = ordinal < 0 || m_cuda->setDevice(ordinal) == CUDA_SUCCESS;
}

CudaLaunchSite::~CudaLaunchSite()
{
    for (void *temporary : m_temporaries)
        m_cuda->free(temporary);
}

ZqResult CudaLaunchSite::selected() const
{
    return m_selected ? ZQ_OK : ZQ_DEVICE_ERROR;
}

void *CudaLaunchSite::allocate(size_t bytes)
{
    void *pointer = nullptr;
    if (m_cuda->malloc(&pointer, bytes) != CUDA_SUCCESS) {
        // Reported here as no room; a later launch is not to be blamed.
        m_cuda->getLastError();
        return nullptr;
    }
    m_temporaries.push_back(pointer);
    return pointer;
}

ZqResult CudaLaunchSite::launch(const CudaKernel &kernel, dim3 grid, dim3 block, void **arguments)
{
    if (m_cuda->launchKernel(kernel, grid, block, arguments) != CUDA_SUCCESS
        || m_cuda->getLastError() != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

ZqResult CudaLaunchSite::synchronize()
{
    if (m_cuda->deviceSynchronize() != CUDA_SUCCESS || m_cuda->getLastError() != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}
