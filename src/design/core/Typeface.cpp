#include "design/core/Typeface.h"

#include "design/core/DesignResources.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>
#include <map>
#include <syslog.h>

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

void logFailure(const QString& error) {
    const QByteArray line = ("pelmar: Figtree did not register: " + error).toUtf8();
    syslog(LOG_WARNING, "%s", line.constData());
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

QFont systemFont() {
    return guiAvailable() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont();
}

}  // namespace

qreal pointSize(qreal designSize) { return designSize * 72.0 / 96.0; }

void registerFonts() {
    ensureDesignResources();
    registerFrom(QStringLiteral(":/pelmar/fonts"));
}

int registerFrom(const QString& folder) {
    int registered = 0;
    for (const Face& face : faces) {
        const QString path = folder + '/' + QLatin1String(face.name) + QStringLiteral(".woff2");
        if (!QFile::exists(path))
            continue;  // not bundled: system fonts serve, nothing to report
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            logFailure(QStringLiteral("the font database refused %1").arg(path));
            continue;
        }
        registry()[QLatin1String(face.name)] = {families.front(), QLatin1String(face.style), face.weight};
        ++registered;
    }
    return registered;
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
