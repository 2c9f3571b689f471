#pragma once

#include <zqf/handheld/ZqGameEnvironment.h>

#include <cstdint>
#include <random>

// A board of square cells for the unit's games. Columns count from the left, rows upwards from
// the bottom: row 1 is the bottom row, row `rows` the top one. Cell (x, y) covers the pixels from
// (x0 + x c, bottom - y c) to (x0 + x c + c, bottom - y c + c).
struct BoardGrid {
  BoardGrid(uint64_t x0, uint64_t y0, uint64_t width, uint64_t height, uint64_t cellSize)
      : columns(width / cellSize),
        rows(height / cellSize),
        cellSize(cellSize),
        x0(x0),
        y0(y0),
        bottom(y0 + rows * cellSize),
        engine(ZqGameEnvironment::Seed()),
        columnDistribution(2, columns > 2 ? columns - 1 : 2),
        rowDistribution(1, rows > 1 ? rows - 1 : 1) {}

  uint64_t columns;
  uint64_t rows;
  uint64_t cellSize;
  uint64_t x0;
  uint64_t y0;
  uint64_t bottom;
  std::mt19937 engine;
  std::uniform_int_distribution<uint64_t> columnDistribution;
  std::uniform_int_distribution<uint64_t> rowDistribution;
};
