// The painted controls of the windows: their metrics as tables, their states
// as one golden sheet.
#include "design/Accessibility.h"
#include "design/AppIconView.h"
#include "design/Card.h"
#include "design/GlowEffect.h"
#include "design/GrantedLabel.h"
#include "design/GridGround.h"
#include "design/Headline.h"
#include "design/Keycap.h"
#include "design/MotionEffect.h"
#include "design/PButton.h"
#include "design/PLabel.h"
#include "design/PSlider.h"
#include "design/PSplitButton.h"
#include "design/Rise.h"
#include "design/Segmented.h"
#include "design/ShortcutLine.h"
#include "design/StepBar.h"
#include "design/SwitchToggle.h"
#include "design/WindowBrand.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

class WindowControls : public ::testing::Test {
protected:
    // Registered once for the suite, before any test measures: the widths below are those of the
    // bundled face.
    static void SetUpTestSuite() { Typeface::registerFonts(); }
};

using Kind = PButtonStyle::Kind;

TEST_F(WindowControls, ButtonMetrics) {
    struct Row {
        PButtonStyle style;
        qreal height;
        qreal padding;
        qreal fontSize;
    };
    // The second field of a style makes it small. Only the icon kind has heights of its own, 32
    // and 28; the others share 44 and 36.
    for (const Row& r : {Row{{Kind::primary, false}, 44, 22, 15}, Row{{Kind::ghost, true}, 36, 16, 13},
                         Row{{Kind::destructive, false}, 44, 22, 15}, Row{{Kind::icon, false}, 32, 22, 15},
                         Row{{Kind::icon, true}, 28, 16, 13}}) {
        EXPECT_EQ(r.style.height(), r.height);
        // A font holds its size either in pixels or in points, and pixelSize() is -1 in the second
        // case. Points are turned back at 96 to the inch: 11.25 pt x 96 / 72 = 15.
        EXPECT_EQ(r.style.font().pixelSize() > 0 ? qreal(r.style.font().pixelSize()) : r.style.font().pointSizeF() * 96 / 72,
                  r.fontSize);
        // An icon button is a square of its height whatever its title, so its padding plays no
        // part in its size.
        if (r.style.kind == Kind::icon) {
            EXPECT_EQ(r.style.sizeFor(QStringLiteral("x")), QSizeF(r.height, r.height));
        } else {
            const qreal text = QFontMetricsF(r.style.font()).horizontalAdvance(QStringLiteral("Continue"));
            // The rounding up comes last, after the padding is added to both sides of the text, so
            // the title is never short of a fraction of a pixel.
            EXPECT_EQ(r.style.sizeFor(QStringLiteral("Continue")), QSizeF(std::ceil(text + 2 * r.padding), r.height));
            EXPECT_EQ(r.style.padding(), r.padding);
        }
    }
}

