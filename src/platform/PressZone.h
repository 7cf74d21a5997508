#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

namespace pelmar {

// An invisible rectangle above ordinary windows that takes left-button
// presses: nothing is drawn, so nothing shows in screenshots and captures
// never need to move it away. Main thread only.
class PressZone : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PressZone() override = default;

    // Places and shows the zone (X root device pixels); an empty rectangle
    // hides it.
    virtual void setGeometry(const QRect& rect) = 0;
    virtual QRect geometry() const = 0;
    // Whether the zone is on the screen, taking presses.
    virtual bool isShown() const = 0;
    // The name tools that list windows show, with the application's class.
    virtual void setTitle(const QString& title) = 0;

    // An input-only X window on the xcb platform, else a FakePressZone.
    static std::unique_ptr<PressZone> create();

signals:
    void pressed();
    void released();
};

// An input-only, override-redirect X window on a connection of its own,
// read through a socket notifier. It keeps itself above the windows that a
// window manager stacks; popups that bypass the manager stay above it.
class X11PressZone final : public PressZone {
    Q_OBJECT
public:
    X11PressZone();
    ~X11PressZone() override;

    void setGeometry(const QRect& rect) override;
    QRect geometry() const override { return rect_; }
    bool isShown() const override;
    void setTitle(const QString& title) override;
    // The X window, 0 before the first placement or without a display.
    quintptr windowId() const { return window_; }

private:
    void readEvents();
    void readSoon() const;
    void keepOnTop();
    void nameWindow();

    struct Connection;
    std::unique_ptr<Connection> x_;
    quint32 window_ = 0;
    QRect rect_;
    QString title_;
    bool restackQueued_ = false;
};

// Records its placement; tests press and release it.
class FakePressZone final : public PressZone {
    Q_OBJECT
public:
    using PressZone::PressZone;
    void setGeometry(const QRect& rect) override { rect_ = rect; }
    QRect geometry() const override { return rect_; }
    bool isShown() const override { return !rect_.isEmpty(); }
    void setTitle(const QString& title) override { title_ = title; }
    QString title() const { return title_; }
    void press() { emit pressed(); }
    void release() { emit released(); }

private:
    QRect rect_;
    QString title_;
};

}  // namespace pelmar
