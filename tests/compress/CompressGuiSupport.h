#pragma once

// Shared by the compression tests that show toasts: one screen to show them
// on, and a way to let the engine's work finish and its results arrive.
#include "compress/CompressTestSupport.h"
#include "compress/core/EnginePool.h"
#include "design/Toast.h"
#include "platform/Screens.h"

#include <QCoreApplication>

namespace pelmar::test {

class CompressGuiTest : public CompressTest {
protected:
    void SetUp() override {
        CompressTest::SetUp();
        ScreenInfo main;
        main.name = "DP-1";
        main.geometry = main.availableGeometry = QRect(0, 0, 1920, 1080);
        screens_.screens = {main};
        Screens::install(&screens_);
    }
    void TearDown() override {
        settle();
        delete Toast::current();
        Screens::install(nullptr);
        CompressTest::TearDown();
    }

    // Waits for the engine's threads to run dry, then delivers their results.
    static void settle() {
        for (const auto priority : {Capture::TaskPriority::userInitiated, Capture::TaskPriority::utility})
            Capture::enginePool(priority).waitForDone();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

    // The title of the toast on screen, empty when there is none.
    static QString toastTitle() { return Toast::current() ? Toast::current()->message() : QString(); }

    FakeScreens screens_;
};

}  // namespace pelmar::test