TEST_F(WindowControls, ButtonLooks) {
    // One style at one end of its hover, 0 or 1, and the colours and glow it should have there.
    struct Row {
        PButtonStyle style;
        qreal hover;
        QColor text, fill, stroke;
        qreal glow;
    };
    const QColor clear(0, 0, 0, 0);
    // A colour's alpha can only be set on a copy, hence the small function; 0.4 comes to 102 of
    // 255.
    const QColor green40 = [] {
        QColor c = Palette::green();
        c.setAlphaF(0.4f);
        return c;
    }();
    // The third field of a style is its on state. It changes nothing for a primary button, but
    // gives a hovered icon button a stronger fill and an outline it otherwise lacks. Destructive
    // differs from ghost in its text colour.
    for (const Row& r : {
             Row{{Kind::primary}, 0, Palette::buttonInk(), Palette::button(), green40, 0},
             Row{{Kind::primary}, 1, Palette::buttonInk(), Palette::buttonHover(), green40, 1},
             Row{{Kind::ghost}, 0, Palette::ink2(), clear, Palette::hairlineStrong(), 0},
             Row{{Kind::ghost}, 1, Palette::ink(), Palette::hairline(), Palette::hairlineStrong(), 0},
             Row{{Kind::destructive}, 1, Palette::danger(), Palette::hairline(), Palette::hairlineStrong(), 0},
             Row{{Kind::primary, false, true}, 0, Palette::buttonInk(), Palette::button(), green40, 0},
             Row{{Kind::icon}, 0, Palette::ink2(), clear, clear, 0},
             Row{{Kind::icon}, 1, Palette::ink(), Palette::hairline(), clear, 0},
             Row{{Kind::icon, false, true}, 1, Palette::ink(), QColor(255, 255, 255, 20), Palette::hairlineStrong(), 0},
         }) {
        const PButtonStyle::Look look = r.style.look(r.hover);
        // Compared as packed 8-bit values: QColor's own comparison also looks at the colour model
        // and at finer steps, and could tell apart two colours that paint the same.
        EXPECT_EQ(look.text.rgba(), r.text.rgba()) << int(r.style.kind) << " " << r.hover;
        EXPECT_EQ(look.fill.rgba(), r.fill.rgba()) << int(r.style.kind) << " " << r.hover;
        EXPECT_EQ(look.stroke.rgba(), r.stroke.rgba()) << int(r.style.kind) << " " << r.hover;
        EXPECT_EQ(look.glow, r.glow);
    }
}

TEST_F(WindowControls, OnlyAHoveredPrimaryButtonGlowsAndEasesBack) {
    PButton primary(QStringLiteral("Continue"), {Kind::primary});
    PButton ghost(QStringLiteral("Skip"), {Kind::ghost});
    // A button that cannot glow has no effect at all, rather than one of strength 0.
    EXPECT_EQ(ghost.graphicsEffect(), nullptr);
    auto* glow = qobject_cast<GlowEffect*>(primary.graphicsEffect());
    ASSERT_TRUE(glow);
    // The second argument turns the easing off, so the strength is at its end value on the next
    // line.
    primary.setHovering(true, false);
    EXPECT_EQ(glow->strength(), 1);
    // Eased by default: nothing has moved yet when the next line reads the strength, and it
    // reaches 0 only as the event loop runs.
    primary.setHovering(false);
    EXPECT_EQ(glow->strength(), 1) << "leaving eases out";
    EXPECT_TRUE(test::waitUntil([&] { return glow->strength() == 0; }, std::chrono::seconds(2)));
}

TEST_F(WindowControls, PressingScalesTheButtonAboutItsCentre) {
    PButton button(QStringLiteral("Go"), {Kind::ghost});
    // The button is never shown and no layout sizes it, so it gets its size by hand.
    button.resize(button.sizeHint());
    auto paint = [&](bool down) {
        button.setDown(down);
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        // On black, a pixel the pill does not cover has no red in it, which tells the pill's edge
        // from the ground.
        image.fill(Qt::black);
        button.render(&image);
        return image;
    };
    const QImage up = paint(false), pressed = paint(true);
    // The edge moves inwards: the outermost column of the pill is empty when pressed.
    const int y = button.height() / 2;
    EXPECT_GT(qAlpha(up.pixel(0, y)) + qRed(up.pixel(0, y)), qRed(pressed.pixel(0, y)));
}

TEST_F(WindowControls, LabelsShowCapitalsOnlyInEyebrowAndSection) {
    using S = PLabel::Style;
    for (auto [style, shown] : {std::pair{S::eyebrow, "MIXED CASE"}, std::pair{S::section, "MIXED CASE"},
                                std::pair{S::caption, "Mixed Case"}, std::pair{S::row, "Mixed Case"}}) {
        PLabel label(QStringLiteral("Mixed Case"), style);
        // text() holds what is shown, capitals included, while sourceText() keeps the title as it
        // was given.
        EXPECT_EQ(label.text(), QString::fromUtf8(shown));
        EXPECT_EQ(label.sourceText(), QStringLiteral("Mixed Case"));
    }
    // Qt stores letter spacing in 64ths of a pixel, so 0.96 comes back only to within one of
    // those.
    EXPECT_NEAR(PLabel::font(S::eyebrow).letterSpacing(), 0.96, 1.0 / 64);
    EXPECT_NEAR(PLabel::font(S::section).letterSpacing(), 0.88, 1.0 / 64);
    EXPECT_EQ(PLabel::color(S::row), Palette::ink());
}

