/*
 * Draws what the games share: start pictures, the start screen, the board with its cells and the
 * game-over text. It also turns elapsed time into whole movement steps, the caller keeping the
 * fraction between calls. The start pictures are the one thing kept here, painted on first use.
 * DrawStartScreen gets the time shown from its caller and asks the display for more frames until
 * its fade has ended.
 */
#include "ZqGameDrawing.h"

#include <zqf/image/ZqImgDrawing.h>

#include <algorithm>
#include <cmath>

namespace {

// Kind 0 paints the snake, 1 the bricks and any other value the lanes. The first two use fixed
// pixel positions that fit 160x128; the lanes depend partly on the size and need a width above 60.
ZqImg::DynamicImage MakePicture(ZqImg::Color ground, const std::string& title, ZqImg::Color mark, int kind,
                                uint32_t width = 160, uint32_t height = 128) {
  ZqImg::DynamicImage image{{width, height, ZqImg::ColorChannels::RGB},
                            std::vector<unsigned char>(size_t(width) * height * 3, 0)};
  ZqImg::DrawRectangle(image.View(), {0, 0, int32_t(width) - 1, int32_t(height) - 1}, ground, 1.0f);
  const int32_t w = int32_t(ZqImg::MeasureWidth(title, 23));
  ZqImg::DrawText(image.View(), {(int32_t(width) - w) / 2, 10}, title, ZqGameDrawing::kTextWhite, 23, 1.0f);
  if (kind == 0) {
    // A coiled snake of cells.
    const int32_t cells[][2] = {{5, 6}, {6, 6}, {7, 6}, {8, 6}, {9, 6},  {9, 7},  {9, 8},  {8, 8}, {7, 8},
                                {6, 8}, {5, 8}, {4, 8}, {4, 9}, {4, 10}, {5, 10}, {6, 10}, {7, 10}};
    // Cells are in units of ten pixels: {5, 6} covers x 50 to 59 and y 60 to 69. The mark, drawn
    // one pixel in, leaves a dark green rim that separates neighbours.
    for (const auto& cell : cells) {
      ZqImg::DrawRectangle(image.View(), {cell[0] * 10, cell[1] * 10, cell[0] * 10 + 9, cell[1] * 10 + 9}, {0, 90, 0},
                           1.0f);
      ZqImg::DrawRectangle(image.View(), {cell[0] * 10 + 1, cell[1] * 10 + 1, cell[0] * 10 + 8, cell[1] * 10 + 8}, mark,
                           1.0f);
    }
  } else if (kind == 1) {
    // Rows of bricks, a ball and a paddle.
    for (int32_t row = 0; row < 3; ++row) {
      for (int32_t column = 0; column < 7; ++column) {
        const int32_t x = 10 + column * 20;
        const int32_t y = 45 + row * 10;
        ZqImg::DrawRectangle(image.View(), {x, y, x + 17, y + 7}, mark, 1.0f);
      }
    }
    ZqImg::DrawRectangle(image.View(), {95, 90, 98, 93}, ZqGameDrawing::kTextWhite, 1.0f);
    ZqImg::DrawRectangle(image.View(), {60, 115, 99, 119}, ZqGameDrawing::kTextWhite, 1.0f);
  } else {
    // Four lanes with travelling notes and the hit zone.
    const int32_t w = int32_t(width);
    ZqImg::DrawRectangle(image.View(), {w * 8 / 10, 50, w * 9 / 10, int32_t(height) - 10}, {200, 200, 200}, 0.3f);
    for (int32_t lane = 0; lane < 4; ++lane) {
      const int32_t y = 70 + lane * 45;
      ZqImg::DrawLine(image.View(), {10, y, w - 10, y}, {220, 220, 220});
      for (int32_t note = 0; note < 3; ++note) {
        // The remainder scatters the notes but keeps their centres from 30 to w - 31, so a radius
        // of 10 stays inside. At w = 320, lane 3 and note 2 give 353 % 260 = 93, thus x = 123.
        ZqImg::DrawCircle(image.View(), {30 + ((lane * 53 + note * 97) % (w - 60)), y}, 10, mark);
      }
    }
  }
  return image;
}

}  // namespace

int64_t ZqGameDrawing::WholeSteps(float speed, double dt, float& remainder, int64_t limit) {
  // With speed 10, dt 0.26 and no rest the sum is 2.6: three steps are returned and -0.4 is
  // carried, so rounding errors don't add up over many frames.
  const double m = double(speed) * std::max(dt, 0.0) + double(remainder);
  const double rounded = std::round(m);
  // The negated test also catches NaN, which fails the comparison and must not reach the integer
  // cast.
  if (!(rounded <= double(limit))) {
    remainder = 0.0f;
    return limit;
  }
  remainder = float(m - rounded);
  return int64_t(rounded);
}

