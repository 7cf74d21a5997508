/*
 * Pins which face name a numeric weight selects, and the weight and size of the font that sans
 * returns with no application object made here.
 */
#include "design/core/Typeface.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {

TEST(TypefaceFaces, WeightsChooseFacesByExactValue) {
    // DemiBold + 1 (601), Bold - 1 (699) and 850 fall back to Regular: there is no rounding to the
    // nearest face.
    const std::pair<int, const char*> cases[] = {
        {QFont::Black, "Figtree-ExtraBold"},  {QFont::ExtraBold, "Figtree-ExtraBold"},
        {QFont::Bold, "Figtree-Bold"},        {QFont::DemiBold, "Figtree-SemiBold"},
        {QFont::Medium, "Figtree-Medium"},    {QFont::Normal, "Figtree-Regular"},
        {QFont::Light, "Figtree-Regular"},    {QFont::ExtraLight, "Figtree-Regular"},
        {QFont::Thin, "Figtree-Regular"},     {QFont::DemiBold + 1, "Figtree-Regular"},
        {QFont::Bold - 1, "Figtree-Regular"}, {850, "Figtree-Regular"},
    };
    for (const auto& [weight, face] : cases)
        EXPECT_EQ(Typeface::faceName(weight), face) << weight;
}

TEST(TypefaceFaces, WithoutAGuiEveryCallIsASystemFontOfTheAskedWeight) {
    for (QFont::Weight weight : {QFont::Light, QFont::DemiBold, QFont::Black}) {
        const QFont font = Typeface::sans(12, weight);
        EXPECT_EQ(font.weight(), weight);
        // 12 * 72 / 96 = 9. pointSizeF would be -1 for a font sized in pixels.
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 9.0);  // 12 device-independent pixels at 96 dpi
    }
}

}  // namespace
