/*
 * Compares the palette's colours with a table of fixed values, then checks relations between some
 * of them. The parameterised test runs once per row and calls the row's accessor through a
 * function pointer, so a new colour is covered by adding a row. Addresses are compared as well as
 * values, because equal colours may still have to be distinct objects.
 */
#include "design/core/Palette.h"
#include "design/core/Theme.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

struct Token {
    const char* name;
    const QColor& (*read)();
    QRgb rgba;  // 0xAARRGGBB
};

const Token tokens[] = {
    {"ground", Palette::ground, 0xFF0A0A0A},
    {"surface100", Palette::surface100, 0xFF121212},
    {"surface200", Palette::surface200, 0xFF1A1A1A},
    {"surface300", Palette::surface300, 0xFF242424},
    {"ink", Palette::ink, 0xFFEDEDED},
    {"ink2", Palette::ink2, 0xFFB8B8B8},
    {"muted", Palette::muted, 0xFF8F8F8F},
    {"disabled", Palette::disabled, 0xFF6B6B6B},
    {"green", Palette::green, 0xFF7DB394},
    {"greenSoft", Palette::greenSoft, 0xFFA9D3BC},
    {"greenTint", Palette::greenTint, 0x2E7DB394},
    {"button", Palette::button, 0xFF6FA586},
    {"buttonHover", Palette::buttonHover, 0xFF82B99A},
    {"buttonInk", Palette::buttonInk, 0xFF0A0A0A},
    {"hairline", Palette::hairline, 0x0FFFFFFF},
    {"hairlineStrong", Palette::hairlineStrong, 0x1FFFFFFF},
    {"gridLine", Palette::gridLine, 0x06FFFFFF},
    {"annotate", Palette::annotate, 0xFFE8A87C},
    {"danger", Palette::danger, 0xFFFF8A80},
};

class PaletteTokens : public ::testing::TestWithParam<Token> {};

TEST_P(PaletteTokens, HoldTheirValueAsOneSharedObject) {
    const Token& t = GetParam();
    const QColor& c = t.read();
    EXPECT_EQ(c.rgba(), t.rgba) << t.name << " is " << c.name(QColor::HexArgb).toStdString();
    // rgba() converts from other colour models, so the value check alone would also accept a
    // colour held as HSV.
    EXPECT_EQ(c.spec(), QColor::Rgb) << t.name;
    EXPECT_EQ(&c, &t.read()) << t.name << " is made once";
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(All, PaletteTokens, ::testing::ValuesIn(tokens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Palette, GreenIsTheAccentItself) {
    EXPECT_EQ(&Palette::green(), &Theme::accent());
    EXPECT_EQ(Theme::accent().rgba(), 0xFF7DB394u);
}

TEST(Palette, GreenTintIsTheAccentWithLowAlpha) {
    const QColor& tint = Palette::greenTint();
    // 0x2E in the table is 46, about 18 % opacity. rgb() leaves the alpha out, so the next check
    // compares the colour parts alone.
    EXPECT_EQ(tint.alpha(), 46);
    EXPECT_EQ(tint.rgb(), Theme::accent().rgb());
}

TEST(Palette, ButtonInkIsItsOwnTokenBesideGround) {
    EXPECT_EQ(Palette::buttonInk(), Palette::ground());
    EXPECT_NE(&Palette::buttonInk(), &Palette::ground());
}

TEST(Palette, LinesAreTranslucentWhiteNotGrey) {
    for (const QColor* c : {&Palette::hairline(), &Palette::hairlineStrong(), &Palette::gridLine()}) {
        EXPECT_EQ(c->rgb(), 0xFFFFFFFFu);
        // The table's alphas are 15, 31 and 6, so hairlineStrong sits just under this limit.
        EXPECT_LT(c->alpha(), 32);
    }
}

}  // namespace
