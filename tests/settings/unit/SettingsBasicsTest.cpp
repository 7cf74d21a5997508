/*
 * Checks that each listed settings pane survives the trip to its name and back, and that the
 * version shown is the build's, with "dev" standing in for an empty one.
 */
#include "settings/SettingsPresenter.h"
#include "settings/core/AppVersion.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(Settings, PanesAreMadeFromTheirNamesOnly) {
    for (Settings::Pane pane : {Settings::Pane::general, Settings::Pane::shortcuts, Settings::Pane::compression,
                                Settings::Pane::library, Settings::Pane::about})
        EXPECT_EQ(Settings::paneNamed(Settings::paneName(pane)), pane);
    // The capitalised "General" and an empty name give no pane at all, rather than falling back to
    // a default one.
    EXPECT_EQ(Settings::paneNamed(QStringLiteral("General")), std::nullopt);
    EXPECT_EQ(Settings::paneNamed(QString()), std::nullopt);
}

TEST(Settings, VersionIsTheBuildsOrDev) {
    EXPECT_EQ(Settings::appVersion(QStringLiteral("2.4")), QStringLiteral("2.4"));
    EXPECT_EQ(Settings::appVersion(QString()), QStringLiteral("dev"));
    EXPECT_EQ(Settings::appVersion(), QStringLiteral(PELMAR_TEST_PROJECT_VERSION));
    EXPECT_TRUE(Settings::feedback().url.isEmpty()) << "no feedback link unless the build gives one";
}

}  // namespace
}  // namespace pelmar
