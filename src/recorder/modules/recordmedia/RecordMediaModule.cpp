/*
 * Joins the track writers, the length reader and the camera opener into the one table through
 * which callers reach them.
 */
#include "recorder/modules/recordmedia/RecordMediaModule.h"

#include "platform/core/Modules.h"

namespace pelmar::recordmedia {
// Repeated by hand: parameters that differ from the definition's declare another overload, which
// fails at link time.
std::expected<std::unique_ptr<TrackSink>, PlatformError> createVideoTrack(const VideoTrackSettings& settings);
std::expected<MediaTime, PlatformError> readableLength(int fd);
std::expected<std::unique_ptr<TrackSink>, PlatformError> createSoundTrack(const SoundTrackSettings& settings);
std::expected<std::unique_ptr<CameraCapture>, PlatformError> openCamera(const CameraRequest& request,
                                                                      CameraHandlers handlers);
}  // namespace pelmar::recordmedia

// In the order of the struct's pointers.
PELMAR_MODULE(pelmar::RecordMediaModule,
              {&pelmar::recordmedia::createVideoTrack, &pelmar::recordmedia::readableLength,
               &pelmar::recordmedia::createSoundTrack, &pelmar::recordmedia::openCamera})
