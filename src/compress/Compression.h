#pragma once

namespace pelmar {

// Installs the compression engine behind the shell's seams: the user's
// scratch and support folders, automatic compression of new screenshots and
// the launch purge of old backups. Called once by the entry point before the
// tray application starts.
void installCompression();

}  // namespace pelmar
