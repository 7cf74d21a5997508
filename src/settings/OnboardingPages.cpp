/*
 * Builds the welcome, tour, shortcuts and closing pages of the first-run window. Each builder
 * makes its parts as descendants of a `Page`, then stores a `place` function that works out their
 * coordinates from the page's current size; `resizeEvent` runs it. Clips travel from `clip`, which
 * reads the bytes, through `video`, which wraps them in a player, to `ShadowedVideo`. The folder
 * override is shared by all clips and read while a page is being built, so it must be set before
 * that.
 */
#include "settings/OnboardingPages.h"

#include "design/Card.h"
#include "design/Headline.h"
#include "design/LoopingVideo.h"
#include "design/PButton.h"
#include "design/PLabel.h"
#include "design/Painting.h"
#include "design/Rise.h"
#include "design/ShortcutLine.h"
#include "design/SwitchToggle.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Shadow.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"
#include "platform/core/SystemLog.h"
#include "settings/ShortcutChip.h"
#include "settings/ShortcutItem.h"
#include "settings/TextLabel.h"
#include "settings/core/OnboardingSteps.h"
#include "shell/LoginItem.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <mutex>

// The clips are resources of the settings library, linked in on first use.
static void initOnboardingResources() { Q_INIT_RESOURCE(onboarding); }

namespace pelmar::OnboardingPages {

namespace {

constexpr QSize videoSize{576, 324};
constexpr qreal videoRadius = 10;
constexpr qreal videoShadowRadius = 30;
constexpr qreal videoShadowDrop = 16;

// Built on the first call, so no other static's initialisation can find it unmade; the reference
// lets `setVideoFolder` write what `clip` reads.
QString& videoFolderOverride() {
    static QString folder;
    return folder;
}

QFont pageFont(qreal size, QFont::Weight weight) { return Typeface::sans(size, weight); }

// A page over the whole view; its parts are placed by `place` at every resize.
class Page : public QWidget {
public:
    explicit Page(QWidget* parent) : QWidget(parent) {}
    // Empty until the builder has made the parts, hence the test in `resizeEvent`. The stored
    // functions capture raw pointers to widgets inside the page, which live as long as it does.
    std::function<void()> place;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (place)
            place();
    }
};

// Puts `widget` at its preferred size with its top edge at `top`, centred
// across `width`; returns the bottom edge.
int centreAt(QWidget* widget, int width, int top) {
    const QSize size = widget->sizeHint();
    // A 300 x 40 hint across 800 with top 420 gives x = 250 and returns 460, to which callers add
    // the gap before the next part.
    widget->setGeometry((width - size.width()) / 2, top, size.width(), size.height());
    return top + size.height();
}

// The video with its soft shadow: the frame reaches as far as the shadow,
// so the whole of it rises and fades as one.
class ShadowedVideo final : public QWidget {
public:
    ShadowedVideo(const QString& name, QWidget* parent) : QWidget(parent) {
        // The frame is larger than the clip and can overlap its neighbours, so it and its children
        // let mouse events through to what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const int reach = int(std::ceil(Shadow::reach(videoShadowRadius)));
        // The shadow falls lower than the clip, so room moves from the top margin to the bottom
        // one. Were the reach 60, the margins would be 44 above, 76 below and 60 at each side,
        // making the frame 696 x 444.
        margins_ = QMargins(reach, reach - int(videoShadowDrop), reach, reach + int(videoShadowDrop));
        setFixedSize(videoSize.grownBy(margins_));
        video_ = video(name, this);
        video_->move(margins_.left(), margins_.top());
    }
    // Places the frame so that the video's top-left corner is at `corner`.
    void placeVideoAt(QPoint corner) { move(corner - QPoint(margins_.left(), margins_.top())); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Drawn by the parent, so the child clip paints on top of it. Taking the child's geometry
        // keeps shadow and clip aligned whatever the margins are.
        Shadow::paintRoundedRect(painter, QRectF(video_->geometry()), videoRadius, QColor(0, 0, 0, 153),
                                 videoShadowRadius, QPointF(0, videoShadowDrop));
    }

private:
    QMargins margins_;
    LoopingVideo* video_;
};

// "pelmar is here" on an ink label, pointing at the icon.
class TrayLabel final : public QWidget {
public:
    explicit TrayLabel(QWidget* parent) : QWidget(parent) {
        const QFontMetricsF metrics(font());
        // Leaves 12 px at each side and 8 above and below the text. Rounding up first keeps
        // fractions from clipping it: 94.3 x 15.6 becomes 95 x 16, so the label is 119 x 32.
        setFixedSize(QSizeF(std::ceil(metrics.horizontalAdvance(text())) + 24, std::ceil(metrics.height()) + 16)
                         .toSize());
    }
    static QString text() { return QStringLiteral("pelmar is here"); }

protected:
    static QFont font() { return pageFont(13, QFont::Bold); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillPath(Painting::rounded(QRectF(rect()), 10), Palette::ink());
        painter.setFont(font());
        painter.setPen(Palette::buttonInk());
        painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// The tray as the closing page draws it: a strip of tray icons with ours
// in it, a green ring growing and fading around it every 1.4 s.
class TrayPicture final : public QWidget {
public:
    explicit TrayPicture(QWidget* parent) : QWidget(parent), pulse_(new QVariantAnimation(this)) {
        setFixedSize(520, 110);
        pulse_->setDuration(1400);
        pulse_->setStartValue(0.0);
        pulse_->setEndValue(1.0);
        pulse_->setEasingCurve(Motion::easeOut());
        pulse_->setLoopCount(-1);
        connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });

        auto* label = new TrayLabel(this);
        // The right edge stays at x = 458 whatever the text's width, and the top at 48 leaves 16
        // px below the strip. The icon is centred at x = 402 in `paintEvent`, so moving it there
        // means moving the label here too.
        label->move(width() - 62 - label->width(), 48);
        Rise::apply(label, 0.6);
    }

