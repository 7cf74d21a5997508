/*
 * Shows a finished recording as a floating card with a poster, a preview on hover, and actions to
 * copy, edit, save or reveal the movie. Building the card lays out its widgets and queues a file
 * job; that job's answer supplies both the poster and the tracks the preview plays, so there is no
 * preview before it arrives. Copy and Save as both go through one export path, which drives the
 * info row through the card's model and runs one export at a time. Closing the card asks a running
 * export to stop and takes the card off the shared list of open cards.
 */
#include "recorder/RecordCard.h"

#include "design/CardPlacement.h"
#include "design/Icons.h"
#include "design/LoopingVideo.h"
#include "design/Painting.h"
#include "design/SaveDialog.h"
#include "design/Segmented.h"
#include "design/Toast.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Theme.h"
#include "design/core/Typeface.h"
#include "design/core/VideoClip.h"
#include "platform/Workspace.h"
#include "platform/core/Folders.h"
#include "shell/CapturePasteboard.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/FileWork.h"
#include "shell/core/RecordingPackages.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace pelmar {

namespace {

// Seconds that the "Copied to clipboard" and "Saved" toasts stay up.
constexpr double recordToastSeconds = 2.8;

// The list holds plain pointers and owns nothing: show() adds a card, and both closing() and the
// destructor take it out, so no entry outlives its card. Being a function's static, it is built on
// first use.
QList<RecordCard*>& openRecordCards() {
    static QList<RecordCard*> cards;
    return cards;
}

// An empty member means the real dialog or beep is used; a filled one replaces it.
RecordCard::Prompts& recordCardPrompts() {
    static RecordCard::Prompts prompts;
    return prompts;
}

// Empty by default, in which case exportTo() renders with MovieExport.
RecordCard::Render& recordCardRender() {
    static RecordCard::Render render;
    return render;
}

void recordCardAlert(QWidget* card, const QString& text) {
    if (recordCardPrompts().alert) {
        recordCardPrompts().alert(card, text);
        return;
    }
    // The box is opened without waiting for an answer, so the caller goes on at once. That is why
    // it is on the heap and deletes itself on closing.
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                                card);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void recordCardBeep() {
    if (recordCardPrompts().beep)
        recordCardPrompts().beep();
    else
        QApplication::beep();
}

// The dialog asks before replacing a file.
void recordCardSavePanel(const QString& name, const std::filesystem::path& folder, ExportSettings::Format format,
                         std::function<void(std::optional<std::filesystem::path>)> answer) {
    // A replacement takes over the whole question, including the duty to call answer; an empty
    // optional means the user cancelled.
    if (recordCardPrompts().savePanel) {
        recordCardPrompts().savePanel(name, folder, format, std::move(answer));
        return;
    }
    const bool mov = format == ExportSettings::Format::mov;
    showSaveDialog(new QFileDialog(nullptr, QStringLiteral("Save as"), QString::fromStdString(folder.string())),
                   mov ? QStringLiteral("QuickTime movie (*.mov)") : QStringLiteral("MPEG-4 movie (*.mp4)"),
                   mov ? QStringLiteral("mov") : QStringLiteral("mp4"), name, std::move(answer));
}

// The dark slab under the card's content.
class RecordPlate final : public QWidget {
public:
    explicit RecordPlate(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Painting::fillAndBorder(painter, QRectF(rect()), 18, QColor(20, 20, 20), Palette::hairlineStrong());
    }
};

// The preview's frame: the poster fitted whole on the raised fill, and the
// pointer's coming and going.
class RecordPreviewFrame final : public QWidget {
public:
    RecordPreviewFrame(RecordCard* card, QWidget* parent) : QWidget(parent), card_(card) {
        setObjectName(QStringLiteral("previewFrame"));
    }
    void setPoster(const QImage& poster) {
        // QImage shares its pixels, so keeping the poster here as well as in the card costs no
        // second copy.
        poster_ = poster;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPainterPath shape = Painting::rounded(QRectF(rect()), 12);
        painter.fillPath(shape, Palette::surface200());
        if (!poster_.isNull()) {
            // Fits the whole picture and centres it. A 1600 x 900 poster in a 300 x 200 frame
            // becomes 300 x 168.75 and starts 15.625 down, leaving the raised fill visible above
            // and below.
            const QSizeF image = QSizeF(poster_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - image.width()) / 2, (height() - image.height()) / 2), image);
            painter.save();
            // The clip cuts the picture's square corners to the frame's rounded shape; save and
            // restore keep it from reaching later drawing.
            painter.setClipPath(shape);
            painter.drawImage(target, poster_);
            painter.restore();
        }
    }
    // Hover is reported by the frame alone, so the rest of the card does not start the preview.
    // The badge, play sign, scrub bar and border above it let the mouse through.
    void enterEvent(QEnterEvent*) override { card_->hover(true); }
    void leaveEvent(QEvent*) override { card_->hover(false); }

