#pragma once

#include <memory>

namespace pelmar::test {

// Another program holding the clipboard that never answers: it owns the X11
// CLIPBOARD selection from a display connection of its own and leaves every
// request for its contents unanswered, as a hung program would.
class SilentOwner {
public:
    SilentOwner();  // takes the clipboard
    ~SilentOwner();  // lets it go
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    // Whether it holds the clipboard now.
    bool owns() const;
    // Takes the clipboard again, as a program copying anew does.
    void retake();

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};

}  // namespace pelmar::test