    // Zero when stopped, which `paintEvent` draws as a full-strength ring at its base size.
    qreal pulse() const { return pulse_->state() == QAbstractAnimation::Running ? pulse_->currentValue().toReal() : 0; }

protected:
    void showEvent(QShowEvent*) override {
        if (pulse_->state() != QAbstractAnimation::Running)
            pulse_->start();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF bounds(rect());
        Card::paint(painter, bounds, 16);
        painter.save();
        // Cuts the square strip to the card's rounded corners; the save above lets the closing
        // border be drawn without this clip.
        painter.setClipPath(Painting::rounded(bounds, 16));
        painter.fillRect(QRectF(0, 0, width(), 32), Palette::surface200());
        painter.fillRect(QRectF(0, 31, width(), 1), Palette::hairline());
        // Right to left from 16 in: two capsules, our icon, two capsules.
        const QColor faint(255, 255, 255, 26);
        // The right edge of the next item; each item takes its width plus a 16 px gap. From 504
        // the capsules span 464 to 504 and 426 to 448, the icon 394 to 410, then 362 to 378 and
        // 318 to 346. The order of the calls is therefore the order on the strip.
        qreal right = width() - 16;
        const auto capsule = [&](qreal length) {
            painter.fillPath(Painting::capsule(QRectF(right - length, 13, length, 6)), faint);
            right -= length + 16;
        };
        capsule(40);
        capsule(22);
        const QRectF icon(right - 16, 8, 16, 16);
        right -= 16 + 16;
        capsule(16);
        capsule(28);
        // Made on the first paint and kept, because the pulse repaints the picture constantly; a
        // null result is tried again at the next paint.
        if (icon_.isNull())
            icon_ = Theme::tinted(Theme::statusImage(16, false), Palette::ink());  // drawn as a template
        if (!icon_.isNull())
            painter.drawImage(icon, icon_);
        // The ring: 5 beyond the icon, scaled up and faded out by the pulse.
        const qreal p = pulse();
        painter.save();
        // The origin moves to the icon's centre so that scaling grows the ring evenly around it.
        // The ring is 26 px square (16 + 2 x 5): at p = 0.5 it is drawn 1.125 times as large at
        // half opacity, and at p = 1 it is 32.5 px and invisible.
        painter.translate(icon.center());
        painter.scale(1 + 0.25 * p, 1 + 0.25 * p);
        painter.setOpacity(1 - p);
        const QRectF ring = QRectF(icon).adjusted(-5, -5, 5, 5).translated(-icon.center());
        Painting::fillAndBorder(painter, ring, 6, Qt::transparent, Palette::green(), 2);
        painter.restore();
        painter.restore();
        Painting::fillAndBorder(painter, bounds, 16, Qt::transparent, Palette::hairline());
    }

private:
    QVariantAnimation* pulse_;
    QImage icon_;
};

QWidget* textColumn(QWidget* parent, std::initializer_list<QWidget*> lines, int spacing, Qt::Alignment align) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget* line : lines) {
        // Callers make the lines under another parent; they move to `box` here, which owns them
        // from then on.
        line->setParent(box);
        column->addWidget(line, 0, align);
    }
    return box;
}

}  // namespace

void setVideoFolder(const QString& folder) { videoFolderOverride() = folder; }

