// Screen capture is granted where an X display opens, and refused in a
// Wayland session, where XWayland would hand back native windows as black.
#include "platform/Permissions.h"
#include "platform/core/ScreenAccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace pelmar {
namespace {

// Sets (or, with nothing, removes) environment variables for one scope.
class ScopedEnv {
public:
    // Each old value is copied before the variable changes, because setenv and unsetenv may
    // invalidate the pointer getenv returned. An empty string is set as an empty value, which is a
    // different case from nothing.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    // Values go back in the order they were saved, so a name may be listed once: a second entry
    // would have saved the first override and would be restored last.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct SessionCase {
    const char* name;
    std::optional<std::string> sessionType, waylandDisplay, display;  // display: nothing keeps the test's
    bool granted;
    // Compared in the granted rows too, where screenDenial() is expected to answer noDisplay; that
    // answer alone does not mean capture is refused.
    ScreenDenial denial;
};

class ScreenPermission : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ScreenPermission, FollowsTheSession) {
    const SessionCase& c = GetParam();
    // Building a std::string from a null pointer is undefined, hence the check. With DISPLAY unset
    // this is empty, and the rows that keep the test's display then fail.
    const std::string testDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ScopedEnv env{{"XDG_SESSION_TYPE", c.sessionType},
                  {"WAYLAND_DISPLAY", c.waylandDisplay},
                  {"DISPLAY", c.display ? c.display : std::optional<std::string>(testDisplay)}};
    const LinuxPermissions permissions;
    EXPECT_EQ(permissions.granted(Permissions::Kind::screenRecording), c.granted);
    EXPECT_EQ(screenDenial(), c.denial);
    // The Wayland rows expect the X display to open as well, which shows that their refusal comes
    // from the session and not from an absent server. Just the NoDisplay row, with its empty name,
    // expects it not to open.
    EXPECT_EQ(xDisplayOpens(), !c.display || !c.display->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ScreenPermission,
    ::testing::Values(
        SessionCase{"X11", "x11", std::nullopt, std::nullopt, true, ScreenDenial::noDisplay},
        SessionCase{"NoSessionType", std::nullopt, std::nullopt, std::nullopt, true, ScreenDenial::noDisplay},
        SessionCase{"WaylandType", "wayland", std::nullopt, std::nullopt, false, ScreenDenial::waylandSession},
        SessionCase{"WaylandDisplay", "tty", "wayland-0", std::nullopt, false, ScreenDenial::waylandSession},
        SessionCase{"EmptyWaylandDisplay", "x11", "", std::nullopt, true, ScreenDenial::noDisplay},
        SessionCase{"NoDisplay", std::nullopt, std::nullopt, "", false, ScreenDenial::noDisplay}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenPermission, UnreachableDisplayIsRefused) {
    // With both Wayland variables removed, the refusal can come from the display alone: a
    // well-formed name, unlike the empty one above, with no server expected behind it.
    ScopedEnv env{{"XDG_SESSION_TYPE", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", ":4095"}};
    EXPECT_FALSE(xDisplayOpens());
    EXPECT_FALSE(LinuxPermissions().granted(Permissions::Kind::screenRecording));
    EXPECT_EQ(screenDenial(), ScreenDenial::noDisplay);
}

}  // namespace
}  // namespace pelmar
