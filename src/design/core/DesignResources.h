#pragma once

namespace pelmar {

// Registers the design library's compiled-in resources (fonts, icons). A
// static library's resources are not linked in until someone asks; safe to
// call repeatedly and from any thread.
void ensureDesignResources();

// Whether a QGuiApplication runs (fonts and palettes exist only then); false
// under a plain QCoreApplication or none.
bool guiAvailable();

}  // namespace pelmar
