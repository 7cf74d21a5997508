// A desktop-like screen for movies made by the ffmpeg command, shared by the
// render tests and the export benchmark: a title bar, a side bar, a white
// page of text and a window of ffmpeg's moving test picture gliding over it.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace pelmar::test {

// An ffmpeg filter graph whose output "[v]" is `seconds` of that screen at
// 30 frames a second.
inline QString desktopPage(QSize size, double seconds) {
    static const char* const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "render",
                                        "frame", "export", "movie", "sound", "window", "page", "menu", "file", "edit"};
    QStringList lines;
    for (int line = 0; line < 24; ++line) {
        QStringList row;
        for (int word = 0; word < 6 + (line * 5) % 7; ++word) row << words[(line * 7 + word * 5) % 18];
        lines << row.join(' ');
    }
    const QString page =
        QStringLiteral("color=c=0xECEFF4:s=%1x%2:r=30:d=%3,"
                       "drawbox=x=0:y=0:w=iw:h=ih*0.05:color=0x2E3440:t=fill,"
                       "drawbox=x=0:y=ih*0.05:w=iw*0.18:h=ih:color=0xD8DEE9:t=fill,"
                       "drawbox=x=iw*0.22:y=ih*0.1:w=iw*0.74:h=ih*0.84:color=white:t=fill,"
                       "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='%4':"
                       "x=w*0.24:y=h*0.12:fontsize=h/42:fontcolor=0x3B4252:line_spacing=h/90[page];")
            .arg(size.width())
            .arg(size.height())
            .arg(seconds)
            .arg(lines.join('\n'))
            .replace(QStringLiteral("line_spacing=h/90"), QStringLiteral("line_spacing=%1").arg(size.height() / 90));
    const QString window = QStringLiteral("testsrc2=s=%1x%2:r=30:d=%3[win];")
                               .arg(size.width() / 4)
                               .arg(size.height() / 4)
                               .arg(seconds);
    return page + window +
           QStringLiteral("[page][win]overlay=x='W*0.4+W/6*sin(t)':y='H*0.45+H/6*cos(t*1.3)'[v]");
}

}  // namespace pelmar::test
