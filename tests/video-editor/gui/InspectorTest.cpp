// The inspector's panes and the export sheet, offscreen: what each control
// changes and how many undo steps it makes, the read-outs, the selection's
// panels, music picked inside and outside the package, the sheet's faces and
// their buttons, with pictures of each pane and face.
#include "video-editor/ExportOverlay.h"
#include "video-editor/VideoEditorView.h"
#include "video-editor/VideoInspector.h"
#include "video-editor/EditorFixtures.h"

#include "design/Card.h"
#include "design/PButton.h"
#include "design/PSlider.h"
#include "design/Segmented.h"
#include "design/SwitchToggle.h"
#include "design/Accessibility.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/Workspace.h"
#include "platform/core/Clock.h"
#include "shell/core/CaptureLibrary.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <unistd.h>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// One press-move-release across a slider, from one fraction of its track to another.
void drag(PSlider* slider, double from, double to) {
    // The thumb's centre travels from thumb / 2 at fraction 0 to that plus the track length at
    // fraction 1, so a drag to 1 lands on the slider's upper end and not on the widget's edge.
    const auto at = [slider](double f) {
        return QPointF(slider->thumb() / 2 + f * PSlider::trackLength(slider->width(), slider->thumb()),
                       slider->height() / 2.0);
    };
    // The events go straight to the slider, without the window system. A move names no button but
    // still holds the left one, and the release holds none, as in Qt's own events.
    const auto send = [slider](QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, slider->mapToGlobal(point), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton);
    // Four moves, so that a drag makes several changes which have to merge. From 0.1 to 0.9 they
    // fall on 0.3, 0.5, 0.7 and 0.9; the last is already at the end point, so the release adds no
    // distance.
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, at(from + (to - from) * i / 4), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton);
}

// The centre is read from the widget's present size, so the widget has to be laid out before it is
// clicked.
void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// On the inspector's dark column, as the window shows it.
void picture(QWidget* widget, const std::string& name) {
    settle();  // pending layout passes
    QPixmap pixmap(widget->size());
    // The render below leaves out the window background, so the column's colour has to be filled
    // in first; a fresh pixmap has undefined contents.
    pixmap.fill(VideoEditorView::inspectorBackground());
    widget->render(&pixmap, {}, {}, QWidget::DrawChildren);
    pixmap.save(QString::fromStdString((outputDir() / (name + ".png")).string()));
}

// A model on fake players with a pane of the inspector's column width around it.
struct PaneRig {
    // The calls have an order: withCamera() and withMic() first, as start() builds the model from
    // the session, then start(), then pane(), which needs the model.
    explicit PaneRig(double duration = 12) : package(duration) {}
    void withCamera() { package.session.cameraFileName = QStringLiteral("camera.mov"); }
    void withMic() { package.session.micFileName = QStringLiteral("mic.m4a"); }
    VideoEditorModel& start() {
        // The rig is optional so that it can wait until the test has given the session its tracks.
        rig.emplace(package.session);
        return *rig->model;
    }
    template <class P, class... A>
    P* pane(A&&... args) {
        // The callback stands in for the one the inspector hands its panes: it ends the running
        // edit, so that the next change with the same key opens a new undo step. Further arguments
        // go on to the pane, such as the music picker.
        auto* made = new P(*rig->model, [this] { rig->model->endEdit(); }, std::forward<A>(args)...);
        // The host owns the pane. A second call deletes the pane made before it, so pointers from
        // the earlier call must not be used after this.
        host.reset(made);
        made->setFixedWidth(288);
        made->adjustSize();
        // adjustSize() limits a window to two thirds of the screen, and the pane is its own window
        // here. Setting the height again from the size hint lets a tall pane show in full.
        made->resize(288, made->sizeHint().height());
        made->show();
        return made;
    }
    int steps() const { return int(rig->model->undoStack().size()); }

    // Members are destroyed from the last to the first: the pane goes before the model it refers
    // to, and the model before the package.
    Package package;
    std::optional<EditorRig> rig;
    std::unique_ptr<QWidget> host;
};

