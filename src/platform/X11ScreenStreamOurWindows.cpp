// Leaving our windows out: the pixels of our registered panels are replaced
// with what the windows beneath them show.
#include "platform/CaptureExclusion.h"

#include "platform/X11ScreenStream.h"

#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace pelmar::x11stream {

// Our registered windows that show over the captured area.
std::vector<Covered> X11ScreenStream::ourWindows() {
    // All questions are sent before any answer is awaited, so many windows cost about one round
    // trip instead of three each.
    std::vector<Covered> found;
    const std::vector<quintptr> ids = CaptureExclusion::windows();
    if (ids.empty()) return found;
    xcb_connection_t* c = XGetXCBConnection(dpy_);
    XFlush(dpy_);
    struct Asked {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Asked> asked;
    for (quintptr id : ids) {
        const auto w = xcb_window_t(id);
        asked.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                         xcb_translate_coordinates(c, w, xcb_window_t(root_), 0, 0)});
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        xcb_generic_error_t* e1 = nullptr;
        xcb_generic_error_t* e2 = nullptr;
        xcb_generic_error_t* e3 = nullptr;
        auto* a = xcb_get_window_attributes_reply(c, asked[i].attributes, &e1);
        auto* g = xcb_get_geometry_reply(c, asked[i].geometry, &e2);
        auto* t = xcb_translate_coordinates_reply(c, asked[i].origin, &e3);
        // A window destroyed since the question has null replies and is passed over. Input-only
        // windows have no pixels to replace.
        if (a && g && t && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class != XCB_WINDOW_CLASS_INPUT_ONLY) {
            const int b = g->border_width;
            // Border included and clipped to the area: a panel 100 wide at x 1900, with an area
            // ending at 1920, leaves 20 columns.
            const QRect rect = QRect(t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b) & area_;
            if (!rect.isEmpty()) found.push_back({Window(ids[i]), rect});
        }
        std::free(a);
        std::free(g);
        std::free(t);
        std::free(e1);
        std::free(e2);
        std::free(e3);
    }
    return found;
}

// The child of the root that holds `window`.
Window X11ScreenStream::topLevelOf(Window window) {
    // A window already gone gives 0, which matches no child of the root and so excludes nothing.
    for (int depth = 0; depth < 64; ++depth) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy_, window, &rootReturn, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == 0 || parent == rootReturn) return window;
        window = parent;
    }
    return window;
}

