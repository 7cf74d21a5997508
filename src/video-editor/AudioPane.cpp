/*
 * Builds the inspector's sound and cursor panes and brings a picked music file into the
 * recording's package. Controls write their values into the project through the model, and sync()
 * carries the project's values back to them. A picked file that has to be copied is checked,
 * written under a temporary name and renamed once complete; the project refers to it only after
 * that. A refusal comes back as a sentence shown under the button, and the project stays as it
 * was.
 */
#include "design/PButton.h"
#include "platform/core/NoReplace.h"
#include "design/Segmented.h"
#include "design/SwitchToggle.h"
#include "design/core/Palette.h"
#include "video-editor/InspectorPanes.h"
#include "video-editor/core/InspectorTexts.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace fs = std::filesystem;

// --- Music into the package ---------------------------------------------------

namespace {

// In bytes, 1 GiB. A file of exactly this size is still accepted.
constexpr off_t kLargestMusic = off_t(1) << 30;

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString cannotAdd(int error) { return QStringLiteral("The music could not be added: ") + systemReason(error); }

// Closes a descriptor when it goes out of scope.
struct OwnedFd {
    // -1 stands for nothing open, so an early return closes nothing. One object owns one
    // descriptor; a copy would close the same number twice.
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies from the current position to the end of the source, where read gives 0. Calls interrupted
// by a signal are repeated; on false the caller takes the reason from errno.
bool copyAll(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        // A write may take less than it was given. If 400,000 of 1,000,000 bytes went out, the
        // next round sends the remaining 600,000 from there.
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t put = ::write(to, buffer.data() + sent, std::size_t(got - sent));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            sent += put;
        }
    }
}

}  // namespace

std::expected<fs::path, QString> musicInPackage(const fs::path& picked, const fs::path& package) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link is refused below even when it points to a
    // plain file.
    if (::lstat(picked.c_str(), &st) != 0) return std::unexpected(cannotAdd(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(QStringLiteral("Only a plain file can be added as music."));
    // A file this check accepts is used where it lies, without a copy, and the size limit does not
    // apply to it.
    if (RecordingSession::isPlainFile(picked, package)) return picked;
    if (st.st_size > kLargestMusic) return std::unexpected(QStringLiteral("The music file is larger than 1 GiB."));

    // O_NOFOLLOW makes the open fail if a link has taken the file's place since the check above.
    OwnedFd source{::open(picked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (source.fd < 0) return std::unexpected(cannotAdd(errno));
    // The file opened is the one checked: still a plain file of a bounded size.
    if (::fstat(source.fd, &st) != 0) return std::unexpected(cannotAdd(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(QStringLiteral("Only a plain file can be added as music."));
    if (st.st_size > kLargestMusic) return std::unexpected(QStringLiteral("The music file is larger than 1 GiB."));

    const fs::path folder = package / "music";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(cannotAdd(errno));
    struct stat folderStat {};
    // EEXIST says only that the name is taken, perhaps by a file or a link, so what stands there
    // has to be looked at.
    if (::lstat(folder.c_str(), &folderStat) != 0) return std::unexpected(cannotAdd(errno));
    if (!S_ISDIR(folderStat.st_mode)) return std::unexpected(cannotAdd(ENOTDIR));

    const std::string name = picked.filename().string();
    fs::path temporary;
    OwnedFd target;
    // O_EXCL refuses a name already in use, and only that failure leads to another random name;
    // any other error ends the attempt.
    for (int attempt = 0; attempt < 100 && target.fd < 0; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, ".%08x.part", QRandomGenerator::system()->generate());
        // Cut to 200 bytes to leave room for the additions: the dot, 200 and the 14 of the tag
        // make 215, below the usual limit of 255 for a file name.
        temporary = folder / ('.' + name.substr(0, 200) + tag);
        target.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (target.fd < 0 && errno != EEXIST) return std::unexpected(cannotAdd(errno));
    }
    if (target.fd < 0) return std::unexpected(cannotAdd(EEXIST));
    // Every failure once the temporary file exists has to go through here, or the file would stay
    // in the package. The error is passed by value because unlink may change errno.
    const auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return std::unexpected(cannotAdd(error));
    };
    // Synced before the rename, so that the final name does not appear ahead of the data reaching
    // the disk.
    if (!copyAll(source.fd, target.fd) || ::fsync(target.fd) != 0) return fail(errno);

    // Named without replacing anything: "song.mp3", else "song-2.mp3", "song-3.mp3", ...
    const auto named = NoReplace::renameNumbered(temporary, folder / name);
    if (!named) return fail(named.error());
    return *named;
}

std::optional<fs::path> chooseMusicFile(QWidget* parent) {
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes())
        if (type.name().startsWith(QLatin1String("audio/"))) patterns += type.globPatterns();
    // Several audio types share patterns, which would otherwise repeat in the filter.
    patterns.removeDuplicates();
    QFileDialog dialog(parent, QStringLiteral("Add music"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Audio (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fs::path(dialog.selectedFiles().front().toStdString());
}

// --- Audio pane -----------------------------------------------------------------

AudioPane::AudioPane(VideoEditorModel& model, std::function<void()> endEdit, MusicChooser chooser, QWidget* parent)
    : ModelPane(model, std::move(endEdit), parent), chooser_(std::move(chooser)) {
    // Without a microphone the group is disabled but still built, so sync() can set its controls
    // without asking whether they exist.
    const bool hasMic = model_.session().micFileName.has_value();
    if (!hasMic) {
        noMic_ = new Hint(QStringLiteral("This take has no microphone track."));
        add(noMic_);
    }
    micGroup_ = new QWidget;
    auto* mic = new QVBoxLayout(micGroup_);
    mic->setContentsMargins(0, 0, 0, 0);
    mic->setSpacing(14);
    gain_ = sliderRow(QStringLiteral("Mic gain"), -12, 12, [this](double v) {
        model_.binding<double>([](EditorProject& p) -> double& { return p.audio.micGainDecibels; }, QStringLiteral("gain"))
            .set(v);
    });
    mic->addWidget(gain_);
    mute_ = new SwitchToggle(QStringLiteral("Mute"));
    // Listens to clicked, which setChecked does not emit; otherwise sync() showing a value would
    // send it back as an edit.
    connect(mute_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.audio.isMuted; }, QStringLiteral("mute")).set(on);
    });
    mic->addWidget(new Row(QStringLiteral("Mute"), mute_));
    normalize_ = new SwitchToggle(QStringLiteral("Normalize"));
    connect(normalize_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.audio.normalizes; }, QStringLiteral("normalize"))
            .set(on);
    });
    mic->addWidget(new Row(QStringLiteral("Normalize"), QStringLiteral("Evens out loud and quiet parts."), normalize_));
    for (QWidget* w : {static_cast<QWidget*>(mute_), static_cast<QWidget*>(normalize_)}) w->setFocusPolicy(Qt::NoFocus);
    micGroup_->setEnabled(hasMic);
    add(micGroup_);

    music_ = new Panel(false);
    add(music_);
    // Comes after the controls are built, since sync() uses them unconditionally.
    follow();
}

