// Not compiled: the layering check, run as if this were a file of
// src/timeline, must refuse the video editor's headers (the editor sits on
// the timeline, not under it) and let the recorder's and its own pass.
#include "recorder/core/PauseTimeline.h"
#include "render/core/ZoomGeneration.h"
#include "timeline/core/TimelineModel.h"
#include "video-editor/core/VideoEditorModel.h"
#include "video-editor/VideoEditorController.h"
#include <QObject>
