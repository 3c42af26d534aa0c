/*
 * Checks twips-to-pixel conversion at several dpi, and that the rectangle form scales each axis by
 * its own dpi.
 */
#include "client/Twips.h"

#include <gtest/gtest.h>

using namespace client;

TEST(Twips, ConvertsAtTheLogicalDpi)
{
    // Rounding goes to the nearest pixel with halves up: 1095 twips at 144 dpi is 109.5 pixels,
    // hence 110.
    const struct {
        int twips;
        int dpi;
        int pixels;
    } table[] = {
        {1440, 96, 96}, {120, 96, 8},    {1095, 96, 73}, {5730, 96, 382},  {1440, 120, 120},
        {120, 120, 10}, {1095, 120, 91}, {375, 120, 31}, {1440, 144, 144}, {1095, 144, 110},
        {315, 144, 32}, {0, 96, 0},      {7, 96, 0},     {8, 96, 1},
    };
    for (const auto& row : table)
        EXPECT_EQ(Twips::toPixels(row.twips, row.dpi), row.pixels) << row.twips << " at " << row.dpi;
}

TEST(Twips, RectUsesEachAxisOwnDpi)
{
    EXPECT_EQ(Twips::rect(1440, 1440, 720, 360, 96, 192), QRect(96, 192, 48, 48));
}
