#pragma once

#include <QFont>
#include <QString>

// The one place that chooses the design system's typeface: Figtree, bundled
// as five faces in the program's resources. Text that is not set in a system
// font asks `sans` for a size and a weight. Main thread only.
namespace pelmar::Typeface {

// Makes the bundled faces known to this process (once, at start-up, before
// drawing). A missing resource is silent; a face the font database refuses
// logs "pelmar: Figtree did not register: <error>" to syslog and stderr, and
// the program carries on with system fonts.
void registerFonts();

// The same, read on a worker thread so that start-up goes on meanwhile: the
// faces are decoded from their compressed files, which takes a few
// milliseconds. The first `sans` waits for them.
void registerFontsSoon();

// Promises the bundled faces without reading them yet, for a start that
// calls registerFontsSoon() once what it must do first is done: a `sans`
// before then reads them itself. Adding the first face makes fontconfig
// read its whole configuration, the heaviest work of a tray start.
void registerFontsLater();

// The same from the face files in `folder` (a resource prefix such as
// ":/pelmar/fonts" or a plain folder), named "<face name>.woff2". Returns the
// number of faces registered.
int registerFrom(const QString& folder);

// The face name for a weight: ExtraBold and Black give "Figtree-ExtraBold",
// Bold, DemiBold and Medium their own faces, every other value (a weight
// between the named ones included) "Figtree-Regular".
QString faceName(int weight);

// The bundled face for `weight` at `size` design points (device-independent
// pixels); the system font of that size and of the requested weight when the
// face is not registered. Never fails.
QFont sans(qreal size, QFont::Weight weight);

// The italic serif of accent words; the italic system font where there is no serif.
QFont serifItalic(qreal size);

// Design points (device-independent pixels) as Qt point sizes at its logical 96 dpi.
qreal pointSize(qreal designSize);

}  // namespace pelmar::Typeface