// Replaces the pixels of our windows in `memory` with what the windows
// beneath them show: every other top-level window, redirected so that
// its covered parts exist, composited bottom to top over the desktop's
// background into a patch. Without Composite and Render they stay.
void X11ScreenStream::leaveOutOurWindows(std::uint8_t* memory) {
    if (!composite_ || !render_) return;
    const std::vector<Covered> covered = ourWindows();
    // The trapped error is cleared so that readEvents() does not take it for a failure of the
    // stream itself.
    if (covered.empty()) {
        streamError = 0;
        return;
    }
    // One patch spans all panels: two of 100x50 at x 0 and x 300 need 400x50. Their top-level
    // windows are kept too, because the loop below walks the root's children and a panel may sit
    // inside a frame.
    QRect bounds;
    std::unordered_set<Window> ours;
    for (const Covered& c : covered) {
        bounds |= c.rect;
        ours.insert(topLevelOf(c.window));
    }
    if (!ensurePatch(bounds.size())) {
        streamError = 0;
        return;
    }
    XRenderPictFormat* rootFormat = XRenderFindVisualFormat(dpy_, visual_);
    if (!rootFormat) return;
    Picture patch = XRenderCreatePicture(dpy_, patch_, rootFormat, 0, nullptr);
    paintBackground(patch, bounds);

    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy_, root_, &rootReturn, &parent, &children, &count)) {
        xcb_connection_t* c = XGetXCBConnection(dpy_);
        XFlush(dpy_);
        std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
        for (unsigned i = 0; i < count; ++i)
            asked.emplace_back(xcb_get_window_attributes(c, xcb_window_t(children[i])),
                               xcb_get_geometry(c, xcb_window_t(children[i])));
        // XQueryTree lists children in stacking order, lowest first, so later windows paint over
        // earlier ones as on the screen.
        for (unsigned i = 0; i < count; ++i) {  // bottom to top
            xcb_generic_error_t* e1 = nullptr;
            xcb_generic_error_t* e2 = nullptr;
            auto* a = xcb_get_window_attributes_reply(c, asked[i].first, &e1);
            auto* g = xcb_get_geometry_reply(c, asked[i].second, &e2);
            const Window w = children[i];
            if (a && g && !ours.contains(w) && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                // For a child of the root the position is already in root pixels, but at the
                // border's outer corner. With x 100 and a border of 2 the inside begins at 102.
                const int b = g->border_width;
                composite(patch, bounds, w, QRect(g->x + b, g->y + b, g->width, g->height), a->visual);
            }
            std::free(a);
            std::free(g);
            std::free(e1);
            std::free(e2);
        }
        if (children) XFree(children);
    }
    XRenderFreePicture(dpy_, patch);
    // The drawing was only queued, so a vanished window shows up here at the earliest. Nothing has
    // been written to the picture yet, so our windows stay in this one.
    if (failedSince()) {
        // A window went away meanwhile: its picture is stale. Next time.
        streamError = 0;
        dropPictures();
        return;
    }
    // The patch may be larger than needed after an earlier picture; only the part just painted is
    // read.
    XImage* image =
        XGetImage(dpy_, patch_, 0, 0, unsigned(bounds.width()), unsigned(bounds.height()), AllPlanes, ZPixmap);
    if (!image || failedSince() || image->bits_per_pixel != 32) {
        if (image) XDestroyImage(image);
        streamError = 0;
        return;
    }
    // Only the covered parts are copied, so pixels between two panels stay as read. With the area
    // at (1920, 0), a stride of 7680 and a panel at (2000, 100), the first row goes to 100 * 7680
    // + 80 * 4 = 768,320.
    for (const Covered& c : covered)
        for (int y = c.rect.top(); y <= c.rect.bottom(); ++y) {
            const int py = y - bounds.y(), px = c.rect.x() - bounds.x();
            std::memcpy(memory + std::size_t(y - area_.y()) * std::size_t(stride_) +
                            std::size_t(c.rect.x() - area_.x()) * 4,
                        image->data + std::size_t(py) * std::size_t(image->bytes_per_line) + std::size_t(px) * 4,
                        std::size_t(c.rect.width()) * 4);
        }
    XDestroyImage(image);
}

bool X11ScreenStream::ensurePatch(QSize size) {
    if (patch_ && patchSize_.width() >= size.width() && patchSize_.height() >= size.height()) return true;
    if (patch_) XFreePixmap(dpy_, patch_);
    // Grows and never shrinks, so moving panels rarely need a new pixmap: 300x200 followed by a
    // need for 200x400 gives 300x400, which serves both.
    patchSize_ = size.expandedTo(patchSize_);
    patch_ = XCreatePixmap(dpy_, root_, unsigned(patchSize_.width()), unsigned(patchSize_.height()), unsigned(depth_));
    return !failedSince();
}

