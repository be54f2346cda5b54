#pragma once

namespace Nimbra::Process {

// The server draws into images only; on a machine without a display the
// GUI application object must use Qt's offscreen platform.
void useOffscreenPlatformWithoutDisplay();

} // namespace Nimbra::Process
