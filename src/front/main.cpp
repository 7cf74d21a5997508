// The program's front: a start that only hands a request to the running tray
// application loads libc and this file's own code, never Qt or X11. Any other
// start becomes the application, in the same process with the same arguments,
// environment and standard streams.
#include "front/Front.h"
#include "front/HandOver.h"
#include "shell/core/Launch.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv) {
    pelmar::reserveStandardDescriptors();  // before the bus connection takes a descriptor
    const std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    const std::filesystem::path workingDirectory = std::filesystem::current_path(ec);
    const pelmar::front::Step step = pelmar::front::decide(args, workingDirectory, &pelmar::front::handOver);
    if (!step.runApplication) {
        if (!step.output.empty()) std::fputs(step.output.c_str(), stdout);
        if (!step.message.empty()) std::fprintf(stderr, "%s\n", step.message.c_str());
        return step.status;
    }
    // Never a path from the command line or the environment: only where this
    // file itself is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string failure = pelmar::front::runApplication(ec ? std::filesystem::path() : self, argv);
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
}