TEST(InspectorPanes, BackgroundReadOutsSwatchesAndShape) {
    PaneRig r;
    VideoEditorModel& model = r.start();
    auto* pane = r.pane<BackgroundPane>();
    EXPECT_EQ(pane->swatches().size(), 19);
    // The padding is stored as a fraction and read out in pixels at 1920 to the whole, which the
    // stored 0.5 reading 960 px further down also shows.
    EXPECT_EQ(pane->padding()->readout()->text(), "154 px");
    EXPECT_EQ(pane->corners()->readout()->text(), "35 px");
    EXPECT_EQ(pane->shadow()->readout()->text(), "60%");
    EXPECT_EQ(pane->shapeButton()->text(), "Auto");
    EXPECT_EQ(pane->shapeButton()->accessibleName(), "Shape");
    int on = 0;
    // Each lit swatch adds 1, so the sum catches two lit at once as well as none.
    for (BackdropSwatch* s : pane->swatches()) on += s->isOn();
    EXPECT_EQ(on, 1) << "the default preset is on";
    picture(pane, "inspector-background");

    // A click on the lit swatch changes nothing; each other click is its own step.
    BackdropSwatch* lit = *std::find_if(pane->swatches().begin(), pane->swatches().end(),
                                        [](BackdropSwatch* s) { return s->isOn(); });
    click(lit);
    EXPECT_EQ(r.steps(), 0);
    click(pane->swatches()[0]);
    click(pane->swatches()[3]);
    // The two clicks touch the same setting without a drag between them and still do not merge: a
    // swatch is a finished choice, unlike a slider's moves.
    EXPECT_EQ(r.steps(), 2);
    EXPECT_EQ(model.project().background.presetName, pane->swatches()[3]->preset().name);
    EXPECT_TRUE(pane->swatches()[3]->isOn());
    EXPECT_TRUE(Accessibility::isSelected(pane->swatches()[3]));
    EXPECT_EQ(pane->swatches()[0]->accessibleName(), "None backdrop");

    pane->shapeMenu()->actions().at(3)->trigger();
    EXPECT_EQ(model.project().background.ratio, Backdrop::Ratio::square);
    EXPECT_EQ(pane->shapeButton()->text(), "1:1");
    // Choosing the shape that is already set adds no step, so both triggers together only take the
    // count from 2 to 3.
    pane->shapeMenu()->actions().at(3)->trigger();
    EXPECT_EQ(r.steps(), 3);

    // A value outside the range reads as stored; an unknown preset lights nothing.
    model.edit(std::nullopt, [](EditorProject& p) {
        p.background.padding = 0.5;
        p.background.presetName = QStringLiteral("Gone");
    });
    EXPECT_EQ(pane->padding()->readout()->text(), "960 px");
    // The slider's range ends at 0.25, so 0.5 is twice what it can be dragged to. The row must not
    // clamp it: showing a project may not change what it stores.
    EXPECT_EQ(pane->padding()->slider()->value(), 0.5);
    for (BackdropSwatch* s : pane->swatches()) EXPECT_FALSE(s->isOn());
}

TEST(InspectorPanes, OneDragIsOneUndoStepAndTwoDragsTwo) {
    PaneRig r;
    VideoEditorModel& model = r.start();
    auto* pane = r.pane<BackgroundPane>();
    drag(pane->padding()->slider(), 0.1, 0.9);
    EXPECT_EQ(r.steps(), 1);
    // Fraction 0.9 of a range from 0 to 0.25 is 0.225. The four moves set the value one after the
    // other under one key, and the release ends that edit.
    EXPECT_NEAR(model.project().background.padding, 0.9 * 0.25, 1e-9);
    drag(pane->padding()->slider(), 0.9, 0.5);
    EXPECT_EQ(r.steps(), 2);

    // Built outside the inspector a row's drag end does nothing: its changes go on merging.
    SliderRow lone(QStringLiteral("Padding"), 0, 0.25, [&](double v) {
        // The same key as the pane's padding row would merge with its last step if that edit were
        // still open; the release of the second drag closed it.
        model.binding<double>([](EditorProject& p) -> double& { return p.background.padding; }, "padding").set(v);
    });
    lone.resize(280, 20);
    lone.QWidget::show();
    drag(lone.slider(), 0.1, 0.3);
    drag(lone.slider(), 0.3, 0.6);
    // The first drag on the lone row opens step 3. Its release calls no end of edit, so the second
    // drag has the same key as the open step and goes into it.
    EXPECT_EQ(r.steps(), 3);
}