TEST_F(WindowControls, SplitButtonParts) {
    for (auto [small, height, chevron] : {std::tuple{false, 44.0, 38.0}, std::tuple{true, 36.0, 32.0}}) {
        PSplitButton button(QStringLiteral("Record"), small);
        button.resize(button.sizeHint());
        EXPECT_EQ(button.height(), height);
        EXPECT_EQ(button.chevronRect().width(), chevron);
        // The divider is 45 percent of the height: 19.8 in the large button, 16.2 in the small
        // one.
        EXPECT_NEAR(button.dividerRect().height(), 0.45 * height, 1e-9);
        EXPECT_EQ(button.dividerRect().width(), 1);
        QSignalSpy triggered(&button, &PSplitButton::triggered);
        QSignalSpy menu(&button, &PSplitButton::menuRequested);
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.mainRect().center().toPoint());
        EXPECT_EQ(triggered.count(), 1);
        // The main part must not ask for the menu; the spies are made anew for each size, so the
        // counts start at 0.
        EXPECT_EQ(menu.count(), 0);
        // Only a press, with no release: the menu is asked for as the button goes down, not on a
        // full click.
        QTest::mousePress(&button, Qt::LeftButton, {}, button.chevronRect().center().toPoint());
        EXPECT_EQ(menu.count(), 1);
        // Puts away whatever menu the press opened before the button goes out of scope.
        button.menu()->hide();
    }
}

TEST_F(WindowControls, SliderValues) {
    // g is the place along the track, with 0 and 1 as its ends; it is turned into a value between
    // lower and upper and then brought to the nearest step, if there is one.
    struct Row {
        double g, lower, upper;
        std::optional<double> step;
        double value;
    };
    // 0.38 / 0.25 = 1.52 goes to 2 steps, so 0.5, and exactly half a step, 0.125, goes up to 0.25.
    // Places off the track are held at its ends. With steps of 3 the end of 0 to 10 is 9, as 10 /
    // 3 rounds to 3 steps. A range with equal ends gives that one value.
    for (const Row& r : {Row{0.3, 0, 1, 0.25, 0.25}, Row{0.38, 0, 1, 0.25, 0.5}, Row{0.5, 2, 2, std::nullopt, 2},
                         Row{-1, 0, 10, std::nullopt, 0}, Row{2, 0, 10, 3, 9}, Row{0.125, 0, 1, 0.25, 0.25}})
        EXPECT_DOUBLE_EQ(PSlider::valueAt(r.g, r.lower, r.upper, r.step), r.value) << r.g << " " << r.lower;
    // A range of no length has no fraction to work out; it reads 0 instead of dividing by zero.
    EXPECT_EQ(PSlider::fraction(2, 2, 2), 0);
    EXPECT_EQ(PSlider::fraction(-3, 0, 1), 0);
    EXPECT_EQ(PSlider::fraction(7, 0, 1), 1);
    // The length is the width less the knob: 214 - 14 = 200. At 10 - 14 it would be negative and
    // is held at 1, so that dividing by it stays possible.
    EXPECT_EQ(PSlider::trackLength(10, 14), 1);
    EXPECT_EQ(PSlider::trackLength(214, 14), 200);
}

