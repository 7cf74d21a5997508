#include "design/core/Typeface.h"

#include "design/core/DesignResources.h"
#include "platform/core/SystemLog.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <future>
#include <map>
#include <utility>
#include <vector>

namespace pelmar::Typeface {

namespace {

struct Face {
    const char* name;
    const char* style;  // the style the face's file declares
    QFont::Weight weight;
};

constexpr Face faces[] = {
    {"Figtree-Regular", "Regular", QFont::Normal},
    {"Figtree-Medium", "Medium", QFont::Medium},
    {"Figtree-SemiBold", "SemiBold", QFont::DemiBold},
    {"Figtree-Bold", "Bold", QFont::Bold},
    {"Figtree-ExtraBold", "ExtraBold", QFont::ExtraBold},
};

struct Registered {
    QString family;  // as the file names it; the static cuts call themselves "Figtree Light"
    QString style;
    QFont::Weight weight;
};

// What the font database accepted, by face name. The database itself stays
// the authority: a face it no longer lists is treated as absent.
std::map<QString, Registered>& registry() {
    static std::map<QString, Registered> faces;
    return faces;
}

void logFailure(const QString& error) { SystemLog::warn("pelmar: Figtree did not register: " + error); }

// What the font database made of one face file: its families, none when refused.
struct Added {
    const Face* face;
    QString path;
    QStringList families;
};

// Safe on any thread: the font database serialises its callers.
std::vector<Added> addFaces(const QString& folder) {
    std::vector<Added> added;
    for (const Face& face : faces) {
        const QString path = folder + '/' + QLatin1String(face.name) + QStringLiteral(".woff2");
        if (!QFile::exists(path))
            continue;  // not bundled: system fonts serve, nothing to report
        const int id = QFontDatabase::addApplicationFont(path);
        added.push_back({&face, path, id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id)});
    }
    return added;
}

// Main thread: records what the font database accepted.
int record(const std::vector<Added>& added) {
    int registered = 0;
    for (const Added& a : added) {
        if (a.families.isEmpty()) {
            logFailure(QStringLiteral("the font database refused %1").arg(a.path));
            continue;
        }
        registry()[QLatin1String(a.face->name)] = {a.families.front(), QLatin1String(a.face->style), a.face->weight};
        ++registered;
    }
    return registered;
}

std::future<std::vector<Added>>& pending() {
    static std::future<std::vector<Added>> faces;
    return faces;
}

// A promise of the bundled faces (registerFontsLater), and whether a use
// kept it before a worker was asked to.
enum class Promise { none, made, kept };
Promise& promise() {
    static Promise state = Promise::none;
    return state;
}

// Takes in the faces a worker has been reading, once it is done; reads
// promised ones that no worker has started on.
void collect() {
    if (pending().valid()) {
        record(pending().get());
    } else if (promise() == Promise::made) {
        promise() = Promise::kept;
        ensureDesignResources();
        record(addFaces(QStringLiteral(":/pelmar/fonts")));
    }
}

QFont systemFont() {
    return guiAvailable() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont();
}

}  // namespace

qreal pointSize(qreal designSize) { return designSize * 72.0 / 96.0; }

void registerFonts() {
    promise() = Promise::none;  // read here and now
    collect();
    ensureDesignResources();
    registerFrom(QStringLiteral(":/pelmar/fonts"));
}

void registerFontsSoon() {
    if (pending().valid() || std::exchange(promise(), Promise::none) == Promise::kept)
        return;
    ensureDesignResources();
    pending() = std::async(std::launch::async, [] { return addFaces(QStringLiteral(":/pelmar/fonts")); });
}

void registerFontsLater() {
    if (!pending().valid()) promise() = Promise::made;
}

int registerFrom(const QString& folder) {
    collect();
    return record(addFaces(folder));
}

QString faceName(int weight) {
    if (weight == QFont::ExtraBold || weight == QFont::Black)
        return QStringLiteral("Figtree-ExtraBold");
    if (weight == QFont::Bold)
        return QStringLiteral("Figtree-Bold");
    if (weight == QFont::DemiBold)
        return QStringLiteral("Figtree-SemiBold");
    if (weight == QFont::Medium)
        return QStringLiteral("Figtree-Medium");
    return QStringLiteral("Figtree-Regular");
}

QFont sans(qreal size, QFont::Weight weight) {
    collect();
    const auto& faces = registry();
    const auto it = faces.find(faceName(weight));
    if (guiAvailable() && it != faces.end() &&
        QFontDatabase::styles(it->second.family).contains(it->second.style)) {
        QFont font(it->second.family);
        font.setStyleName(it->second.style);
        font.setWeight(it->second.weight);
        font.setPointSizeF(pointSize(size));
        return font;
    }
    QFont font = systemFont();
    font.setPointSizeF(pointSize(size));
    font.setWeight(weight);
    return font;
}

QFont serifItalic(qreal size) {
    // The generic "serif" family resolves through fontconfig, which falls
    // back to the sans system font where no serif is installed.
    QFont font = systemFont();
    font.setFamilies({QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setWeight(QFont::Normal);
    font.setItalic(true);
    font.setPointSizeF(pointSize(size));
    return font;
}

}  // namespace pelmar::Typeface