TEST(InspectorPanes, CameraWithAndWithoutATrack) {
    {
        // The braces end the rig without a camera before the one with a camera is made.
        PaneRig r;
        r.start();
        auto* pane = r.pane<CameraPane>();
        EXPECT_FALSE(pane->showSwitch()->isEnabled());
        EXPECT_EQ(pane->showRow()->captionLabel()->text(), "This take has no camera.");
        // Without a camera track the pane has no shape control at all, so callers have to test
        // this pointer before use.
        EXPECT_EQ(pane->shapes(), nullptr);
        picture(pane, "inspector-camera-none");
    }
    PaneRig r;
    r.withCamera();
    VideoEditorModel& model = r.start();
    auto* pane = r.pane<CameraPane>();
    EXPECT_EQ(pane->showRow()->captionLabel()->text(), "Shows for the whole video.");
    EXPECT_EQ(pane->size()->readout()->text(), "228 px");
    EXPECT_EQ(pane->filters().size(), 7);
    picture(pane, "inspector-camera");

    // Two shape picks are one step (one key); corners and filters each their own.
    QTest::mouseClick(pane->shapes(), Qt::LeftButton, {}, pane->shapes()->segmentRects()[1].center().toPoint());
    // Both clicks go through the segmented control with no end of edit between them, so the second
    // pick replaces the first inside one step.
    QTest::mouseClick(pane->shapes(), Qt::LeftButton, {}, pane->shapes()->segmentRects()[2].center().toPoint());
    EXPECT_EQ(model.project().camera.shape, CameraBubble::Shape::square);
    EXPECT_EQ(r.steps(), 1);
    click(pane->corners()[3]);  // already chosen
    EXPECT_EQ(r.steps(), 1);
    click(pane->corners()[0]);
    EXPECT_EQ(model.project().camera.corner, CameraBubble::Corner::topLeft);
    EXPECT_TRUE(pane->corners()[0]->isChecked());
    EXPECT_FALSE(pane->corners()[3]->isChecked());
    click(pane->filters()[4]);
    click(pane->filters()[0]);
    // One step for the shapes, one for the corner and one for each of the two filter clicks: 1 + 1
    // + 2 = 4.
    EXPECT_EQ(r.steps(), 4);
    EXPECT_EQ(pane->filters()[4]->accessibleName(), "Mono filter");

    // Hiding the bubble keeps the other rows editable.
    click(pane->showSwitch());
    EXPECT_FALSE(model.project().camera.isVisible);
    EXPECT_TRUE(pane->mirror()->isEnabled());
    model.edit(std::nullopt, [](EditorProject& p) { p.camera.size = 60.5; });
    // A half is rounded up: 60.5 reads 61. Formatting that rounds halves to even would give 60.
    EXPECT_EQ(pane->size()->readout()->text(), "61 px");
}

TEST(InspectorPanes, AudioAndCursorKeys) {
    PaneRig r;
    r.withMic();
    VideoEditorModel& model = r.start();
    auto* audio = r.pane<AudioPane>();
    EXPECT_EQ(audio->noMicHint(), nullptr);
    EXPECT_EQ(audio->gain()->readout()->text(), "+0 dB");
    click(audio->mute());
    EXPECT_EQ(r.steps(), 1);
    click(audio->mute());
    EXPECT_EQ(r.steps(), 1) << "two Mute clicks in a row are one step";
    // The merged step ends where it began, yet it stays on the stack, so the Normalize click below
    // takes the count from 1 to 2.
    EXPECT_FALSE(model.project().audio.isMuted);
    click(audio->normalize());
    // Normalize has a key of its own, so it does not join the Mute step still open before it.
    EXPECT_EQ(r.steps(), 2);
    picture(audio, "inspector-audio");

    // Making this pane deletes the audio pane, so audio is not used from here on.
    auto* cursor = r.pane<CursorPane>();
    EXPECT_EQ(cursor->size()->readout()->text(), "1.6x");
    QTest::mouseClick(cursor->look(), Qt::LeftButton, {}, cursor->look()->segmentRects()[2].center().toPoint());
    EXPECT_EQ(model.project().cursor.look, CursorStyle::Look::hidden);
    EXPECT_TRUE(cursor->smooth()->isEnabled()) << "a hidden cursor keeps the other rows";
    drag(cursor->size()->slider(), 0, 1);
    // Fraction 1 is the top of the range, so this checks the upper limit as well as the read-out's
    // one decimal.
    EXPECT_EQ(cursor->size()->readout()->text(), "3.0x");
    picture(cursor, "inspector-cursor");
}

TEST(InspectorPanes, AudioWithoutAMicrophone) {
    PaneRig r;
    r.start();
    auto* audio = r.pane<AudioPane>();
    // ASSERT and not EXPECT, as the next line reads through the pointer.
    ASSERT_NE(audio->noMicHint(), nullptr);
    EXPECT_EQ(audio->noMicHint()->text(), "This take has no microphone track.");
    EXPECT_FALSE(audio->micGroup()->isEnabled());
    EXPECT_FALSE(audio->mute()->isEnabled());
    // The microphone's controls are switched off as a group; the music button is outside that
    // group, since music does not need a recorded voice.
    EXPECT_TRUE(audio->addMusic()->isEnabled()) << "music stays usable";
    picture(audio, "inspector-audio-no-mic");
}