TEST_F(WindowControls, SliderClicksDragsAndAccessibility) {
    PSlider slider(QStringLiteral("Zoom"), 0, 1, std::nullopt, 14);
    slider.resize(214, 18);
    QSignalSpy values(&slider, &PSlider::valueChanged);
    QSignalSpy editing(&slider, &PSlider::editingChanged);
    // Half the knob, 7, comes off first: (107 - 7) / 200 = 0.5.
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(107, 9));
    // One click is a whole edit, true on the press and false on the release. The test stops here
    // if the count is wrong, as the next lines index into the list.
    ASSERT_EQ(editing.count(), 2);
    EXPECT_TRUE(editing[0][0].toBool());
    EXPECT_FALSE(editing[1][0].toBool());
    EXPECT_NEAR(slider.value(), 0.5, 1e-9);
    EXPECT_EQ(Accessibility::value(&slider), QStringLiteral("50 percent"));
    // Called by name through the meta-object, so it must stay a slot or an invokable method;
    // renaming it would break this without a compile error. On a range of 0 to 1 it adds 0.05.
    QMetaObject::invokeMethod(&slider, "increment");
    EXPECT_NEAR(slider.value(), 0.55, 1e-9);
    slider.setValue(3);
    // A value of 3 lies beyond the range, and the reading stays at 100 percent.
    EXPECT_EQ(Accessibility::value(&slider), QStringLiteral("100 percent"));
    slider.setEnabled(false);
    // The earlier click and changes are still in the spies and would be counted against the
    // disabled slider.
    values.clear();
    editing.clear();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(20, 9));
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(editing.count(), 0);
}

TEST_F(WindowControls, SwitchFlipsAndReadsOnOrOff) {
    SwitchToggle toggle(QStringLiteral("Play a shutter sound"));
    EXPECT_EQ(toggle.sizeHint(), QSize(38, 22));
    EXPECT_EQ(Accessibility::value(&toggle), QStringLiteral("Off"));
    toggle.resize(toggle.sizeHint());
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // The state flips with the click itself, and the spoken value with it; only the knob takes
    // time to follow.
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(Accessibility::value(&toggle), QStringLiteral("On"));
    EXPECT_LT(toggle.knobPosition(), 1) << "the knob slides";
    EXPECT_TRUE(test::waitUntil([&] { return toggle.knobPosition() == 1; }, std::chrono::seconds(2)));
    // The label given to the constructor is not drawn by the switch's fixed 38 x 22, so a screen
    // reader's user depends on it being the accessible name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&toggle)->text(QAccessible::Name),
              QStringLiteral("Play a shutter sound"));
}

TEST_F(WindowControls, SegmentedSelectsByClickAndShowsNoneForAStrayValue) {
    Segmented control({QStringLiteral("Light"), QStringLiteral("Balanced"), QStringLiteral("Strong")});
    control.resize(control.sizeHint());
    EXPECT_EQ(control.height(), 32);
    control.setSelection(7);
    // There are three segments, so 7 matches none, and the control selects nothing rather than the
    // nearest one.
    EXPECT_EQ(control.selection(), -1);
    // Made after setSelection, so it counts only what the click below sends.
    QSignalSpy activated(&control, &Segmented::activated);
    const QList<QRectF> rects = control.segmentRects();
    ASSERT_EQ(rects.size(), 3);
    // An inset of 3 on every side leaves 32 - 2 x 3 = 26 for the height of a segment.
    EXPECT_EQ(rects[0].left(), 3);
    // The segments touch, so there is no gap between them where a click would select nothing.
    EXPECT_EQ(rects[1].left(), rects[0].right());
    EXPECT_EQ(rects[0].height(), 26);
    QTest::mouseClick(&control, Qt::LeftButton, {}, rects[2].center().toPoint());
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toInt(), 2);
    // A click changes the selection by itself; whoever listens to activated need not set it again.
    EXPECT_EQ(control.selection(), 2);
    EXPECT_EQ(Accessibility::value(&control), QStringLiteral("Strong"));
}

