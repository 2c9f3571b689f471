/*
 * Loads sprites into a table by name and draws centred pictures and screen headers from it.
 * DrawHeader looks sprites up without loading them, so LoadSprites must have run with the same
 * names first. The fixed sprites, among them the separator that DrawHeader needs, are loaded along
 * with the named ones.
 */
#include "ZqScreenDrawing.h"

#include <zqf/handheld/ZqDisplayDevice.h>
#include <zqf/image/ZqImgDrawing.h>

namespace ZqScreenDrawing {

// Filled during static initialisation, so LoadSprites must not be called from another source
// file's static initialisers.
const std::vector<std::string_view> kFixedSprites{"Menu_separator_16x10", "Back_icon_16x16",
                                                  "Chevron_down_15x12",   "Chevron_down_disabled_15x12",
                                                  "Chevron_up_15x12",     "Chevron_up_disabled_15x12"};

void LoadSprite(Sprites& sprites, std::string_view name) {
  ZqImg::DynamicImage picture = ZqDisplayDevice::LoadPng(name);
  sprites.try_emplace(std::string(name), std::move(picture));
}

void LoadSprites(Sprites& sprites, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!name.empty()) LoadSprite(sprites, name);
  }
  for (std::string_view name : kFixedSprites) LoadSprite(sprites, name);
}

void DrawCentred(ZqImg::BasicImageView<unsigned char> view, const ZqImg::DynamicImage& sprite, int32_t x, int32_t y) {
  // A 15x12 sprite is shifted by 7 and 6; the halves are rounded down.
  const int32_t width = static_cast<int32_t>(sprite.dimensions.width);
  const int32_t height = static_cast<int32_t>(sprite.dimensions.height);
  ZqImg::DrawImage(view, {x - width / 2, y - height / 2}, sprite.View(), 1.0f);
}

void DrawHeader(ZqImg::BasicImageView<unsigned char> view, const ScreenLayout& layout, const Sprites& sprites,
                const std::vector<std::string>& spriteNames, const std::string& title) {
  ZqImg::DrawLine(view, {0, layout.headerHeight, layout.screenWidth - layout.headerLineRightInset, layout.headerHeight},
                  kHeaderGrey);
  const int32_t centre = layout.headerHeight / 2;
  // x is the running left edge: each separator and sprite moves it on by its own width, and the
  // title follows the last one.
  int32_t x = layout.leftMargin;
  for (size_t i = 0; i < spriteNames.size(); ++i) {
    if (i > 0) {
      const ZqImg::DynamicImage& separator = sprites.at("Menu_separator_16x10");
      ZqImg::DrawImage(view, {x, centre - int32_t(separator.dimensions.height) / 2}, separator.View(), 1.0f);
      x += int32_t(separator.dimensions.width);
    }
    // An empty name draws no sprite, but its separator has already been drawn.
    if (spriteNames[i].empty()) continue;
    // A name that was not loaded makes at() throw std::out_of_range.
    const ZqImg::DynamicImage& sprite = sprites.at(spriteNames[i]);
    ZqImg::DrawImage(view, {x, centre - int32_t(sprite.dimensions.height) / 2}, sprite.View(), 1.0f);
    x += int32_t(sprite.dimensions.width);
  }
  const ZqImg::FontHeight font = static_cast<ZqImg::FontHeight>(layout.smallFontHeight);
  const int32_t textHeight = static_cast<int32_t>(ZqImg::MeasureHeight(title, font));
  ZqImg::DrawText(view, {x + layout.leftMargin, centre - textHeight / 2}, title, kWhite, font, 1.0f);
}

}  // namespace ZqScreenDrawing
