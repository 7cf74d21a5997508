/*
 * Sets the scratch and support folders first, then puts one engine object, alive until the program
 * exits, behind both service seams.
 */
#include "compress/Compression.h"

#include "compress/AutoCompressEngine.h"
#include "compress/core/EnginePlaces.h"
#include "platform/core/Folders.h"
#include "shell/core/CaptureLibrary.h"

namespace pelmar {

void installCompression() {
    Capture::installEnginePlaces({Folders::largeScratch, Capture::supportFolder});
    static AutoCompressEngine engine;
    CompressionEngine::install(&engine);
    CompressionServices::install(&engine);
}

}  // namespace pelmar
