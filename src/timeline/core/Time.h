#pragma once

#include <QString>

// The editor's time texts. Halves round away from zero; a time that is not
// finite reads as 0, and one too large for the text is capped.
namespace pelmar::Time {

// Minutes, seconds and tenths: "0:00.0", "1:01.3", "60:00.0".
QString clock(double seconds);
// Minutes and whole seconds: "0:00", "2:05". (`short` itself is a C++ keyword.)
QString shortClock(double seconds);

}  // namespace pelmar::Time
