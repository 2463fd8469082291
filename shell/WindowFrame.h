// The frame a window manager puts around a top-level window, as it announces it. Qt's own
// frame geometry stays empty on X11 when the window manager frames the window late (it
// starts after the program, or is slow), so the main window asks the window manager itself.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>

// The frame announced for window (_NET_FRAME_EXTENTS on X11): empty when none is announced
// yet, or on a platform without it.
QMargins AnnouncedFrame(const QWidget* window);

// Calls changed on the window thread whenever the window manager announces (or changes) the
// frame of window. Installed on the application while it lives.
class FrameWatch : public QAbstractNativeEventFilter {
public:
    FrameWatch(QWidget* window, std::function<void()> changed);
    ~FrameWatch() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> changed_;
};