TEST_F(WindowControls, KeyCapsAndCombinations) {
    // A narrow letter does not make a narrow cap: the width is at least the height, so single keys
    // are square.
    EXPECT_EQ(Keycap::sizeFor(QStringLiteral("K"), 24), QSizeF(24, 24));
    // The letters are half as high as the cap, 12 for 24, read from pixels or points as the font
    // happens to hold it.
    EXPECT_EQ(Keycap::font(24).pixelSize() > 0 ? Keycap::font(24).pixelSize() : qRound(Keycap::font(24).pointSizeF() * 96 / 72), 12);
    const qreal word = QFontMetricsF(Keycap::font(24)).horizontalAdvance(QStringLiteral("Space"));
    // A longer name gets its own width plus 12, rounded up to a whole pixel.
    EXPECT_EQ(Keycap::sizeFor(QStringLiteral("Space"), 24), QSizeF(std::ceil(word + 12), 24));
    EXPECT_EQ(Keycap::lipHeight, 2);

    KeyComboView none;
    // With no keys the view takes no width, so it leaves no hole in a row.
    EXPECT_EQ(none.sizeHint().width(), 0);
    EXPECT_TRUE(none.capRects().isEmpty());
    KeyComboView combo({QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("8")});
    combo.resize(combo.sizeHint());
    const QList<QRectF> caps = combo.capRects();
    ASSERT_EQ(caps.size(), 3);
    EXPECT_EQ(caps[0].left(), 0);
    // Caps stand 4 apart, and the first starts at the very left, with no margin before it.
    EXPECT_EQ(caps[1].left(), caps[0].right() + 4);
    EXPECT_EQ(caps[2].size(), QSizeF(24, 24));
}

TEST_F(WindowControls, HeadlineRunsAndWrapping) {
    Headline headline(QStringLiteral("Capture anything, "), QStringLiteral("instantly."), 30);
    EXPECT_EQ(qRound(headline.leadFont().pointSizeF() * 96 / 72), 30);
    // The accent is set 6 percent larger than the lead, 30 x 1.06 = 31.8. The tolerance allows for
    // the rounding of the size in points.
    EXPECT_NEAR(headline.accentFont().pointSizeF() * 96 / 72, 31.8, 0.05);
    // Letters are drawn closer by 3 percent of the size, 30 x 0.03 = 0.9.
    EXPECT_DOUBLE_EQ(headline.tracking(), -0.9);
    EXPECT_EQ(headline.leadFont().weight(), QFont::ExtraBold);
    EXPECT_EQ(headline.lineCount(2000), 1);
    EXPECT_GE(headline.lineCount(160), 3);
    // Three lines or more at 160 must be over twice as high as the single line at 2000, so the
    // height follows the wrapping.
    EXPECT_GT(headline.heightForWidth(160), 2 * headline.heightForWidth(2000));
}