// The desktop's background (the pixmap wallpaper setters publish), else black.
void X11ScreenStream::paintBackground(Picture patch, const QRect& bounds) {
    XRenderColor black{0, 0, 0, 0xffff};
    // Painted first, so every way out below leaves a defined background rather than the patch's
    // old content.
    XRenderFillRectangle(dpy_, PictOpSrc, patch, &black, 0, 0, unsigned(bounds.width()), unsigned(bounds.height()));
    // True asks for the atom only if it exists; 0 means no client has ever made it, so no
    // background is published under it.
    const Atom property = XInternAtom(dpy_, "_XROOTPMAP_ID", True);
    if (property == 0) return;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, root_, property, 0, 1, False, XA_PIXMAP, &type, &format, &items, &after, &data) ==
            Success &&
        type == XA_PIXMAP && format == 32 && items == 1) {
        // Xlib hands out format 32 items as longs, even where those have 64 bits, so the value can
        // be read as a Pixmap.
        const Pixmap background = *reinterpret_cast<Pixmap*>(data);
        XRenderPictFormat* f = XRenderFindVisualFormat(dpy_, visual_);
        if (f) {
            XRenderPictureAttributes pa{};
            // A background smaller than the root is tiled, and the offset of bounds into it keeps
            // the tiles aligned with the root's corner.
            pa.repeat = RepeatNormal;
            Picture source = XRenderCreatePicture(dpy_, background, f, CPRepeat, &pa);
            XRenderComposite(dpy_, PictOpSrc, source, 0, patch, bounds.x(), bounds.y(), 0, 0, 0, 0,
                             unsigned(bounds.width()), unsigned(bounds.height()));
            XRenderFreePicture(dpy_, source);
        }
    }
    if (data) XFree(data);
    // The pixmap belongs to another client and may be freed at any moment, so a failure here must
    // not reach the check after the compositing.
    if (failedSince()) streamError = 0;  // a stale background pixmap: black it is
}

// Draws the part of `window` (its inside at `inside`, root pixels) that
// falls in `bounds` onto the patch.
void X11ScreenStream::composite(Picture patch, const QRect& bounds, Window window, const QRect& inside,
                                xcb_visualid_t visualId) {
    const QRect part = inside & bounds;
    if (part.isEmpty()) return;
    auto it = pictures_.find(window);
    if (it == pictures_.end()) {
        // Redirected, a window keeps its covered parts in a pixmap of its own.
        if (!redirected_.contains(window)) {
            XCompositeRedirectWindow(dpy_, window, CompositeRedirectAutomatic);
            redirected_.insert(window);
        }
        XRenderPictFormat* format = nullptr;
        XVisualInfo wanted{};
        // Render looks formats up by Xlib's Visual, while XCB gave only its number. A visual
        // without a format leaves the window out of the patch.
        wanted.visualid = visualId;
        int n = 0;
        if (XVisualInfo* info = XGetVisualInfo(dpy_, VisualIDMask, &wanted, &n)) {
            if (n > 0) format = XRenderFindVisualFormat(dpy_, info[0].visual);
            XFree(info);
        }
        if (!format) return;
        XRenderPictureAttributes pa{};
        // By default child windows are cut out of what is read. This takes their pixels in as
        // well.
        pa.subwindow_mode = IncludeInferiors;
        const Picture picture = XRenderCreatePicture(dpy_, window, format, CPSubwindowMode, &pa);
        const bool alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
        it = pictures_.emplace(window, PictureOf{picture, alpha}).first;
    }
    // Translucent windows are blended over what is already there, opaque ones replace it. With the
    // inside at (100, 100) and bounds at (150, 120), reading starts at (50, 20) in the window and
    // drawing at (0, 0) in the patch.
    XRenderComposite(dpy_, it->second.alpha ? PictOpOver : PictOpSrc, it->second.picture, 0, patch,
                     part.x() - inside.x(), part.y() - inside.y(), 0, 0, part.x() - bounds.x(), part.y() - bounds.y(),
                     unsigned(part.width()), unsigned(part.height()));
}

void X11ScreenStream::dropPictures() {
    for (auto& [window, picture] : pictures_) XRenderFreePicture(dpy_, picture.picture);
    pictures_.clear();
    // Freeing a picture that went with its window is an X error. The round trip collects such
    // errors now, so that clearing them leaves none to arrive later.
    failedSince();
    streamError = 0;
}

}  // namespace pelmar::x11stream
