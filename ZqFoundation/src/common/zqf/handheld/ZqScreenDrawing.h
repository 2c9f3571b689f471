#pragma once

#include <zqf/image/ZqImgTypes.h>
#include <zqf/platform/ZqScreenLayout.h>

#include <zqf/platform/ZqHardwareController.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

// Drawing shared by the unit's screens.
namespace ZqScreenDrawing {

template <typename Hardware>
constexpr bool kIsUwdu = std::is_same_v<Hardware, uWDU>;

using Sprites = std::unordered_map<std::string, ZqImg::DynamicImage>;

inline constexpr ZqImg::Color kWhite{255, 255, 255};
inline constexpr ZqImg::Color kHeaderGrey{95, 95, 95};

// The pictures every list screen draws: the separator, the back icon and the chevrons.
extern const std::vector<std::string_view> kFixedSprites;

// Loads each named picture not yet in the table (empty names skipped); a name already present
// keeps its first picture, though its file is read all the same.
void LoadSprites(Sprites& sprites, const std::vector<std::string>& names);
void LoadSprite(Sprites& sprites, std::string_view name);

// The picture with its centre at (x, y).
void DrawCentred(ZqImg::BasicImageView<unsigned char> view, const ZqImg::DynamicImage& sprite, int32_t x, int32_t y);

// The header: its grey line, the title sprites with separators between them and the title.
void DrawHeader(ZqImg::BasicImageView<unsigned char> view, const ScreenLayout& layout, const Sprites& sprites,
                const std::vector<std::string>& spriteNames, const std::string& title);

}  // namespace ZqScreenDrawing