TEST_F(WindowControls, StepBarColoursAndReading) {
    struct Row {
        int index, current;
        QColor bar, title;
    };
    // A step behind the current one has a green bar and a softer title, the current one is green
    // in both, and one still ahead is grey. A current step of 5 lies past the last, so step 2
    // counts as done.
    for (const Row& r : {Row{0, 1, Palette::green(), Palette::greenSoft()}, Row{1, 1, Palette::green(), Palette::green()},
                         Row{2, 1, Palette::hairlineStrong(), Palette::disabled()},
                         Row{2, 5, Palette::green(), Palette::greenSoft()}}) {
        const StepBar::Colors c = StepBar::colorsFor(r.index, r.current);
        EXPECT_EQ(c.bar.rgba(), r.bar.rgba()) << r.index << " of " << r.current;
        EXPECT_EQ(c.title.rgba(), r.title.rgba()) << r.index << " of " << r.current;
    }
    StepBar bar({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 1);
    EXPECT_EQ(bar.accessibleName(), QStringLiteral("Step 2 of 3: B"));
    // Three steps of 110 with two gaps of 8 make 346.
    EXPECT_EQ(bar.sizeHint().width(), 3 * 110 + 2 * 8);
    // Past the end the number goes on counting, 4 + 1 = 5, while the title stays at the last one,
    // C.
    EXPECT_EQ(StepBar::accessibleText({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 4),
              QStringLiteral("Step 5 of 3: C"));
}

TEST_F(WindowControls, GridLinesFallOnThePitch) {
    const QPainterPath lines = GridGround::lines(QSizeF(100, 50), 24);
    QList<qreal> xs, ys;
    // A rectangle in a path takes five elements, a move and four lines back to the start, and its
    // first and third are opposite corners. Taking five at a time therefore gives one grid line
    // per turn; lines drawn in another way would break this reading.
    for (int i = 0; i < lines.elementCount(); i += 5) {
        const QRectF r = QRectF(lines.elementAt(i), lines.elementAt(i + 2)).normalized();
        // A line one unit wide is a vertical one; the horizontal ones run across the area and are
        // far wider.
        if (r.width() == 1)
            xs << r.left();
        else
            ys << r.top();
    }
    // Multiples of 24 from 0 that fall within the size: 96 is the last inside 100, and 48 the last
    // inside 50.
    EXPECT_EQ(xs, (QList<qreal>{0, 24, 48, 72, 96}));
    EXPECT_EQ(ys, (QList<qreal>{0, 24, 48}));
}

TEST_F(WindowControls, GroundRepaintedInPartsShowsTheGridOfEachPlace) {
    // Parts repainted after resizes match the ground painted whole at that size.
    GridGround ground(24);
    struct Step {
        QSize size;
        QRect part;
    };
    // First the whole, then a part at the same size, then a part after growing wider and lower,
    // and one after growing narrower and taller. The parts start off the pitch of 24, so a grid
    // drawn from the part's own corner would show.
    for (const Step& step : {Step{{130, 90}, {0, 0, 130, 90}}, Step{{130, 90}, {37, 11, 50, 40}},
                             Step{{170, 60}, {101, 7, 69, 53}}, Step{{60, 170}, {5, 100, 40, 70}}}) {
        ground.resize(step.size);
        QImage shown(step.size, QImage::Format_RGB32);
        // Magenta is not a colour of the ground, so a spot left unpainted cannot pass for a match.
        shown.fill(Qt::magenta);
        // render() puts the region's top left corner at the given point, so passing that same
        // corner keeps the part in its own place.
        ground.render(&shown, step.part.topLeft(), QRegion(step.part));
        QImage whole(step.size, QImage::Format_RGB32);
        {
            // The painter's own block ends the painting before the picture is copied and compared.
            QPainter painter(&whole);
            GridGround::paint(painter, QRectF(QPointF(0, 0), QSizeF(step.size)), 24);
        }
        // Outside the part the picture is still magenta, so only the part can be compared.
        EXPECT_EQ(shown.copy(step.part), whole.copy(step.part)) << step.part.x() << "," << step.part.y();
    }
}

TEST_F(WindowControls, IconBrandAndBadge) {
    AppIconView icon(28);
    EXPECT_EQ(icon.sizeHint(), QSize(28, 28));
    // The icon is only decoration beside the name, so screen readers are told to pass over it.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&icon)->state().invisible);
    WindowBrand brand;
    EXPECT_EQ(brand.accessibleName(), QStringLiteral("pelmar"));
    EXPECT_NEAR(WindowBrand::font().letterSpacing(), -0.13, 1.0 / 64);
    EXPECT_EQ(WindowBrand::font().weight(), QFont::ExtraBold);

    QWidget host;
    auto* badge = new GrantedLabel(&host);
    // A child not hidden by itself would be shown along with its host, and there would be nothing
    // left to appear.
    badge->hide();
    host.show();
    badge->appear();
    // Read before the event loop turns, so the effect still holds the first frame, at 0.6 of the
    // size.
    auto* effect = qobject_cast<MotionEffect*>(badge->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->scale(), 0.6);
    EXPECT_TRUE(badge->isVisible());
    // The effect is taken off once the badge has arrived, and Qt deletes it then, so the pointer
    // above must not be used after this line.
    EXPECT_TRUE(test::waitUntil([&] { return badge->graphicsEffect() == nullptr; }, std::chrono::seconds(2)));
    badge->disappear();
    EXPECT_TRUE(test::waitUntil([&] { return !badge->isVisible(); }, std::chrono::seconds(2)));
}

TEST_F(WindowControls, RiseWaitsItsDelayThenPlaysOnce) {
    QWidget host;
    auto* content = new QLabel(QStringLiteral("Hello"), &host);
    Rise* rise = Rise::apply(content, 0.1);
    auto* effect = qobject_cast<MotionEffect*>(content->graphicsEffect());
    ASSERT_TRUE(effect);
    // The starting look is put on by apply() itself, before anything is shown; otherwise the
    // content would flash up in full before it rises.
    EXPECT_EQ(effect->opacity(), 0);
    EXPECT_EQ(effect->offset(), QPointF(0, 14));
    EXPECT_EQ(effect->blur(), 5);
    // Applying does not start it. Showing the host does, so a hidden page keeps its entrance for
    // when it is seen.
    EXPECT_FALSE(rise->isShown());
    host.show();
    EXPECT_TRUE(rise->isShown());
    // Connecting after show() is early enough: the delay of 0.1 s can only pass while the event
    // loop runs, which begins in the wait below.
    QSignalSpy finished(rise, &Rise::finished);
    EXPECT_TRUE(test::waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(3)));
    EXPECT_EQ(rise->progress(), 1);
    // At the end the content is left without an effect and paints directly again.
    EXPECT_EQ(content->graphicsEffect(), nullptr);
}

// ---- one sheet of every control in its states --------------------------

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Typeface::sans(10, QFont::Medium));
    // Changed in a copy and set back, so the colour holds for this label only.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Palette::muted());
    label->setPalette(p);
    return label;
}

