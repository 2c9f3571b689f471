#pragma once

#include <zqf/handheld/BoardGrid.h>
#include <zqf/handheld/ZqDisplayDevice.h>
#include <zqf/image/ZqImgTypes.h>

#include <cstdint>
#include <string>
#include <utility>

// Drawing shared by the unit's games.
namespace ZqGameDrawing {

inline constexpr ZqImg::Color kTextWhite{255, 255, 255};
inline constexpr ZqImg::Color kTextGrey{150, 150, 150};

enum class StartPicture { Snake, Breakout, KeytarHero };

// The whole steps that speed x dt seconds plus the carried rest make, rounded half away from
// zero; the new rest is carried. A negative dt counts as none; beyond `limit` steps (a long
// pause) the count is the limit and nothing is carried.
int64_t WholeSteps(float speed, double dt, float& remainder, int64_t limit);

// The game's start picture (160x128; 320x240 for the keytar): its title on a coloured ground with the game's mark.
const ZqImg::DynamicImage& GetStartPicture(StartPicture picture);

// The start picture in the centre; after half a second "^ Back" and "Start ^" fade in over one
// second. Asks for frames until they are in.
void DrawStartScreen(ZqImg::BasicImageView<unsigned char> view, ZqDisplayDevice& display, StartPicture picture,
                     double secondsShown);

// The display area dark grey and the board black.
void DrawBoardBackground(ZqImg::BasicImageView<unsigned char> view, ZqDisplayDevice& display, const BoardGrid& grid);

// The cell filled with the outer colour and, one pixel in, with the inner one. Cells off the
// board's rows and columns are clipped by the image.
void DrawCell(ZqImg::BasicImageView<unsigned char> view, const BoardGrid& grid, std::pair<int32_t, int32_t> cell,
              ZqImg::Color outer, ZqImg::Color inner);

// "Game Over", the score line and "Press button to continue..." at the opacity, centred.
void DrawGameOver(ZqImg::BasicImageView<unsigned char> view, ZqDisplayDevice& display, const std::string& score,
                  float pressOpacity);

}  // namespace ZqGameDrawing
