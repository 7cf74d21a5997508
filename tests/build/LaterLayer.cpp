// Not compiled: the layering check, run as if this were a file of src/shell,
// must refuse the includes of later subsystems and of the composition root,
// and let the earlier ones and system headers pass.
#include "design/core/Theme.h"
#include "platform/core/Folders.h"
#include "shell/core/CaptureLibrary.h"
#include "compress/core/Scratch.h"
#include "shelf/DropTile.h"
#include "app/DemoFrames.h"
#include <QImage>
