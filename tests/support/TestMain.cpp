#include "platform/XThreads.h"
#include "platform/core/Modules.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

int main(int argc, char** argv) {
    pelmar::XThreads::initialize();  // before the tests' own connections and the program's threads
    ::testing::InitGoogleTest(&argc, argv);
    // The heavy-library modules are built beside the program.
    if (const char* binary = std::getenv("PELMAR_BINARY"); binary && *binary)
        pelmar::Modules::addFolder(std::filesystem::path(binary).parent_path());
    std::unique_ptr<QCoreApplication> app;
#ifdef PELMAR_TEST_WIDGETS
    app = std::make_unique<QApplication>(argc, argv);
#else
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
