#pragma once

#include "VolumeEngine/ZqEngine.h"

#include <QString>

namespace Tessal {

// The text of an engine result code.
QString engineErrorText(ZqResult code);

} // namespace Tessal