const ZqImg::DynamicImage& ZqGameDrawing::GetStartPicture(StartPicture picture) {
  // The first call paints all three, whichever is asked for. As statics they outlive the call, so
  // the returned reference stays valid between frames.
  static const ZqImg::DynamicImage snake = MakePicture({20, 110, 40}, "Zqnake", {0, 255, 0}, 0);
  static const ZqImg::DynamicImage breakout = MakePicture({30, 40, 120}, "ZqBreakout", {255, 170, 0}, 1);
  static const ZqImg::DynamicImage keytar = MakePicture({110, 20, 90}, "ZqeytarHero", {255, 220, 0}, 2, 320, 240);
  switch (picture) {
    case StartPicture::Snake:
      return snake;
    case StartPicture::Breakout:
      return breakout;
    default:
      return keytar;
  }
}

void ZqGameDrawing::DrawStartScreen(ZqImg::BasicImageView<unsigned char> view, ZqDisplayDevice& display,
                                    StartPicture picture, double secondsShown) {
  ZqImg::DrawImage(view, {80, 56}, GetStartPicture(picture).View(), 1.0f);
  // The redraw is asked for even before the texts appear, so that a later frame can begin the
  // fade.
  if (secondsShown <= 0.5) {
    display.TriggerRedraw();
    return;
  }
  // 1.0 s gives an opacity of 0.5; from 1.5 s on it is 1 and no more frames are asked for.
  const float opacity = float(std::min(secondsShown - 0.5, 1.0));
  ZqImg::DrawText(view, {280, 40}, "^ Back", ZqGameDrawing::kTextWhite, 10, opacity);
  ZqImg::DrawText(view, {280, 155}, "Start ^", ZqGameDrawing::kTextWhite, 10, opacity);
  if (secondsShown < 1.5) display.TriggerRedraw();
}

void ZqGameDrawing::DrawBoardBackground(ZqImg::BasicImageView<unsigned char> view, ZqDisplayDevice& display,
                                        const BoardGrid& grid) {
  ZqImg::DrawRectangle(view, {0, 0, int32_t(display.GetWidth()), int32_t(display.GetHeight())}, {22, 22, 22}, 1.0f);
  ZqImg::DrawRectangle(view,
                       {int32_t(grid.x0), int32_t(grid.bottom - grid.rows * grid.cellSize),
                        int32_t(grid.x0 + grid.columns * grid.cellSize), int32_t(grid.bottom)},
                       {0, 0, 0}, 1.0f);
}

void ZqGameDrawing::DrawCell(ZqImg::BasicImageView<unsigned char> view, const BoardGrid& grid,
                             std::pair<int32_t, int32_t> cell, ZqImg::Color outer, ZqImg::Color inner) {
  const int32_t c = int32_t(grid.cellSize);
  const int32_t left = int32_t(grid.x0) + cell.first * c;
  // Rows count upwards from the bottom edge: with bottom 230 and cells of 10, row 1 spans 220 to
  // 230, while row 0 begins at 230, below the board.
  const int32_t top = int32_t(grid.bottom) - cell.second * c;
  ZqImg::DrawRectangle(view, {left, top, left + c, top + c}, outer, 1.0f);
  ZqImg::DrawRectangle(view, {left + 1, top + 1, left + c - 1, top + c - 1}, inner, 1.0f);
}

void ZqGameDrawing::DrawGameOver(ZqImg::BasicImageView<unsigned char> view, ZqDisplayDevice& display,
                                 const std::string& score, float pressOpacity) {
  const int32_t width = int32_t(display.GetWidth());
  const int32_t height = int32_t(display.GetHeight());
  const auto centred = [&](const std::string& text, ZqImg::FontHeight font, int32_t y, ZqImg::Color color,
                           float opacity) {
    const int32_t w = int32_t(ZqImg::MeasureWidth(text, font));
    ZqImg::DrawText(view, {(width - w) / 2, y}, text, color, font, opacity);
  };
  centred("Game Over", 30, height / 4, ZqGameDrawing::kTextWhite, 1.0f);
  centred(score, 25, height / 2, ZqGameDrawing::kTextGrey, 1.0f);
  if (pressOpacity > 0.0f) {
    centred("Press button to continue...", 10, 3 * height / 4, ZqGameDrawing::kTextGrey, pressOpacity);
  }
}