TEST_F(WindowControls, GoldenSheet) {
    // The sheet is on the stack and parent to the widgets made below, which it deletes when the
    // test ends.
    GridGround sheet(24);
    auto* grid = new QGridLayout(&sheet);
    grid->setContentsMargins(28, 28, 28, 28);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(18);
    int row = 0;
    // Adds one row: the title in column 0, the widgets from column 1 on, each at its own size
    // because of the alignment. The row number is shared and moves on with each call, so the order
    // of the calls is the order on the sheet.
    auto line = [&](const QString& title, std::vector<QWidget*> widgets) {
        grid->addWidget(caption(title, &sheet), row, 0, Qt::AlignVCenter);
        int column = 1;
        for (QWidget* w : widgets)
            grid->addWidget(w, row, column++, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    };
    auto button = [&](const QString& title, PButtonStyle style, bool hover = false, bool enabled = true) {
        auto* b = new PButton(title, style, &sheet);
        // Set without easing, so that the picture holds the finished hover and not some moment on
        // the way there.
        b->setHovering(hover, false);
        b->setEnabled(enabled);
        return b;
    };
    line(QStringLiteral("primary"), {button("Continue", {Kind::primary}), button("Hovered", {Kind::primary}, true),
                                     button("Disabled", {Kind::primary}, false, false),
                                     button("Small", {Kind::primary, true})});
    line(QStringLiteral("ghost, destructive"),
         {button("Skip", {Kind::ghost}), button("Hovered", {Kind::ghost}, true),
          button("Delete", {Kind::destructive}), button("Hovered", {Kind::destructive}, true)});
    auto icon = [&](bool on, bool hover) {
        // The title of an icon button is not what it shows; the symbol set next is drawn in its
        // place.
        PButton* b = button(QStringLiteral("Pen"), {Kind::icon, false, on}, hover);
        b->setSymbol(QStringLiteral("pencil.tip"), 16);
        return b;
    };
    auto* split = new PSplitButton(QStringLiteral("Record"), false, &sheet);
    auto* splitHover = new PSplitButton(QStringLiteral("Record"), false, &sheet);
    splitHover->setHovering(true, false);
    line(QStringLiteral("icon, pill, split"), {icon(false, false), icon(false, true), icon(true, false),
                                               new DisabledPill(QStringLiteral("Waiting"), &sheet), split, splitHover});
    auto* slider = new PSlider(QStringLiteral("Zoom"), 0, 1, std::nullopt, 14, &sheet);
    slider->setValue(0.4);
    slider->setFixedWidth(160);
    auto* dimSlider = new PSlider(QStringLiteral("Zoom"), 0, 1, std::nullopt, 14, &sheet);
    dimSlider->setValue(0.7);
    dimSlider->setFixedWidth(160);
    // Disabled after its value is set, so the picture shows a dimmed slider at 0.7.
    dimSlider->setEnabled(false);
    auto toggle = [&](bool on, bool enabled) {
        auto* t = new SwitchToggle(QStringLiteral("Switch"), &sheet);
        t->setChecked(on);
        t->setEnabled(enabled);
        return t;
    };
    line(QStringLiteral("slider, switch"), {slider, dimSlider, toggle(false, true), toggle(true, true), toggle(true, false)});
    auto segmented = [&](int selection, bool enabled) {
        auto* s = new Segmented({QStringLiteral("Light"), QStringLiteral("Balanced"), QStringLiteral("Strong")}, &sheet);
        s->setSelection(selection);
        s->setEnabled(enabled);
        return s;
    };
    // The middle one has no selection at all, which is the look of a stray value.
    line(QStringLiteral("segmented"), {segmented(1, true), segmented(-1, true), segmented(2, false)});
    line(QStringLiteral("keys"), {new Keycap(QStringLiteral("K"), 24, &sheet), new Keycap(QStringLiteral("Space"), 24, &sheet),
                                  new KeyComboView({QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("8")}, &sheet),
                                  new ShortcutLine({QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("8")},
                                                   QStringLiteral("Capture a region"), &sheet)});
    line(QStringLiteral("labels"), {new PLabel(QStringLiteral("Eyebrow"), PLabel::Style::eyebrow, &sheet),
                                    new PLabel(QStringLiteral("Section"), PLabel::Style::section, &sheet),
                                    new PLabel(QStringLiteral("A caption"), PLabel::Style::caption, &sheet),
                                    new PLabel(QStringLiteral("A row title"), PLabel::Style::row, &sheet)});
    auto* headline = new Headline(QStringLiteral("Capture anything, "), QStringLiteral("instantly."), 30, &sheet);
    // Text that wraps needs a width before it has a height; fixing it keeps the line breaks the
    // same in the picture.
    headline->setFixedWidth(260);
    auto* card = new Card(12, &sheet);
    // The card is empty and has no content to size it.
    card->setFixedSize(160, 60);
    line(QStringLiteral("headline, card"), {headline, card});
    line(QStringLiteral("brand, steps"),
         {new AppIconView(28, &sheet), new WindowBrand(&sheet), new GrantedLabel(&sheet),
          new StepBar({QStringLiteral("Welcome"), QStringLiteral("Access"), QStringLiteral("Shortcuts")}, 1, &sheet)});
    // The longest row has six widgets, in columns 1 to 6. Column 7 stays empty and takes the spare
    // width, which would otherwise spread the controls apart.
    grid->setColumnStretch(7, 1);
    // The width is fixed and the height comes from the rows, so a control that grows changes the
    // size of the picture too.
    sheet.resize(1180, sheet.sizeHint().height());
    sheet.show();
    // Twice the pixels, with the ratio set to match, so the controls are drawn at their usual size
    // but with finer edges.
    QImage image(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    sheet.render(&image);
    const std::string verdict = test::compareGolden(image, "tests/design/gui/golden", "window-controls");
    // The comparison answers with a text that is empty on a match, so a failure prints what it
    // found.
    EXPECT_EQ(verdict, "");
}

}  // namespace
}  // namespace pelmar
