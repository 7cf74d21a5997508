#pragma once

// Capture: one namespace of free functions for taking, keeping and handing
// on screenshots, split by area into the headers below.
#include "shell/core/CaptureLibrary.h"
#include "shell/CapturePasteboard.h"
#include "shell/CaptureScreen.h"