private:
    RecordCard* card_;
    QImage poster_;
};

// Drawn over the preview and its picture: the frame's border.
class RecordFrameBorder final : public QWidget {
public:
    explicit RecordFrameBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Painting::fillAndBorder(painter, QRectF(rect()), 12, Qt::transparent, Palette::hairlineStrong());
    }
};

// The time on the preview: a label on a dark chip that hugs its text.
class RecordBadge final : public QWidget {
public:
    explicit RecordBadge(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("badge"));
    }
    QString text() const { return text_; }
    void setText(const QString& text) {
        text_ = text;
        const QFontMetricsF metrics(Typeface::sans(11, QFont::DemiBold));
        // Rounds the text size up, then adds the margins that paintEvent takes off again: 8 on
        // each side, 3 above and below. Text 30.2 wide gives a chip 31 + 16 = 47 wide. The font
        // here must match the one in paintEvent, or the text no longer fits its chip.
        resize(int(std::ceil(metrics.horizontalAdvance(text))) + 16, int(std::ceil(metrics.height())) + 6);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Painting::fillRounded(painter, QRectF(rect()), 6, Painting::withAlpha(Palette::ground(), 0.8));
        painter.setFont(Typeface::sans(11, QFont::DemiBold));
        painter.setPen(Palette::ink());
        painter.drawText(QRectF(rect()).adjusted(8, 3, -8, -3), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

// The play sign over the poster.
class RecordPlayIcon final : public QWidget {
public:
    explicit RecordPlayIcon(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("playIcon"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The radius of 26 is half of the 52 the card gives this widget, so the shape is a circle.
        // The 18-wide symbol starts at 17 to sit in the middle: 17 + 18 + 17 = 52.
        Painting::fillAndBorder(painter, QRectF(rect()), 26, Painting::withAlpha(Palette::ground(), 0.7),
                                Palette::hairlineStrong());
        Icons::render(painter, QRectF(QPointF(17, 17), QSizeF(18, 18)), QStringLiteral("play.fill"), Palette::ink());
    }
};

// The 3 pt bar along the preview's bottom edge.
class RecordScrub final : public QWidget {
public:
    explicit RecordScrub(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("scrub"));
    }

protected:
    // Fills its whole area, so progress is shown by changing the widget's width, which tick() and
    // hover() do.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::accent()); }
};

// Under the preview: the length and size with the format control, or, while
// an export runs, its label, percentage and bar.
class RecordInfoRow final : public QWidget {
public:
    RecordInfoRow(RecordCardModel& model, Segmented* format, QWidget* parent)
        : QWidget(parent), model_(model), format_(format) {
        setObjectName(QStringLiteral("infoRow"));
        // The control is made without a parent; the row takes ownership of it here, while the card
        // keeps a pointer to it as well.
        format_->setParent(this);
        format_->setAccessibleName(QStringLiteral("Format for Save and Copy"));
        // Switching between the summary and the progress fades the new form
        // in (0.15 s, ease-out); progress changes themselves are not animated.
        switchFade_ = new QVariantAnimation(this);
        switchFade_->setDuration(150);
        switchFade_->setStartValue(0.0);
        switchFade_->setEndValue(1.0);
        switchFade_->setEasingCurve(Motion::easeOut());
        connect(switchFade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        // One handler serves all three model signals. The fade starts only when progress appears
        // or disappears: going from none to 0.0 fades, going from 0.3 to 0.4 just repaints.
        const auto refresh = [this] {
            const bool exporting = model_.progress().has_value();
            if (exporting != exporting_) {
                exporting_ = exporting;
                switchFade_->stop();
                switchFade_->start();
            }
            format_->setVisible(!exporting);
            update();
        };
        connect(&model_, &RecordCardModel::summaryChanged, this, refresh);
        connect(&model_, &RecordCardModel::progressChanged, this, refresh);
        connect(&model_, &RecordCardModel::progressLabelChanged, this, refresh);
    }

protected:
    // Keeps the control at its preferred size, 4 in from the right edge and centred in height. In
    // a row 300 x 30 with a hint of 90 x 24 it lands at x 206, y 3.
    void resizeEvent(QResizeEvent*) override {
        const QSize hint = format_->sizeHint();
        format_->setGeometry(width() - 4 - hint.width(), (height() - hint.height()) / 2, hint.width(),
                             hint.height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fade's value counts only while it runs; otherwise the row is painted at full
        // opacity, also before the first fade.
        if (switchFade_->state() == QAbstractAnimation::Running)
            painter.setOpacity(switchFade_->currentValue().toReal());
        const QFont font = Typeface::sans(12, QFont::DemiBold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QRectF inner = QRectF(rect()).adjusted(4, 0, -4, 0);
        if (const auto progress = model_.progress()) {
            const qreal line = std::ceil(metrics.height());
            // Centres the text line, a gap of 6 and the bar of 4 as one block. With a row 30 high
            // and a line of 15, the block is 25 high and starts at 2.5, and the bar starts at
            // 23.5.
            const qreal top = (height() - (line + 6 + 4)) / 2;
            const QRectF text(inner.left(), top, inner.width(), line);
            painter.setPen(Palette::ink2());
            const QString percent = RecordCardText::percent(*progress);
            painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter, percent);
            painter.setPen(Palette::ink());
            // The percentage is measured first and keeps its full width; the label gets what is
            // left, less a gap of 8, and is shortened with an ellipsis when it is longer.
            const qreal room = inner.width() - metrics.horizontalAdvance(percent) - 8;
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(model_.progressLabel(), Qt::ElideRight, room));
            const QRectF bar(inner.left(), text.bottom() + 6, inner.width(), 4);
            painter.fillPath(Painting::capsule(bar), Palette::hairlineStrong());
            // The clamp keeps the green part inside the bar for values outside 0 to 1. At exactly
            // 0 nothing green is drawn, so no sliver shows at the start.
            const QRectF done(bar.topLeft(), QSizeF(bar.width() * std::clamp(*progress, 0.0, 1.0), 4));
            if (done.width() > 0)
                painter.fillPath(Painting::capsule(done), Palette::green());
            return;
        }
        painter.setPen(Palette::ink2());
        // The summary may reach to 8 short of the format control, so a longer text is elided and
        // never runs beneath it.
        const qreal room = format_->x() - inner.left() - 8;
        painter.drawText(QRectF(inner.left(), 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(model_.summary(), Qt::ElideRight, room));
    }

private:
    RecordCardModel& model_;
    Segmented* format_;
    QVariantAnimation* switchFade_;
    bool exporting_ = false;
};

// Ties each tile to the method it calls; build() hands the table to addActionRow() together with
// the card.
const CardAction<RecordCard> recordTileSpecs[] = {
    {"doc.on.doc", "Copy", "C", &RecordCard::copyVideo},
    {"pencil.line", "Edit", "E", &RecordCard::edit},
    {"arrow.down.to.line", "Save as", "S", &RecordCard::saveAs},
    {"folder", "Show in Folder", "F", &RecordCard::reveal},
};

// The index must follow the order in which build() lists the segments, mp4 first and mov second;
// the handler there maps the index back the same way.
int formatIndex(ExportSettings::Format format) { return format == ExportSettings::Format::mov ? 1 : 0; }

// What the poster job brings back: the picture or why there is none, and
// the package's checked tracks, which the preview plays.
struct PosterRead {
    // When this is null, error says why. The tracks can still be set then, so a recording without
    // a poster may still have a preview.
    QImage image;
    QString error;
    std::shared_ptr<const PackageTracks> tracks;
};

// Runs as a file job on its own copy of the session and touches no widget. Each failure returns
// early with error filled in, along with whatever tracks were found by then.
PosterRead readPoster(const RecordingSession& session) {
    PosterRead read;
    read.tracks = session.tracks;
    if (!read.tracks || read.tracks->screen() < 0) {
        // A record straight from the recorder: open the package's own files.
        auto loaded = RecordingSession::load(session.folder());
        if (!loaded) {
            read.error = loaded.error().description();
            return read;
        }
        read.tracks = loaded->tracks;
    }
    // Opens only the screen track, scaled to the poster box, since a single picture is needed.
    auto reader = ClipReaders::open(ClipSource{{}, read.tracks->screen()}, ClipScale{RecordCard::posterBox, false});
    if (!reader) {
        read.error = reader.error();
        return read;
    }
    // A newly opened reader already stands at the start, so a time of 0 needs no seek. The seek's
    // result is dropped on purpose: whatever frame comes next is used, and only a missing frame
    // counts as an error.
    const double at = RecordCardText::posterTime(session.duration);
    if (at > 0)
        (void)(*reader)->seek(at);
    if (auto frame = (*reader)->next())
        read.image = std::move(frame->image);
    else
        read.error = QStringLiteral("The recording has no picture to show.");
    return read;
}

}  // namespace

void RecordCard::setRender(Render render) { recordCardRender() = std::move(render); }

void RecordCard::setPrompts(Prompts prompts) { recordCardPrompts() = std::move(prompts); }

// Cards in the order they were shown. One made with the constructor alone is not listed; only
// show() adds it.
const QList<RecordCard*>& RecordCard::open() { return openRecordCards(); }

// Returns the folder that copied movies are written to, making it if needed, or a sentence for the
// user.
std::expected<std::filesystem::path, QString> RecordCard::copiesFolder() {
    const auto scratch = Folders::largeScratch();
    if (!scratch)
        return std::unexpected(QString::fromStdString(scratch.error()));
    const std::filesystem::path folder = *scratch / RecordCopies::folderName;
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    // The result of create_directory is not used, as it also returns false when the folder already
    // exists; this test decides instead. symlink_status does not follow links, so a link with the
    // folder's name is refused even when it points to a directory.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return std::unexpected(QStringLiteral("The folder for copied movies could not be made."));
    return folder;
}

void RecordCard::removeOldCopies() {
    const auto scratch = Folders::largeScratch();
    if (!scratch)
        return;
    // The limit is taken from the file system's own clock, the one that file times are measured
    // in.
    RecordCopies::removeOlderThan(*scratch / RecordCopies::folderName,
                                  std::filesystem::file_time_type::clock::now() - RecordCopies::keptFor);
}

// Keeps its own copy of the session, so the caller's may go away. The timers are set up before
// build() and loadPoster(), which leave the card ready to be shown.
RecordCard::RecordCard(const RecordingSession& session)
    : FloatingCard(QSize(width, height)), session_(session), renderer_(MovieExport::makeRenderer()) {
    // The card takes the keyboard: its actions have keys.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(width, height);
    setWindowTitle(QStringLiteral("Recording"));
    hoverTimer_.setSingleShot(true);
    hoverTimer_.setInterval(hoverDelayMs);
    connect(&hoverTimer_, &QTimer::timeout, this, &RecordCard::startPreview);
    tickTimer_.setInterval(tickMs);
    connect(&tickTimer_, &QTimer::timeout, this, [this] {
        // Checked on each tick, as the package can be moved or deleted while the preview plays.
        // hover(false) also stops this timer, so the check does not repeat.
        if (!packageHasScreen()) {
            hover(false);  // the package went away: the preview stops
            return;
        }
        if (video_)
            tick(video_->position());
    });
    build();
    loadPoster();
}

// Covers a card destroyed without being closed; after closing() both steps change nothing.
RecordCard::~RecordCard() {
    exportStop_.request_stop();
    openRecordCards().removeAll(this);
}

// Siblings made later lie above earlier ones, so the order here is the stacking order: the plate
// comes first, beneath everything, and inside the frame the border comes last, above scrub bar,
// badge and play sign.
void RecordCard::build() {
    GlassView* content = glass();

    plate_ = new RecordPlate(content);
    plate_->setGeometry(0, 0, width, height);

    handle_ = addDragHandle(width);

    auto* frame = new RecordPreviewFrame(this, content);
    frame_ = frame;
    frame_->setGeometry(10, 44, width - 20, 200);
    scrub_ = new RecordScrub(frame_);
    // Starts with no width, so the bar stays unseen until the preview ticks.
    scrub_->setGeometry(0, frame_->height() - 3, 0, 3);
    auto* badge = new RecordBadge(frame_);
    badge->setText(RecordCardText::clock(session_.duration));
    badge->move(10, 10);
    badge_ = badge;
    playIcon_ = new RecordPlayIcon(frame_);
    playIcon_->setGeometry((frame_->width() - 52) / 2, (frame_->height() - 52) / 2, 52, 52);
    (new RecordFrameBorder(frame_))->setGeometry(frame_->rect());

    formatControl_ = new Segmented({rawValue(ExportSettings::Format::mp4), rawValue(ExportSettings::Format::mov)});
    formatControl_->setSelection(formatIndex(model_.format()));
    connect(formatControl_, &Segmented::activated, this, [this](int index) {
        model_.setFormat(index == 1 ? ExportSettings::Format::mov : ExportSettings::Format::mp4);
    });
    info_ = new RecordInfoRow(model_, formatControl_, content);
    info_->setGeometry(10, 254, width - 20, 30);

    tiles_ = addActionRow(this, width, 292, recordTileSpecs);

    close_ = addCloseButton();

    // The lambda is called on the spot. If the screen file's size can't be read it gives no value;
    // without the check, file_size's error value of -1 would be taken for a size.
    model_.setSummary(RecordCardText::summary(session_.duration, [&]() -> std::optional<qint64> {
        std::error_code ec;
        const auto bytes =
            std::filesystem::file_size(session_.folder() / RecordingSession::screenName, ec);
        return ec ? std::nullopt : std::optional<qint64>(qint64(bytes));
    }()));
}

void RecordCard::loadPoster() {
    // The job captures a copy of the session, so it reads nothing from the card while it works.
    // The second function receives the result and is the one that touches widgets.
    const bool started = FileWork::runThen(this, [session = session_] { return readPoster(session); },
                                           [this](PosterRead read) {
                                               posterLoaded_ = true;
                                               // Built even when the poster failed, as the preview
                                               // needs only the tracks.
                                               if (read.tracks && read.tracks->screen() >= 0) {
                                                   // Muted: the clip reader decodes no sound.
                                                   video_ = new LoopingVideo(ClipSource{{}, read.tracks->screen()},
                                                                             frame_);
                                                   video_->setFit(true);
                                                   video_->setCornerRadius(12);
                                                   video_->setGeometry(frame_->rect());
                                                   // Hidden explicitly, because isPreviewing() goes by
                                                   // this flag; startPreview() shows it after the hover
                                                   // delay.
                                                   video_->hide();
                                                   // Made after the other children of the frame, the
                                                   // video would lie on top of them; this puts it below
                                                   // the scrub bar, and so below badge, play sign and
                                                   // border too.
                                                   video_->stackUnder(scrub_);
                                               }
                                               if (!read.image.isNull()) {
                                                   poster_ = std::move(read.image);
                                                   static_cast<RecordPreviewFrame*>(frame_)->setPoster(poster_);
                                               } else if (isVisible() && !isClosed()) {
                                                   recordCardAlert(this, read.error);
                                               }
                                               emit posterReady();
                                           });
    if (!started)
        posterLoaded_ = true;  // too much file work queued: the frame stays empty
}

// Asks for isHidden rather than isVisible, so the answer depends on the video's own show and hide,
// not on whether the card is on screen.
bool RecordCard::isPreviewing() const { return video_ && !video_->isHidden(); }

QString RecordCard::badgeText() const { return static_cast<RecordBadge*>(badge_)->text(); }

// Entering only starts the delay; startPreview() does the rest when it runs out. Leaving undoes
// all that a preview changes, and is harmless when none has begun.
void RecordCard::hover(bool hovering) {
    // Stopping first means that a pointer which leaves before the delay is over starts no preview.
    hoverTimer_.stop();
    if (hovering) {
        hoverTimer_.start();
        return;
    }
    tickTimer_.stop();
    if (video_) {
        video_->hide();
        // Puts the video back to its start, so the next hover begins there.
        video_->rewind();
    }
    scrub_->setGeometry(0, frame_->height() - 3, 0, 3);
    playIcon_->show();
    static_cast<RecordBadge*>(badge_)->setText(RecordCardText::clock(session_.duration));
}

// The error code overload makes a missing or unreadable file a plain false and not an exception,
// which matters as this runs from a timer.
bool RecordCard::packageHasScreen() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(session_.folder() / RecordingSession::screenName, ec);
}

void RecordCard::startPreview() {
    // The conditions are tested again here because things can change during the delay. Without a
    // video, because the poster job has not answered or found no screen track, the poster simply
    // stays.
    if (isClosed() || !video_ || !packageHasScreen()) return;
    video_->show();
    playIcon_->hide();
    tickTimer_.start();
}

// Moves the bar and shows the time played on the badge in place of the full length. The duration
// test is written so that zero, negative and NaN all return before the fraction is worked out.
void RecordCard::tick(double seconds) {
    if (!isPreviewing() || !(session_.duration > 0))
        return;
    const double fraction = RecordCardText::scrubFraction(seconds, session_.duration);
    // A fraction of 0.5 in a frame 300 wide makes the bar 150 wide.
    scrub_->setGeometry(0, frame_->height() - 3, int(std::lround(fraction * frame_->width())), 3);
    static_cast<RecordBadge*>(badge_)->setText(RecordCardText::clock(seconds));
}

// When no position can be worked out, the card stays where it is.
void RecordCard::place() {
    if (const auto origin = CardPlacement::centredUnderPointer(QSize(width, height)))
        move(*origin);
}

// The card is listed and placed before it is presented, so it first appears in its final position.
// The returned pointer does not hand over ownership.
RecordCard* RecordCard::show(const RecordingSession& session) {
    auto* card = new RecordCard(session);
    openRecordCards().append(card);
    card->place();
    card->present(true);
    card->activateWindow();
    return card;
}

// Ends everything that could still act on the card: the export is asked to stop, and with the
// hover timer off no preview can start after the close.
void RecordCard::closing() {
    exportStop_.request_stop();
    hoverTimer_.stop();
    tickTimer_.stop();
    if (video_) video_->hide();  // stops the preview
    openRecordCards().removeAll(this);
}

void RecordCard::edit() {
    if (isClosed()) return;
    // The renderer is moved into the editor below, so it has to exist first. An empty renderer_ is
    // refilled the same way in exportTo().
    if (!renderer_)
        renderer_ = MovieExport::makeRenderer();
    RecordingPackages::shared().openEditor(std::make_shared<const RecordingSession>(session_),
                                           std::move(renderer_));
    closeCard();
}

void RecordCard::reveal() {
    if (isClosed()) return;
    Workspace::shared().reveal(session_.folder() / RecordingSession::screenName);
    closeCard();
}

// Renders the take to url and calls done only if that succeeded and the card is still open. A
// second call during an export just beeps and leaves the first one running.
void RecordCard::exportTo(const std::filesystem::path& url, const QString& label,
                          std::function<void(const std::filesystem::path&)> done) {
    if (exporting_) {
        recordCardBeep();
        return;
    }
    // The take's own edit, in memory, with the card's format: "project.json" stays as it is.
    EditorProject project = session_.loadProject();
    project.exportSettings.format = model_.format();
    model_.setProgressLabel(label);
    model_.setProgress(0.0);
    // Set before the render starts, since the progress callback ignores values while this is
    // false.
    exporting_ = true;
    // A stop source stays stopped once asked, so each export gets a fresh one; closing() and the
    // destructor then reach the export now running.
    exportStop_ = std::stop_source();
    // Progress may still be reported after the card is gone, so the callback goes through a
    // guarded pointer instead of this.
    QPointer<RecordCard> self(this);
    auto progress = [self](double value) {
        // The bar never shows 100 %: success closes the card.
        if (self && self->exporting_)
            self->model_.setProgress(std::min(value, 0.99));
    };
    // Taken as a copy, so replacing the shared function later does not affect this export.
    Render render = recordCardRender();
    if (!render) {
        if (!renderer_)
            renderer_ = MovieExport::makeRenderer();
        render = [renderer = renderer_.get()](const EditorProject& project, const RecordingSession& session,
                                              const std::filesystem::path& destination,
                                              std::function<void(double)> progress, std::stop_token stop) {
            return MovieExport::render(*renderer, project, session, destination, std::move(progress),
                                       std::move(stop));
        };
    }
    // The renderer writes a hidden sibling and renames it only when complete,
    // so nothing is deleted first: a failed Save as leaves the old file whole.
    // The renderer opens and checks the package again: one removed since the
    // card opened fails with the renderer's own sentence.
    RecordingSession take = session_;
    // Clears the tracks in the local copy only; session_ keeps its own.
    take.tracks.reset();
    // With the card as context, the continuation runs on the card's thread and may touch widgets,
    // and it does not run if the card has been destroyed.
    render(project, take, url, progress, exportStop_.get_token())
        .then(this, [this, url, done = std::move(done)](MovieExport::Result result) {
            // Cleared first on success and failure alike, so a late progress value can't bring the
            // bar back after the model is reset below.
            exporting_ = false;
            if (result && !isClosed()) {
                done(url);
            } else if (!result) {
                // Only a RenderError is told to the user. Any other kind of error, like any
                // failure after the card has closed, ends quietly with the bar cleared.
                const auto* error = std::get_if<RenderError>(&result.error());
                if (error && !isClosed()) recordCardAlert(this, error->description());
            }
            // No value turns the info row back to the summary and shows the format control again.
            model_.setProgress(std::nullopt);
            emit exportEnded();
        });
}

// The clipboard gets a file, not movie data, so the movie is first exported to the copies folder
// and must stay there after the card closes; removeOldCopies() clears it out later by age.
void RecordCard::copyVideo() {
    if (isClosed()) return;
    // Tested before the folder is made, so a refused copy leaves nothing on disk.
    if (exporting_) {
        recordCardBeep();
        return;
    }
    const auto folder = copiesFolder();
    if (!folder) {
        recordCardAlert(this, folder.error());
        return;
    }
    const auto format = model_.format();
    const std::filesystem::path url =
        *folder / RecordCardText::movieName(session_.folderName, format).toStdString();
    // Runs only after a complete export, so the clipboard never points to an unfinished movie and
    // keeps its old content if the export fails.
    exportTo(url, RecordCardText::copyLabel(format), [this](const std::filesystem::path& written) {
        Capture::copyToPasteboard({written}, QApplication::clipboard());
        closeCard();
        Toast::show(QStringLiteral("Copied to clipboard"), QString(), QStringLiteral("doc.on.doc"),
                    recordToastSeconds);
    });
}

void RecordCard::saveAs() {
    if (isClosed()) return;
    const auto format = model_.format();
    // The save dialog is not a child of the card and can outlive it, so the answer checks this
    // pointer before using the card.
    QPointer<RecordCard> self(this);
    // Suggests the movie's name in the capture library's folder; the format is read once, so the
    // name, the dialog's file type and the progress label agree.
    recordCardSavePanel(RecordCardText::movieName(session_.folderName, format), Capture::libraryFolder(), format,
                        [self, format](std::optional<std::filesystem::path> chosen) {
                            if (!chosen || !self || self->isClosed()) return;  // cancelled, or the card is gone
                            self->exportTo(*chosen, RecordCardText::saveLabel(format),
                                           [self](const std::filesystem::path& written) {
                                               self->closeCard();
                                               Toast::show(QStringLiteral("Saved"),
                                                           QString::fromStdString(written.filename().string()),
                                                           QStringLiteral("square.and.arrow.down"),
                                                           recordToastSeconds);
                                           });
                        });
}

}  // namespace pelmar