std::optional<QByteArray> clip(const QString& name) {
    static std::once_flag resources;
    // The resources must be registered before the first ":/" path is opened, and once is enough.
    // The helper sits outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
    std::call_once(resources, initOnboardingResources);
    const QString folder =
        videoFolderOverride().isEmpty() ? QStringLiteral(":/pelmar/videos") : videoFolderOverride();
    QFile file(folder + u'/' + name + QStringLiteral(".mp4"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

LoopingVideo* video(const QString& name, QWidget* parent) {
    std::optional<ClipSource> source;
    if (std::optional<QByteArray> bytes = clip(name))
        source = ClipSource{*std::move(bytes)};
    else
        SystemLog::warn(QStringLiteral("pelmar: onboarding video %1.mp4 is missing").arg(name));
    // Without a source the view is still made at full size, so the pages keep their layout and
    // callers need no null check.
    auto* view = new LoopingVideo(source, parent);
    view->setFixedSize(videoSize);
    view->setCornerRadius(videoRadius);
    return view;
}

QWidget* welcome(std::function<void()> onStart, QWidget* parent) {
    auto* page = new Page(parent);
    auto* video = new ShadowedVideo(QStringLiteral("welcome"), page);
    auto* headline = new Headline(QStringLiteral("Welcome to "), QStringLiteral("pelmar."), 36, page);
    auto* lead = makeTextLabel(QStringLiteral("Let's set it up in two steps."), pageFont(15, QFont::Normal),
                               Palette::ink2(), page);
    // The button carries its glow as a graphics effect, so its entrance
    // plays on a frame around it, large enough for the glow.
    auto* startFrame = new QWidget(page);
    auto* start = new PButton(OnboardingSteps::getStarted, {PButtonStyle::Kind::primary}, startFrame);
    // Room for the glow on all four sides: the frame is 80 px wider and taller than the button,
    // and `place` subtracts 40 to put the button itself on its line.
    constexpr int glowRoom = 40;
    startFrame->setFixedSize(start->sizeHint().grownBy(QMargins(glowRoom, glowRoom, glowRoom, glowRoom)));
    start->setGeometry(QRect(QPoint(glowRoom, glowRoom), start->sizeHint()));
    // `onStart` is called without a test, so the caller must pass a callable function. With `page`
    // as the context, the connection ends with the page.
    QObject::connect(start, &QAbstractButton::clicked, page, [onStart] { onStart(); });
    page->place = [page, video, headline, lead, start, startFrame] {
        const int total = videoSize.height() + 30 + headline->sizeHint().height() + 8 + lead->sizeHint().height() +
                          22 + start->sizeHint().height();
        // Centres the whole stack, so `total` must list the same gaps as the steps below. With a
        // headline 44 high, a lead of 20 and a button of 40, the total is 488 and y = 36 in a
        // height of 560. The headline then starts at 390, the lead at 442 and the button at 484,
        // ending at 524, again 36 from the edge.
        int y = (page->height() - total) / 2;
        video->placeVideoAt(QPoint((page->width() - videoSize.width()) / 2, y));
        y += videoSize.height() + 30;
        y = centreAt(headline, page->width(), y) + 8;
        y = centreAt(lead, page->width(), y) + 22;
        startFrame->move((page->width() - startFrame->width()) / 2, y - glowRoom);
    };
    Rise::apply(video, 0);
    Rise::apply(headline, 0.15);
    Rise::apply(lead, 0.25);
    Rise::apply(startFrame, 0.35);
    return page;
}

QWidget* tour(const QStringList& shortcut, QWidget* parent) {
    auto* page = new Page(parent);
    auto* video = new ShadowedVideo(QStringLiteral("record"), page);
    auto* headline = new Headline(QStringLiteral("Record "), QStringLiteral("your screen."), 30, page);
    auto* line = new ShortcutLine(shortcut.isEmpty() ? QStringList{QStringLiteral("None")} : shortcut,
                                  QStringLiteral("Record, then trim, zoom and export"), page);
    page->place = [page, video, headline, line] {
        // A fixed top, not centred as in `welcome`: on the 800 x 560 view the clip sits at (112,
        // 74) and ends at 398, so the headline starts at 420.
        int y = 74;
        video->placeVideoAt(QPoint((page->width() - videoSize.width()) / 2, y));
        y += videoSize.height() + 22;
        y = centreAt(headline, page->width(), y) + 12;
        centreAt(line, page->width(), y);
    };
    Rise::apply(page, 0);
    return page;
}

QWidget* shortcuts(QWidget* parent) {
    auto* page = new Page(parent);
    auto* body = new QWidget(page);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PLabel(QStringLiteral("Step 2 of 2"), PLabel::Style::eyebrow, body));
    column->addSpacing(10);
    column->addWidget(new Headline(QStringLiteral("Pick your "), QStringLiteral("shortcuts."), 34, body));
    column->addSpacing(12);
    // The keys the desktop keeps for itself here.
    column->addWidget(makeTextLabel(
        QStringLiteral("Click one and press the keys you want. Clear any you won't use. Print Screen belongs to "
                       "your desktop."),
        pageFont(15, QFont::Normal), Palette::ink2(), body, true));
    column->addSpacing(18);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (const ShortcutItem& item : ShortcutItem::all()) {
        auto* card = new Card(12, body);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 8, 10, 8);
        row->setSpacing(10);
        row->addWidget(textColumn(card,
                                  {makeTextLabel(item.label, pageFont(14, QFont::DemiBold), Palette::ink(), card),
                                   makeTextLabel(item.group, pageFont(11, QFont::Normal), Palette::muted(), card)},
                                  1, Qt::AlignLeft),
                       0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(new ShortcutChip(item, QStringLiteral("Record"), card), 0, Qt::AlignVCenter);
        // Fills row by row: items 0 and 1 take row 0, and item 4 lands in row 2, column 0.
        grid->addWidget(card, index / 2, index % 2);
        ++index;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    // Takes the spare height, so the cards stay together at the top instead of spreading out.
    column->addStretch(1);
    page->place = [page, body] { body->setGeometry(40, 78, page->width() - 80, page->height() - 78); };
    Rise::apply(page, 0);
    return page;
}

// Without a tray: the shortcuts that reach the program and how to open
// its settings, on a card the size of the tray picture.
QWidget* reachCard(const Reach& reach, QWidget* parent) {
    auto* card = new Card(16, parent);
    card->setFixedSize(520, 110);
    auto* centre = new QHBoxLayout(card);
    centre->setContentsMargins(24, 12, 24, 12);
    auto* lines = new QWidget(card);
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto caps = [](const QStringList& glyphs) { return glyphs.isEmpty() ? QStringList{QStringLiteral("None")} : glyphs; };
    column->addWidget(new ShortcutLine(caps(reach.capture), QStringLiteral("Capture"), lines));
    column->addWidget(new ShortcutLine(caps(reach.record), QStringLiteral("Record the screen"), lines));
    column->addWidget(new ShortcutLine({QStringLiteral("pelmar")}, QStringLiteral("Run it again for Settings"), lines));
    centre->addWidget(lines, 0, Qt::AlignCenter);
    return card;
}

QWidget* done(const Reach& reach, QWidget* parent) {
    auto* page = new Page(parent);
    auto* headline = new Headline(QStringLiteral("You're "), QStringLiteral("all set."), 44, page);
    auto* lead = makeTextLabel(
        reach.tray
            ? QStringLiteral("pelmar lives in your system tray. Click it any time for captures, the library and Settings.")
            : QStringLiteral("There is no system tray here: pelmar answers to its shortcuts. Run pelmar again any time to "
                             "open Settings."),
        pageFont(15, QFont::Normal), Palette::ink2(), page);
    lead->setAlignment(Qt::AlignHCenter);
    QWidget* tray = reach.tray ? static_cast<QWidget*>(new TrayPicture(page)) : reachCard(reach, page);

    auto* login = new Card(16, page);
    login->setFixedWidth(520);
    auto* row = new QHBoxLayout(login);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(8);
    const QString loginTitle = QStringLiteral("Open pelmar at login");
    row->addWidget(textColumn(login,
                              {makeTextLabel(loginTitle, pageFont(14, QFont::Bold), Palette::ink(), login),
                               makeTextLabel(QStringLiteral("So your shortcuts always work."),
                                             pageFont(13, QFont::Normal), Palette::ink2(), login)},
                              2, Qt::AlignLeft),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* toggle = new SwitchToggle(loginTitle, login);
    toggle->setChecked(LoginItem::isEnabled());
    // The switch always shows what the autostart entry really is after a change.
    QObject::connect(toggle, &QAbstractButton::clicked, toggle, [toggle](bool on) {
        // `clicked` comes from a click and not from setChecked, so correcting the switch here does
        // not run this handler again. If the change did not take, the switch goes back.
        LoginItem::set(on);
        toggle->setChecked(LoginItem::isEnabled());
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);

    page->place = [page, headline, lead, tray, login] {
        // The tray picture and `reachCard` are both 520 x 110, so one calculation serves either.
        // With a headline 54 high and a lead of 40, the lead starts at 136, the picture at 200 and
        // the login card at 334; on an 800 px page both cards have x = 140.
        int y = centreAt(headline, page->width(), 70) + 12;
        y = centreAt(lead, page->width(), y) + 24;
        tray->move((page->width() - tray->width()) / 2, y);
        y += tray->height() + 24;
        login->setGeometry((page->width() - 520) / 2, y, 520, login->sizeHint().height());
    };
    Rise::apply(page, 0);
    return page;
}

}  // namespace pelmar::OnboardingPages