TEST(InspectorPanes, MusicInsideAndOutsideThePackage) {
    QTemporaryDir elsewhere;
    const fs::path outside = fs::path(elsewhere.path().toStdString()) / "song.mp3";
    writeFile(outside, "not really music");
    std::optional<fs::path> pick;
    PaneRig r;
    VideoEditorModel& model = r.start();
    // The picker holds pick by reference, so each part of the test sets it just before pressing
    // the button. An empty pick is a cancelled dialog.
    auto* audio = r.pane<AudioPane>([&](QWidget*) { return pick; });

    // Cancelled: nothing.
    audio->chooseMusic();
    EXPECT_EQ(r.steps(), 0);

    // Outside: copied in as "music/song.mp3" (a copy there already: "song-2.mp3").
    writeFile(r.package.folder / "music" / "song.mp3", "an earlier pick");
    pick = outside;
    click(audio->addMusic());
    const fs::path copied = r.package.folder / "music" / "song-2.mp3";
    ASSERT_TRUE(model.project().audio.music);
    EXPECT_EQ(model.project().audio.music->url, QUrl::fromLocalFile(QString::fromStdString(copied.string())));
    EXPECT_EQ(model.project().audio.music->volume, 0.3);
    EXPECT_EQ(readFile(copied), "not really music");
    EXPECT_EQ(readFile(r.package.folder / "music" / "song.mp3"), "an earlier pick");
    // The whole folder is compared, so a half-written or temporary file left by the copying would
    // fail here. The "-2" name comes first because '-' sorts before '.'.
    EXPECT_EQ(entryNames(r.package.folder / "music"), (std::vector<std::string>{"song-2.mp3", "song.mp3"}));
    EXPECT_EQ(audio->musicName()->text(), "song-2.mp3");
    EXPECT_EQ(audio->volume()->readout()->text(), "30%");
    picture(audio, "inspector-audio-music");
    ASSERT_TRUE(model.persist());
    // The project is read again through the session, so this compares what was written and not
    // what the model still holds.
    const EditorProject reopened = r.package.session.loadProject();
    ASSERT_TRUE(reopened.audio.music) << "the copy is still there after reopening";
    EXPECT_EQ(reopened.audio.music->url, model.project().audio.music->url);

    // Remove, then a file inside the package is taken as it is.
    click(audio->removeMusic());
    EXPECT_FALSE(model.project().audio.music);
    // The earlier pick is already in the package, so its own path must come back: a further
    // numbered copy would show as another URL below.
    pick = r.package.folder / "music" / "song.mp3";
    click(audio->addMusic());
    ASSERT_TRUE(model.project().audio.music);
    EXPECT_EQ(model.project().audio.music->url, QUrl::fromLocalFile(QString::fromStdString(pick->string())));

    // A link is refused with the reason under the button, and nothing changes.
    click(audio->removeMusic());
    // Taken after the removal, which is a change of its own, so that only the refused pick is
    // measured.
    const int before = r.steps();
    const fs::path link = fs::path(elsewhere.path().toStdString()) / "link.mp3";
    // The link points to the very file that was accepted above, so being a link is the one thing
    // left that can cause the refusal.
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    pick = link;
    click(audio->addMusic());
    EXPECT_EQ(r.steps(), before);
    EXPECT_FALSE(audio->musicError()->isHidden());
    EXPECT_EQ(audio->musicError()->text(), "Only a plain file can be added as music.");
}

