// A recording's project as the editor opens it from its package, then the
// editor's edits, each taken from the bytes: cuts, deletions, retimed clips,
// zooms, marks, settings, undo and redo. After every one the project can be
// stored, the history is bounded, the selection names something that is
// there, the playhead is on the recording and what plays and zooms is sane;
// a cut changes nothing that plays; undo then redo gives the project back;
// and the project as saved at the end loads back equal.
#include "FuzzHarness.h"

#include "recording-model/core/RecordingStore.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/support/FakePlayer.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QSet>
#include <bit>
#include <cmath>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using pelmar::fuzz::Bytes;
using pelmar::fuzz::expect;

// The package has no screen track, so nothing is ever built or exported.
class NoRenderer final : public pelmar::EditorRenderer {
public:
    // Neither method returns a future: being called at all is the failure that is reported.
    QFuture<PlayerItemResult> playerItem(const pelmar::EditorProject&, const pelmar::RecordingSession&) override {
        pelmar::fuzz::broken("a package without video builds no preview");
    }
    QFuture<RenderResult> render(const pelmar::EditorProject&, const pelmar::RecordingSession&, const fs::path&,
                                 std::function<void(double)>, std::stop_token) override {
        pelmar::fuzz::broken("the harness exports nothing");
    }
};

// A time or amount: mostly plain, sometimes negative, huge or not a number.
double number(Bytes& in, double duration) {
    // Remainders 5 to 7 share the default, so plain amounts from 0 to 655.35 are the most
    // frequent. The float case takes raw bits and so includes infinities and not-a-number, and the
    // duration itself tests the exact end of the recording.
    switch (in.take(1) % 8) {
    case 0: return -double(in.take(2)) / 100;
    case 1: return double(std::bit_cast<float>(in.take(4)));
    case 2: return 0;
    case 3: return duration;
    case 4: return double(in.take(4)) / 1000;
    default: return double(in.take(2)) / 100;
    }
}

// Gives the id of some item in the list, or none when it is empty. The index byte is read before
// the empty test, so a pick uses one byte either way. An index of 7 in a list of 3 gives item 1.
template <class List>
std::optional<QUuid> pick(Bytes& in, const List& list) {
    const std::uint32_t index = in.take(1);
    if (list.isEmpty()) return std::nullopt;
    return list[qsizetype(index % std::uint32_t(list.size()))].id;
}

// The playing time of the kept clips, each divided by its speed: a clip from 0 to 10 at speed 2
// adds 5.
double playing(const pelmar::EditorProject& project, double duration) {
    double total = 0;
    for (const pelmar::VideoSegment& s : project.keptSegments(duration)) total += (s.end - s.start) / s.speed;
    return total;
}

// The rules that hold between edits whatever the last one was. The harness calls this on the
// freshly opened project and again after each step, so a failure points at the step just taken.
void checkModel(const pelmar::VideoEditorModel& model) {
    using namespace pelmar;
    const EditorProject& project = model.project();
    const double duration = model.session().duration;
    const auto stored = RecordingStore::encode(project);
    expect(stored.has_value(), "the project can always be stored",
           stored ? "" : stored.error().description().toStdString());
    expect(model.undoStack().size() <= VideoEditorModel::historyLimit, "the history is bounded");
    // Having no selection is fine. The ids of clips, zooms and marks go into one set, so this
    // catches a selection left behind by a deletion or an undo, whichever kind it was.
    if (const auto& selected = model.selection()) {
        QSet<QUuid> ids;
        for (const auto& s : project.segments) ids.insert(s.id);
        for (const auto& z : project.zooms) ids.insert(z.id);
        for (const auto& m : project.marks) ids.insert(m.id);
        expect(ids.contains(selected->id), "the selection names something in the project");
    }
    // A playhead that is not a number fails here as well, since comparisons with it are false.
    const double playhead = model.playhead();
    expect(playhead >= 0 && playhead <= std::max(0.0, duration), "the playhead is on the recording",
           std::to_string(playhead));
    expect(!project.keptSegments(duration).isEmpty(), "something always plays");
    const double output = project.outputDuration(duration);
    expect(std::isfinite(output) && output >= 0, "the edited movie has a length", std::to_string(output));
    // The rectangle is in fractions of the picture, so 0 to 1 is the whole of it. The slack allows
    // for rounding at the edges, as when an origin and a width add up to slightly more than 1. An
    // empty rectangle is refused too.
    const QRectF zoom = project.zoomRect(playhead, model.sortedCursor());
    const double slack = 1e-9;
    expect(std::isfinite(zoom.x()) && std::isfinite(zoom.y()) && zoom.width() > 0 && zoom.height() > 0 &&
               zoom.left() >= -slack && zoom.top() >= -slack && zoom.right() <= 1 + slack &&
               zoom.bottom() <= 1 + slack,
           "the zoom shows part of the picture",
           std::to_string(zoom.x()) + " " + std::to_string(zoom.y()) + " " + std::to_string(zoom.width()));
}

}  // namespace

