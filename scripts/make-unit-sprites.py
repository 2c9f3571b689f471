#!/usr/bin/env python3
"""Draws the pictures of the handheld unit's screens from shapes alone, so that every run writes
the same pixels:

    make-unit-sprites.py --output FOLDER

Into FOLDER (the screens read them from <resources>/RecorderUnit_gfx), one RGBA PNG per name,
at the size the name ends with: chevrons are triangles (grey when disabled), the back icon an
arrow, the menu separator a small chevron, and every other icon a coloured tile whose colour
and mark follow from its name.
"""
import argparse
import os
import re
import sys
import zlib

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("python3-pil is not installed", file=sys.stderr)
    sys.exit(3)

NAMES = [
    "About_icon_16x16", "About_mini_icon_16x16", "Back_icon_16x16", "Cancel_icon_16x16",
    "Chevron_double_right_large_16x24", "Chevron_double_right_one_gray_large_16x24",
    "Chevron_down_15x12", "Chevron_down_disabled_15x12", "Chevron_left_large_16x24",
    "Chevron_right_large_16x24", "Chevron_up_15x12", "Chevron_up_disabled_15x12",
    "Confirm_icon_16x16", "Debug_icon_16x16", "Games_icon_16x16", "Menu_big_icon_16x16",
    "Menu_mini_icon_16x16", "Menu_separator_16x10", "Menu_with_warning_icon_16x16",
    "Rec_on_boot_icon_16x16", "Rec_on_boot_off_icon_16x16", "Rec_vibr_icon_l1_16x16",
    "Rec_vibr_icon_l2_16x16", "Rec_vibr_icon_l3_16x16", "Rec_vibr_off_icon_16x16",
    "SDCard_icon_16x16", "Settings_icon_16x16", "Settings_icon_mini_16x16",
    "Status_good_icon_16x16", "Status_good_mini_icon_16x16", "Status_warning_icon_16x16",
    "Status_warning_mini_icon_16x16", "Wifi_off_icon_16x16", "Wifi_on_icon_16x16",
    "Zqbrakeout_icon_16x16", "Zqnake_icon_16x16", "fendralBackView_122x87", "power",
    "Percent", "external_power_charging", "external_power_connected", "wifi",
] + ["battery-%d" % level for level in range(0, 101, 10)]

# The header pictures of the main screen, named without a size.
HEADER_SIZES = {"Percent": (9, 12), "external_power_charging": (10, 14),
                "external_power_connected": (10, 14), "wifi": (18, 14)}
BATTERY_SIZE = (30, 16)

WHITE = (255, 255, 255, 255)
GREY = (95, 95, 95, 255)


def size_of(name):
    if name in HEADER_SIZES:
        return HEADER_SIZES[name]
    if name.startswith("battery-"):
        return BATTERY_SIZE
    match = re.search(r"_(\d+)x(\d+)$", name)
    if not match:
        return 16, 16  # the icons named without a size
    return int(match.group(1)), int(match.group(2))


def chevron(draw, w, h, direction, colour):
    if direction == "up":
        points = [(0, h - 1), (w // 2, 0), (w - 1, h - 1)]
    elif direction == "down":
        points = [(0, 0), (w // 2, h - 1), (w - 1, 0)]
    elif direction == "left":
        points = [(w - 1, 0), (0, h // 2), (w - 1, h - 1)]
    else:
        points = [(0, 0), (w - 1, h // 2), (0, h - 1)]
    draw.polygon(points, fill=colour)


def picture(name):
    w, h = size_of(name)
    image = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    lower = name.lower()
    if lower.startswith("chevron_double_right"):
        second = GREY if "one_gray" in lower else WHITE
        chevron(draw, w // 2, h, "right", WHITE)
        draw.polygon([(w // 2, 0), (w - 1, h // 2), (w // 2, h - 1)], fill=second)
    elif lower.startswith("chevron_"):
        direction = lower.split("_")[1]
        chevron(draw, w, h, direction, GREY if "disabled" in lower else WHITE)
    elif lower.startswith("back_icon"):
        draw.polygon([(0, h // 2), (6, 2), (6, h - 3)], fill=WHITE)
        draw.rectangle([6, h // 2 - 2, w - 2, h // 2 + 1], fill=WHITE)
    elif lower.startswith("battery-"):
        level = int(name.split("-")[1])
        draw.rectangle([0, 0, w - 4, h - 1], outline=WHITE)
        draw.rectangle([w - 3, h // 2 - 3, w - 1, h // 2 + 2], fill=WHITE)
        fill = (w - 8) * level // 100
        if fill > 0:
            colour = (220, 60, 40, 255) if level <= 10 else (90, 200, 90, 255)
            draw.rectangle([2, 2, 2 + fill - 1, h - 3], fill=colour)
    elif lower == "percent":
        draw.ellipse([0, 0, 3, 3], outline=WHITE)
        draw.ellipse([w - 4, h - 4, w - 1, h - 1], outline=WHITE)
        draw.line([(w - 2, 0), (1, h - 1)], fill=WHITE)
    elif lower == "external_power_charging":
        draw.polygon([(6, 0), (1, 8), (5, 8), (3, h - 1), (9, 5), (5, 5)], fill=(255, 220, 40, 255))
    elif lower == "external_power_connected":
        draw.rectangle([1, 4, w - 2, 9], fill=WHITE)
        draw.rectangle([2, 0, 3, 3], fill=WHITE)
        draw.rectangle([w - 4, 0, w - 3, 3], fill=WHITE)
        draw.rectangle([w // 2 - 1, 10, w // 2, h - 1], fill=WHITE)
    elif lower == "wifi":
        for inset in (0, 4, 8):
            draw.arc([inset, inset, w - 1 - inset, 2 * h - 1 - inset], 225, 315, fill=WHITE, width=2)
        draw.ellipse([w // 2 - 2, h - 4, w // 2 + 1, h - 1], fill=WHITE)
    elif lower.startswith("menu_separator"):
        draw.polygon([(5, 1), (10, h // 2), (5, h - 2)], fill=GREY)
    else:
        code = zlib.crc32(name.encode())
        colour = (64 + code % 192, 64 + (code >> 8) % 192, 64 + (code >> 16) % 192, 255)
        draw.rectangle([0, 0, w - 1, h - 1], outline=WHITE, fill=colour)
        mark = (code >> 24) % 3
        if mark == 0:
            draw.line([(3, 3), (w - 4, h - 4)], fill=WHITE)
        elif mark == 1:
            draw.rectangle([w // 2 - 2, h // 2 - 2, w // 2 + 1, h // 2 + 1], fill=WHITE)
        else:
            draw.line([(3, h // 2), (w - 4, h // 2)], fill=WHITE)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    folder = parser.parse_args().output
    os.makedirs(folder, exist_ok=True)
    for name in NAMES:
        picture(name).save(os.path.join(folder, name + ".png"), optimize=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