TEST(InspectorPanes, MarksToolsInksWidthsAndTheSelectedMark) {
    PaneRig r;
    VideoEditorModel& model = r.start();
    auto* pane = r.pane<MarksPane>();
    // The clicks below index up to tool 5, so a shorter list has to stop the test here.
    ASSERT_EQ(pane->tools().size(), 7);
    EXPECT_NE(pane->hint(), nullptr);
    picture(pane, "inspector-marks");

    click(pane->tools()[0]);
    EXPECT_EQ(model.tool(), Mark::Kind::arrow);
    EXPECT_TRUE(pane->tools()[0]->buttonStyle().isOn);
    click(pane->tools()[5]);
    EXPECT_EQ(model.tool(), Mark::Kind::blur);
    // A second click on the lit tool puts it away, leaving no tool rather than a default one.
    click(pane->tools()[5]);
    EXPECT_EQ(model.tool(), std::nullopt);

    // Without a mark: the ink and width of new marks, no undo step.
    click(pane->swatches()[2]);
    EXPECT_EQ(model.inkHex(), 0xF2CC4Bu);
    EXPECT_TRUE(Accessibility::isSelected(pane->swatches()[2]));
    EXPECT_EQ(pane->swatches()[0]->accessibleName(), "Color E8A87C");
    QTest::mouseClick(pane->widths(), Qt::LeftButton, {}, pane->widths()->segmentRects()[2].center().toPoint());
    // The width control's segments stand for fixed widths: 0 is 6, 1 is 12 and 2 is 24, as this
    // and the checks below show.
    EXPECT_EQ(model.markWidth(), 24);
    EXPECT_EQ(r.steps(), 0);

    // With a mark: the mark's colour and width show and change, one step each.
    model.addMark(Mark::Kind::text, 1.0);
    // addMark() also selects the new mark, so after these two calls the arrow is selected and the
    // text mark is the first in the list.
    model.addMark(Mark::Kind::arrow, 5.0);
    const QUuid arrow = model.selectedMark()->id;
    const QUuid text = model.project().marks[0].id;
    // The values match swatch 4 and width segment 0, both unlike the ink and width picked above,
    // so the pane has to show the mark's own values to pass.
    model.updateMark(arrow, std::nullopt, [](TimedMark& m) { m.shape.colorHex = 0x6EA8FE; m.shape.width = 6; });
    // The steps so far come from setting up; from here on they are counted against this base.
    const int base = r.steps();
    ASSERT_TRUE(pane->selectedPanel());
    EXPECT_EQ(pane->textField(), nullptr) << "an arrow has no text";
    EXPECT_TRUE(Accessibility::isSelected(pane->swatches()[4]));
    EXPECT_EQ(pane->widths()->selection(), 0);
    picture(pane, "inspector-marks-selected");
    click(pane->swatches()[1]);
    EXPECT_EQ(model.selectedMark()->shape.colorHex, 0xFF6B6Bu);
    // A colour picked for a mark also becomes the ink for the next new mark; the width does the
    // same below.
    EXPECT_EQ(model.inkHex(), 0xFF6B6Bu);
    QTest::mouseClick(pane->widths(), Qt::LeftButton, {}, pane->widths()->segmentRects()[1].center().toPoint());
    EXPECT_EQ(model.selectedMark()->shape.width, 12);
    EXPECT_EQ(model.markWidth(), 12);
    EXPECT_EQ(r.steps(), base + 2);
    model.undo();
    // The first undo takes back the width and this one the colour, which brings the count back to
    // the base. The arrow stays selected throughout.
    model.undo();
    EXPECT_EQ(model.selectedMark()->shape.colorHex, 0x6EA8FEu);
    EXPECT_EQ(model.inkHex(), 0xFF6B6Bu) << "undo leaves the ink as picked";

    // Fades: one step per drag, and the two marks' fades never merge.
    EXPECT_EQ(pane->fadeOut()->readout()->text(), "0.3s");
    // This leaves the arrow's fade step as the last one, so that the text mark's fade below could
    // wrongly join it if the key did not tell marks apart.
    drag(pane->fadeIn()->slider(), 0, 0.5);
    model.selectMark(text);
    ASSERT_TRUE(pane->textField());
    // The panel's fields depend on the selected mark, so the rows are asked for again after the
    // selection changes and not kept in a local.
    drag(pane->fadeIn()->slider(), 0, 0.5);
    drag(pane->fadeOut()->slider(), 0, 0.5);
    // From the base after the undos: the arrow's fade in, the text mark's fade in and its fade
    // out, 3 steps.
    EXPECT_EQ(r.steps(), base + 3);
    EXPECT_EQ(pane->startsText()->text(), "0:01.0");
    picture(pane, "inspector-marks-text");

    // Typing is one step; Delete removes the mark and shows the hint.
    pane->textField()->setFocus();
    QTest::keyClicks(pane->textField(), "Hi");
    // A new text mark starts with the word "Text", and the typed letters are added at its end.
    EXPECT_EQ(model.selectedMark()->shape.text, "TextHi");
    // The letters reach the field one at a time, so two changes have been merged into the one
    // step.
    EXPECT_EQ(r.steps(), base + 4);
    click(pane->deleteButton());
    EXPECT_FALSE(model.selectedMark());
    EXPECT_NE(pane->hint(), nullptr);
    EXPECT_FALSE(pane->selectedPanel());
}

TEST(InspectorPanes, MarkFadeRanges) {
    const std::pair<double, double> spans[] = {{1.0, 1.05}, {2.0, 3.5}, {0, 10}};
    // A fade may last as long as its mark, but the slider's upper end stays between 0.1 and 2
    // seconds: a mark of 0.05 s gives 0.1, one of 1.5 s gives 1.5 and one of 10 s gives 2.
    const double limits[] = {0.1, 1.5, 2};
    PaneRig r(20);
    VideoEditorModel& model = r.start();
    auto* pane = r.pane<MarksPane>();
    for (int i = 0; i < 3; ++i) {
        model.addMark(Mark::Kind::rect, 1);
        // The new mark is the selected one, so each round works on its own mark and the pane's
        // sliders follow it.
        const QUuid id = model.selectedMark()->id;
        model.updateMark(id, std::nullopt, [&](TimedMark& m) {
            m.start = spans[i].first;
            m.end = spans[i].second;
        });
        ASSERT_TRUE(pane->fadeIn());
        EXPECT_DOUBLE_EQ(pane->fadeIn()->slider()->upper(), limits[i]);
        EXPECT_DOUBLE_EQ(pane->fadeOut()->slider()->upper(), limits[i]);
        EXPECT_EQ(pane->fadeIn()->slider()->lower(), 0);
    }
}

