// The launch rules the application reads its command line with, compiled
// into the front without Qt (the library that holds them links Qt).
#include "shell/core/Launch.cpp"
#include "shell/core/LaunchRequest.cpp"
