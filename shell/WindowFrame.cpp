/*
 * Reads the frame margins that an X11 window manager stores as a property on the window, and
 * watches for that property to change. AnnouncedFrame asks the server and waits for its reply;
 * FrameWatch filters the application's native events and queues the callback, which can then read
 * the new margins. Both go through the same connection and cached atom, and do nothing on other
 * platforms.
 */
#include "shell/WindowFrame.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>

namespace {

xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t FrameAtom(xcb_connection_t* c) {
    static xcb_atom_t atom = XCB_ATOM_NONE;
    // Asked of the server once; after a failed reply it stays NONE, so the next call tries again.
    if (atom == XCB_ATOM_NONE) {
        static const char name[] = "_NET_FRAME_EXTENTS";
        // The 0 has the server create a missing atom, so this works before a window manager runs.
        const auto cookie = xcb_intern_atom(c, 0, sizeof name - 1, name);
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr)) {
            atom = reply->atom;
            std::free(reply);
        }
    }
    return atom;
}

}  // namespace

QMargins AnnouncedFrame(const QWidget* window) {
    xcb_connection_t* c = Connection();
    // internalWinId, unlike winId, does not force a native window into being.
    if (!c || !window || !window->internalWinId()) return {};
    const xcb_atom_t atom = FrameAtom(c);
    if (atom == XCB_ATOM_NONE) return {};
    const auto cookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(window->internalWinId()),
                                         atom, XCB_ATOM_CARDINAL, 0, 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    QMargins frame;
    // Four 32-bit values make 16 bytes; an absent property has format 0 and leaves the margins
    // empty.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        // left, right, top, bottom
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // QMargins takes left, top, right, bottom: 1, 2, 30, 4 becomes (1, 30, 2, 4).
        frame = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                         static_cast<int>(v[3]));
    }
    std::free(reply);
    return frame;
}

FrameWatch::FrameWatch(QWidget* window, std::function<void()> changed)
    : window_(window), changed_(std::move(changed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

FrameWatch::~FrameWatch() {
    // The application object may already be gone.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool FrameWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    xcb_connection_t* c = Connection();
    if (!c || property->atom != FrameAtom(c) ||
        property->window != static_cast<xcb_window_t>(window_->internalWinId()))
        return false;
    // After this event is handled: the callback may resize the window.
    QMetaObject::invokeMethod(
        window_.data(),
        [window = window_, changed = changed_] {
            // The lambda holds its own copies, so it may run after this FrameWatch is destroyed.
            if (window) changed();
        },
        Qt::QueuedConnection);
    return false;
}