TEST(InspectorPanes, ZoomGenerateSelectAndDelete) {
    PaneRig r(20);
    VideoEditorModel& model = r.start();
    // The button reads Generate only while the project has no zooms, so those it may have started
    // with are removed first.
    model.edit(std::nullopt, [](EditorProject& p) { p.zooms.clear(); });
    auto* pane = r.pane<ZoomPane>();
    EXPECT_EQ(pane->generate()->text(), "Generate");
    ASSERT_NE(pane->hint(), nullptr);
    picture(pane, "inspector-zoom");
    ASSERT_TRUE(model.addZoom(12.34));
    // addZoom() chooses the segment's span itself; fixed times make the read-out predictable.
    // 12.34 is shown with one decimal, as 0:12.3.
    model.updateZoom(model.selectedZoom()->id, std::nullopt, [](ZoomSegment& z) {
        z.start = 12.34;
        z.end = 14.0;
    });
    EXPECT_EQ(pane->generate()->text(), "Regenerate");
    ASSERT_TRUE(pane->selectedPanel());
    EXPECT_EQ(pane->rangeText()->text(), "0:12.3 to 0:14.0");
    EXPECT_EQ(pane->level()->readout()->text(), "2.0x");
    picture(pane, "inspector-zoom-selected");
    const int base = r.steps();
    click(pane->zoomOn());
    click(pane->zoomOn());
    // Unlike the two Mute clicks in the audio pane, which merge, these count separately although
    // they return to the first state.
    EXPECT_EQ(r.steps(), base + 2) << "each switch click is its own step";
    drag(pane->level()->slider(), 0, 1);
    EXPECT_EQ(model.selectedZoom()->level, 3.0);
    // The drag's moves are one more step on top of the two switch clicks.
    EXPECT_EQ(r.steps(), base + 3);
    click(pane->deleteButton());
    EXPECT_FALSE(model.selectedZoom());
    EXPECT_NE(pane->hint(), nullptr);
}

TEST(Inspector, TabsShowTheirPanesAndCrossFade) {
    Package package;
    EditorRig rig(package.session);
    VideoInspector inspector(*rig.model);
    inspector.resize(320, 800);
    inspector.show();
    ASSERT_EQ(inspector.tabButtons().size(), 6);
    EXPECT_TRUE(qobject_cast<BackgroundPane*>(inspector.pane()));
    EXPECT_TRUE(inspector.tabButtons()[0]->isSelected());
    picture(&inspector, "inspector");

    click(inspector.tabButtons()[0]);  // the tab shown: no change, no fade
    EXPECT_FALSE(inspector.isFading());
    click(inspector.tabButtons()[4]);
    EXPECT_EQ(rig.model->tab(), InspectorTab::marks);
    // The new pane is in place as soon as the tab is clicked; the fade only changes how it looks,
    // so code may use the pane while it runs.
    EXPECT_TRUE(qobject_cast<MarksPane*>(inspector.pane()));
    EXPECT_TRUE(inspector.isFading());
    EXPECT_LT(inspector.fadeProgress(), 1.0);
    // The fade runs in real time here, so the test waits for it with an upper limit instead of
    // advancing a clock.
    EXPECT_TRUE(waitUntil([&] { return !inspector.isFading(); }, 5s));
    // The effect has to come off when the fade ends, as Qt goes on drawing a widget through its
    // effect for as long as it has one.
    EXPECT_FALSE(inspector.pane()->graphicsEffect());

    // A tab set elsewhere moves the light.
    rig.model->setTab(InspectorTab::zoom);
    EXPECT_TRUE(inspector.tabButtons()[5]->isSelected());
    EXPECT_FALSE(inspector.tabButtons()[4]->isSelected());
    EXPECT_TRUE(Accessibility::isSelected(inspector.tabButtons()[5]));
    EXPECT_TRUE(qobject_cast<ZoomPane*>(inspector.pane()));

    // The inspector hands its end of an edit to its rows.
    rig.model->setTab(InspectorTab::background);
    auto* background = qobject_cast<BackgroundPane*>(inspector.pane());
    ASSERT_TRUE(background);
    drag(background->shadow()->slider(), 0.2, 0.8);
    // The panes in the tests above got their end of edit from PaneRig. An empty key here shows
    // that the inspector passes one as well.
    EXPECT_FALSE(rig.model->lastEditKey()) << "a drag's end ends the gesture";
}