PELMAR_FUZZ_HARNESS(project_edits) {
    using namespace pelmar;
    // "project.json" up to a NUL byte (none when empty), then the recording's
    // length and pointer, then the edits.
    const std::size_t split = bytes.find('\0');
    // Without the separating NUL byte there would be no recording and no edits to read, so such
    // input is passed over.
    if (split == std::string_view::npos) return;
    const std::string_view json = bytes.substr(0, split);
    Bytes in(bytes.substr(split + 1));

    const fs::path package = fuzz::scratch() / "Take.pelmarproj";
    std::error_code ec;
    // The folder is shared by all runs, so what an earlier input left has to go first, or its
    // project would be opened in this one.
    fs::remove_all(package, ec);
    fs::create_directories(package);
    // Empty text writes no file, which tests opening a package without a stored project. The
    // stream is a temporary that closes at the end of this statement, so the file is complete
    // before the model is built.
    if (!json.empty()) std::ofstream(package / RecordingSession::projectName, std::ios::binary)
                           .write(json.data(), std::streamsize(json.size()));

    RecordingSession session;
    session.folderName = QStringLiteral("Take");
    session.packageURL = package;
    // Three bytes in thousandths give a length from 0 to about 16777, so a recording of no length
    // is tried too.
    session.duration = double(in.take(3)) / 1000;
    // Each side is 1 to 4000, never zero.
    session.screenSize = QSizeF(in.take(2) % 4000 + 1, in.take(2) % 4000 + 1);
    // Up to 15 pointer samples are appended just as the bytes give them, without sorting;
    // checkModel uses the model's own sorted list.
    for (std::uint32_t n = in.take(1) % 16; n > 0; --n)
        session.cursor.append(CursorSample{double(in.take(2)) / 100,
                                           QPointF(double(in.take(1)) / 255, double(in.take(1)) / 255),
                                           bool(in.take(1) & 1), false});

    // Declared before the model, so it is destroyed after it and the timers the model got from
    // this factory do not outlive their source.
    ManualTimers timers;
    VideoEditorModel::Services services;
    services.timers = timers.factory();
    services.players = [] { return std::make_unique<FakePlayer>(); };
    VideoEditorModel model(session, std::make_unique<NoRenderer>(), services);
    const double duration = session.duration;
    // The project as opened is checked before any edit, since the stored text can hold any values.
    checkModel(model);

    // At most 64 edits, which bounds the time one input can take; otherwise the edits end with the
    // bytes.
    for (int steps = 0; steps < 64 && !in.rest().empty(); ++steps) {
        // A copy, not a reference, because the edits below change the model's project and some
        // cases compare with the state before.
        const EditorProject before = model.project();
        switch (in.take(1) % 16) {
        case 0: model.seek(number(in, duration)); break;
        case 1: {
            // Asked before the cut, because afterwards the playhead sits on a clip boundary and
            // the answer may differ.
            const bool could = model.canCut();
            model.cut();
            const EditorProject& after = model.project();
            expect(after.segments.size() == before.segments.size() + (could ? 1 : 0), "a cut splits one clip");
            // Splitting a clip changes only how the sums are rounded, so the tolerance grows with
            // the length: 1e-9 up to a length of 1, and 1e-6 for 1000.
            const double was = playing(before, duration), is = playing(after, duration);
            expect(std::abs(was - is) <= 1e-9 * std::max(1.0, was), "a cut changes nothing that plays",
                   std::to_string(was) + " " + std::to_string(is));
            break;
        }
        case 2: {
            const auto kind = in.take(1) % 3;
            const auto& p = model.project();
            // The kind picks the list, and the selection below is made with the same kind, so id
            // and kind belong together. An empty list leaves the selection as it was.
            const auto id = kind == 0 ? pick(in, p.segments) : kind == 1 ? pick(in, p.zooms) : pick(in, p.marks);
            if (!id) break;
            model.setSelection(kind == 0   ? EditorSelection::video(*id)
                               : kind == 1 ? EditorSelection::zoom(*id)
                                           : EditorSelection::mark(*id));
            break;
        }
        case 3:
            model.deleteSelection();
            // The selection may be a zoom, a mark or nothing, so the rule is only that deleting
            // never empties a clip list that had something in it.
            expect(before.segments.isEmpty() || !model.project().segments.isEmpty(), "the last clip stays");
            break;
        case 4: {
            const auto id = pick(in, model.project().segments);
            const double start = number(in, duration), end = number(in, duration);
            // Bit 0 picks one of two keys, so successive retimes may share a key or change it;
            // bits 1 and 2 set the two flags. All the values are read before the id is tested, so
            // the edit uses its bytes even when there is no clip.
            const std::uint32_t how = in.take(1);
            if (id)
                model.retimeSegment(*id, start, end, QStringLiteral("retime-%1").arg(how & 1), how & 2, how & 4);
            break;
        }
        case 5: model.addZoom(number(in, duration)); break;
        case 6: model.regenerateZooms(); break;
        case 7: {
            const auto id = pick(in, model.project().zooms);
            const std::uint32_t field = in.take(1);
            const double value = number(in, duration);
            if (!id) break;
            // Bit 3 decides whether the edit has a key, and the low three bits pick the field. A
            // byte of 13 is 8 + 5: key "zoom-5", and the zoom is switched on or off.
            const std::optional<QString> key =
                field & 8 ? std::optional(QStringLiteral("zoom-%1").arg(field % 8)) : std::nullopt;
            model.updateZoom(*id, key, [&](ZoomSegment& z) {
                switch (field % 8) {
                // The raw value goes in unbounded, even negative or not a number, so the model has
                // to bring the zoom back into order before checkModel looks at it.
                case 0: z.start = value; break;
                case 1: z.end = value; break;
                case 2: z.level = value; break;
                case 3: z.focusPoint.setX(value); break;
                case 4: z.focusPoint.setY(value); break;
                case 5: z.isOn = !z.isOn; break;
                default: z.followsCursor = !z.followsCursor; break;
                }
            });
            break;
        }
        case 8: model.addMark(Mark::Kind(in.take(1) % 7), number(in, duration)); break;
        case 9: {
            const auto id = pick(in, model.project().marks);
            const auto handle = Mark::Handle(in.take(1) % 3);
            const QPointF to(number(in, duration), number(in, duration));
            const QPointF by(number(in, duration), number(in, duration));
            // Target and offset are drawn independently, so they need not agree as they would in a
            // real drag.
            if (id) model.dragMark(*id, handle, to, by);
            break;
        }
        case 10: model.undo(); break;
        case 11: model.redo(); break;
        case 12: model.endEdit(); break;
        // The signed cast allows steps both ways: 255 is one step back, 1 one step forward.
        case 13: model.step(std::int8_t(in.take(1))); break;
        case 14: {
            const std::uint32_t field = in.take(1);
            const double value = number(in, duration);
            // The key names the setting, so repeated changes to one setting share a key while
            // different settings do not.
            model.edit(QStringLiteral("setting-%1").arg(field % 8), [&](EditorProject& p) {
                switch (field % 8) {
                // The bits above the lowest three choose the speed, wrapped to the table: a byte
                // of 16 gives index 2 before wrapping.
                case 0: p.exportSettings.speed = ExportSettings::speeds[std::size_t(field / 8) % ExportSettings::speeds.size()]; break;
                case 1: p.background.padding = value; break;
                case 2: p.background.cornerRadius = value; break;
                case 3: p.camera.size = value; break;
                case 4: p.audio.micGainDecibels = value; break;
                case 5: p.cursor.size = value; break;
                case 6: p.autoZoomEnabled = !p.autoZoomEnabled; break;
                default: p.background.shadow = value; break;
                }
            });
            break;
        }
        default:
            // Only with something to undo is the pair a round trip; otherwise the redo alone could
            // move the project on from its state before.
            if (model.undoStack().isEmpty()) break;
            model.undo();
            model.redo();
            expect(model.project() == before, "undo then redo gives the project back");
            break;
        }
        // Each break above leaves only the switch, so the checks also run after a step that found
        // nothing to edit.
        checkModel(model);
    }

    // What the autosave writes (in memory: the disk's flushes would slow the fuzzer to a crawl).
    const auto saved = RecordingStore::encode(model.project());
    // Decoding is tried only on what was encoded. A failed encoding passes its error on, so the
    // expectation below fails instead of reading an absent value.
    const auto loaded = saved ? RecordingStore::decodeProject(*saved) : std::unexpected(saved.error());
    expect(loaded && *loaded == model.project(), "the saved project loads back equal",
           saved ? saved->toStdString() : std::string());
}
