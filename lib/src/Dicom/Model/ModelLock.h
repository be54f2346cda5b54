#pragma once

#include <mutex>

namespace Tessal {
namespace Dicom {

// Locks a mutex that may be absent (a series without study, an object
// without series). The model uses std::mutex so that thread checkers see
// every acquisition.
inline std::unique_lock<std::mutex> lockIfAny(std::mutex *mutex)
{
    return mutex ? std::unique_lock<std::mutex>(*mutex) : std::unique_lock<std::mutex>();
}

} // namespace Dicom
} // namespace Tessal