// A text mark's field in the inspector, as the window shows it: dark ground,
// hairline edge, light text; the placeholder when empty.
TEST(Inspector, TheTextFieldOfATextMarkReadsOnTheDarkColumn) {
    // The picture is compared with a stored one, so the fonts have to be registered before any
    // text is laid out.
    Typeface::registerFonts();
    Package package;
    EditorRig rig(package.session);
    VideoInspector inspector(*rig.model);
    inspector.resize(320, 800);
    inspector.show();
    rig.model->setTab(InspectorTab::marks);
    // Changing the tab starts a fade; a picture taken while it runs would show the pane half
    // transparent.
    ASSERT_TRUE(waitUntil([&] { return !inspector.isFading(); }, 5s));
    rig.model->addMark(Mark::Kind::text, 1.0);
    // A new text mark is not empty, so its text is cleared to bring up the placeholder.
    rig.model->updateMark(rig.model->selectedMark()->id, std::nullopt, [](TimedMark& m) { m.shape.text.clear(); });
    auto* pane = qobject_cast<MarksPane*>(inspector.pane());
    ASSERT_TRUE(pane && pane->textField());
    const auto field = [&] {
        settle();
        // Twice the size with a pixel ratio of 2 makes the picture the same on screens of
        // different density.
        QImage image(inspector.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(VideoEditorView::inspectorBackground());
        inspector.render(&image, {}, {}, QWidget::DrawChildren);
        const QRect at(pane->textField()->mapTo(&inspector, QPoint(0, 0)), pane->textField()->size());
        // The copy counts in pixels, two to a point, so the field's place and size are doubled.
        // The margin of 16 pixels keeps 8 points around the field, enough to show its edge.
        return image.copy(QRect(at.topLeft() * 2, at.size() * 2).adjusted(-16, -16, 16, 16));
    };
    // Taken before the field gets the focus, so that the placeholder is seen without a cursor.
    const QImage empty = field();
    pane->textField()->setFocus();
    QTest::keyClicks(pane->textField(), "Look here");
    ASSERT_EQ(rig.model->selectedMark()->shape.text, "Look here");
    const QImage typed = field();
    QImage both(empty.width(), empty.height() * 2, QImage::Format_ARGB32_Premultiplied);
    both.setDevicePixelRatio(2);
    QPainter(&both).drawImage(QPoint(0, 0), empty);
    // The painter counts in points, so half the pixel height puts the second picture directly
    // below the first. Each unnamed painter ends with its own statement, so two are never open on
    // the image at once.
    QPainter(&both).drawImage(QPoint(0, empty.height() / 2), typed);
    EXPECT_EQ(compareGolden(both, "tests/video-editor/gui/golden", "inspector-mark-text-field"), "");
    // The ground inside the edge is the dark ground, whatever the window's palette.
    const QColor ground = typed.pixelColor(16 + 8, typed.height() / 2);
    EXPECT_LT(std::abs(ground.red() - Palette::ground().red()), 8) << ground.name().toStdString();
}

// --- The export sheet ------------------------------------------------------------

struct SheetRig {
    SheetRig() {
        // The clock goes in before the sheet is made, so that the sheet has the test's time from
        // the start.
        Clock::install(&clock);
        sheet = std::make_unique<ExportOverlay>(model());
        sheet->resize(1100, 700);
        sheet->show();
    }
    ~SheetRig() {
        // The sheet goes first, while the clock and the model it uses still exist. The clock is a
        // member of this rig, so it has to be uninstalled before it is destroyed.
        sheet.reset();
        Clock::install(nullptr);
    }
    VideoEditorModel& model() { return *rig.model; }
    // A point near the corner of the 1100 by 700 sheet, clear of the card.
    void clickBackdrop() { QTest::mouseClick(sheet.get(), Qt::LeftButton, {}, QPoint(10, 10)); }
    void press(Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // Sent directly to the sheet, so the test does not depend on which widget has the focus
        // offscreen.
        QApplication::sendEvent(sheet.get(), &event);
    }

    // Declared first, so the temporary home is there before the package and the model are made and
    // goes after them.
    TempHome home;
    FakeClock clock{Clock::TimePoint(std::chrono::seconds(1'800'000'000))};
    Package package;
    EditorRig rig{package.session};
    std::unique_ptr<ExportOverlay> sheet;
};

TEST(ExportSheet, FormChipsAndKeys) {
    SheetRig s;
    s.model().setExport(ExportState::form());
    ASSERT_EQ(s.sheet->face(), ExportOverlay::Face::form);
    EXPECT_EQ(s.sheet->card()->width(), ExportOverlay::cardWidth);
    ASSERT_EQ(s.sheet->speedChips().size(), 9);
    EXPECT_EQ(s.sheet->speedChips()[4]->text(), QString::fromUtf8("1.15×"));
    EXPECT_EQ(s.sheet->speedChips()[4]->accessibleName(), "1.15 times speed");
    EXPECT_TRUE(s.sheet->speedChips()[3]->isOn());
    EXPECT_EQ(s.sheet->durationText()->text(), "0:10 long");
    picture(s.sheet.get(), "export-sheet-form");

    // Two speed clicks are two steps; 2x halves the length at once.
    click(s.sheet->speedChips()[8]);
    // The recording reads 10 seconds at normal speed, and 10 / 2 gives 5. The text follows the
    // click without waiting for the model to rebuild anything.
    EXPECT_EQ(s.sheet->durationText()->text(), "0:05 long");
    click(s.sheet->speedChips()[6]);
    EXPECT_EQ(s.model().undoStack().size(), 2);
    click(s.sheet->speedChips()[6]);  // already on
    EXPECT_EQ(s.model().undoStack().size(), 2);
    // Two format changes are one step.
    QTest::mouseClick(s.sheet->formats(), Qt::LeftButton, {}, s.sheet->formats()->segmentRects()[1].center().toPoint());
    QTest::mouseClick(s.sheet->formats(), Qt::LeftButton, {}, s.sheet->formats()->segmentRects()[0].center().toPoint());
    // The format returns to the first segment, but the merged change still leaves one step: 2 + 1
    // = 3.
    EXPECT_EQ(s.model().undoStack().size(), 3);
    // A speed not offered lights no chip.
    s.model().edit(std::nullopt, [](EditorProject& p) { p.exportSettings.speed = 1.1; });
    for (PaneChip* chip : s.sheet->speedChips()) EXPECT_FALSE(chip->isOn());

    // Cancel and the backdrop close the form; Return starts the export.
    click(s.sheet->button("Cancel"));
    EXPECT_TRUE(s.model().exportState().isHidden());
    s.model().setExport(ExportState::form());
    s.clickBackdrop();
    EXPECT_TRUE(s.model().exportState().isHidden());
    s.model().setExport(ExportState::form());
    // The point is in the card's own coordinates, near its corner, where no control takes the
    // click. It must not pass through to the backdrop behind and close the form.
    QTest::mouseClick(s.sheet->card(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(s.model().exportState().isForm()) << "a click on the card keeps it";
    s.press(Qt::Key_Return);
    EXPECT_TRUE(s.model().exportState().isRunning());
    // Exactly one export: Return must not start it twice.
    EXPECT_EQ(s.rig.renderer->exports.size(), 1u);
}

TEST(ExportSheet, RunningFaceFollowsProgressAndCancels) {
    SheetRig s;
    s.model().setExport(ExportState::form());
    s.model().edit(std::nullopt, [](EditorProject& p) { p.exportSettings.speed = 1.5; });
    click(s.sheet->button("Export"));
    ASSERT_EQ(s.sheet->face(), ExportOverlay::Face::running);
    EXPECT_EQ(s.sheet->percentText()->text(), "0%");
    s.clock.advance(300s);
    s.rig.renderer->exports[0]->progress(0.25);
    EXPECT_EQ(s.sheet->percentText()->text(), "25%");
    // 300 seconds for a quarter of the work make 300 / 0.25 = 1200 in all, so 900 are left.
    EXPECT_EQ(s.sheet->detailsText()->text(), QString::fromUtf8("Take.mp4 · 1080p · 1.5× · about 900 s left"));
    picture(s.sheet.get(), "export-sheet-running");
    s.clickBackdrop();
    EXPECT_TRUE(s.model().exportState().isRunning()) << "the backdrop does nothing while running";
    s.press(Qt::Key_Return);
    EXPECT_TRUE(s.model().exportState().isRunning());
    click(s.sheet->button("Cancel"));
    // Cancel only asks the export to stop. The sheet leaves the running face when the renderer
    // reports its end, which the next lines play through.
    EXPECT_TRUE(s.rig.renderer->exports[0]->stop.stop_requested());
    s.rig.renderer->exports[0]->finish(std::unexpected(RenderFailure(RenderCancelled{})));
    settle();
    // A cancelled render comes back as a failure, but it leads to the form and not to the error
    // face.
    EXPECT_EQ(s.sheet->face(), ExportOverlay::Face::form);
}

TEST(ExportSheet, ResultFaceRevealsCopiesAndCloses) {
    SheetRig s;
    FakeWorkspace workspace;
    // The fake is a local of this test, so it is uninstalled at the end, before it is destroyed.
    Workspace::install(&workspace);
    const fs::path movie = Capture::libraryFolder() / "Take.mp4";
    writeFile(movie, std::string(1500, 'x'));
    s.model().setExport(ExportState::done(movie, 1500));
    ASSERT_EQ(s.sheet->face(), ExportOverlay::Face::done);
    picture(s.sheet.get(), "export-sheet-done");
    click(s.sheet->button("Show in Folder"));
    EXPECT_EQ(workspace.revealed, std::vector<fs::path>{movie});
    click(s.sheet->button("Copy file"));
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    // The clipboard holds the file's URL and not its contents, so a file manager can paste the
    // movie as a file.
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(movie.string()))});
    EXPECT_TRUE(s.model().exportState().isDone()) << "the sheet stays open";
    // The keypad's Enter is a different key from Return in Qt; both have to work as the default
    // button.
    s.press(Qt::Key_Enter);
    EXPECT_TRUE(s.model().exportState().isHidden());
    Workspace::install(nullptr);
}

TEST(ExportSheet, ErrorFaceTriesAgainOrCloses) {
    SheetRig s;
    s.model().setExport(ExportState::failed(QStringLiteral("Every part of the recording is cut out.")));
    ASSERT_EQ(s.sheet->face(), ExportOverlay::Face::failed);
    EXPECT_EQ(s.sheet->messageText()->text(), "Every part of the recording is cut out.");
    picture(s.sheet.get(), "export-sheet-failed");
    s.press(Qt::Key_Return);
    // Return leads back to the form, where the settings can be changed, and does not start another
    // export at once.
    EXPECT_TRUE(s.model().exportState().isForm()) << "Try again";
    s.model().setExport(ExportState::failed(QStringLiteral("No")));
    click(s.sheet->button("Close"));
    EXPECT_TRUE(s.model().exportState().isHidden());
    s.model().setExport(ExportState::failed(QStringLiteral("No")));
    // The backdrop closes this face as it does the form; only while an export runs is it inert.
    s.clickBackdrop();
    EXPECT_TRUE(s.model().exportState().isHidden());
}

}  // namespace