void AudioPane::buildMusic() {
    const bool has = model_.project().audio.music.has_value();
    // Rebuilt only when music appears or goes. A change of volume or file keeps the same widgets,
    // so the slider survives its own drag.
    if (musicShown_ == has) return;
    musicShown_ = has;
    while (QLayoutItem* item = music_->column()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Only one of the two sets of controls is built below; the pointers of the other stay null.
    addMusic_ = removeMusic_ = nullptr;
    volume_ = nullptr;
    musicName_ = nullptr;
    music_->add(new PLabel(QStringLiteral("Music"), PLabel::Style::section));
    if (!has) {
        addMusic_ = new PButton(QStringLiteral("Add music"), {PButtonStyle::Kind::ghost, true, false});
        addMusic_->setFocusPolicy(Qt::NoFocus);
        connect(addMusic_, &QAbstractButton::clicked, this, &AudioPane::chooseMusic);
        music_->column()->addWidget(addMusic_, 0, Qt::AlignLeft);
    } else {
        musicName_ = paneText(QString(), 13, QFont::DemiBold, Palette::ink());
        music_->add(musicName_);
        volume_ = sliderRow(QStringLiteral("Volume"), 0, 1, [this](double v) {
            model_.edit(QStringLiteral("music-volume"), [v](EditorProject& p) {
                // Changes the volume of music that is there, and does not create a track when
                // there is none.
                if (p.audio.music) p.audio.music->volume = v;
            });
        });
        music_->add(volume_);
        removeMusic_ = new PButton(QStringLiteral("Remove music"), {PButtonStyle::Kind::destructive, true, false});
        removeMusic_->setFocusPolicy(Qt::NoFocus);
        connect(removeMusic_, &QAbstractButton::clicked, this,
                [this] { model_.edit(std::nullopt, [](EditorProject& p) { p.audio.music.reset(); }); });
        music_->column()->addWidget(removeMusic_, 0, Qt::AlignLeft);
    }
    // Why the last pick was not added, under the button.
    musicError_ = paneText(QString(), 12, QFont::Normal, Palette::danger());
    musicError_->setWordWrap(true);
    musicError_->hide();
    music_->add(musicError_);
}

void AudioPane::chooseMusic() {
    // A pane built without a chooser acts as if the dialog had been cancelled.
    const std::optional<fs::path> picked = chooser_ ? chooser_(window()) : std::nullopt;
    if (!picked) return;
    const auto kept = musicInPackage(*picked, model_.session().folder());
    if (!kept) {
        musicError_->setText(kept.error());
        musicError_->show();
        return;
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(kept->string()));
    // Reached only with a usable file. The volume starts at 0.3 on the slider's scale of 0 to 1.
    // When there was no music before, the next sync() rebuilds the panel, which also replaces an
    // earlier error text.
    model_.edit(std::nullopt, [&](EditorProject& p) { p.audio.music = MusicTrack{url, 0.3}; });
}

void AudioPane::sync() {
    const AudioMix& audio = model_.project().audio;
    gain_->show(audio.micGainDecibels, InspectorTexts::decibels(audio.micGainDecibels));
    mute_->setChecked(audio.isMuted);
    normalize_->setChecked(audio.normalizes);
    // Has to run before the music controls are used: the name and volume exist only after it has
    // built the panel for a project with music.
    buildMusic();
    if (audio.music) {
        musicName_->setText(QFileInfo(audio.music->url.toLocalFile()).fileName());
        volume_->show(audio.music->volume, InspectorTexts::truncatedPercent(audio.music->volume));
    }
}

// --- Cursor pane ------------------------------------------------------------------

CursorPane::CursorPane(VideoEditorModel& model, std::function<void()> endEdit, QWidget* parent)
    : ModelPane(model, std::move(endEdit), parent) {
    // The labels must stay in the order of CursorStyle::allLooks, because the index of the chosen
    // segment is used directly as a position in that list.
    look_ = new Segmented({QStringLiteral("Arrow"), QStringLiteral("Dot"), QStringLiteral("Hidden")});
    connect(look_, &Segmented::activated, this, [this](int index) {
        model_.binding<CursorStyle::Look>([](EditorProject& p) -> CursorStyle::Look& { return p.cursor.look; },
                                          QStringLiteral("cursor-look"))
            .set(CursorStyle::allLooks[std::size_t(index)]);
    });
    add(new Row(QStringLiteral("Look"), look_));
    smooth_ = new SwitchToggle(QStringLiteral("Smooth movement"));
    connect(smooth_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.cursor.smoothsMovement; }, QStringLiteral("smooth"))
            .set(on);
    });
    add(new Row(QStringLiteral("Smooth movement"), QStringLiteral("Redraws the cursor on a calm path."), smooth_));
    size_ = sliderRow(QStringLiteral("Size"), 0.8, 3.0, [this](double v) {
        model_.binding<double>([](EditorProject& p) -> double& { return p.cursor.size; }, QStringLiteral("cursor-size"))
            .set(v);
    });
    add(size_);
    ripple_ = new SwitchToggle(QStringLiteral("Click ripple"));
    connect(ripple_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.binding<bool>([](EditorProject& p) -> bool& { return p.cursor.highlightsClicks; }, QStringLiteral("ripple"))
            .set(on);
    });
    add(new Row(QStringLiteral("Click ripple"), ripple_));
    for (QWidget* w : {static_cast<QWidget*>(smooth_), static_cast<QWidget*>(ripple_)}) w->setFocusPolicy(Qt::NoFocus);
    follow();
}

void CursorPane::sync() {
    const CursorStyle& cursor = model_.project().cursor;
    const auto look = std::find(CursorStyle::allLooks.begin(), CursorStyle::allLooks.end(), cursor.look);
    // The reverse of the click handler: the look's distance from the start of the list is its
    // segment, so the first look gives 0.
    look_->setSelection(int(look - CursorStyle::allLooks.begin()));
    smooth_->setChecked(cursor.smoothsMovement);
    size_->show(cursor.size, InspectorTexts::times(cursor.size));
    ripple_->setChecked(cursor.highlightsClicks);
}

}  // namespace pelmar
