#!/usr/bin/env python3
"""Writes the pictures of the arrays' views, drawn from shapes alone so that every run writes the
same pixels:

    make-array-images.py --output FOLDER

Into FOLDER:
  selectNextGroup.png, selectPreviousGroup.png
                 the browser's paging arrows (24 x 48): a white chevron on a dark rounded plate
  badge-good.png, badge-warn.png, badge-bad.png
                 the health badges (32 x 32): a green, amber or red disc with a white mark
  MapRecordingUnitOnline.png
                 the recorder's map pin (32 x 40): a green drop with a white dot, its tip at the bottom
  ArrayAvatars_gfx/MerrowRecordingUnitv2-front-256x256.png
                 the omni recorder's front view: a grey box with a round microphone grille
  ArrayAvatars_gfx/GenericArray-front-256x256.png
                 an array's front view: a dark disc carrying a spiral of microphones and a camera
"""
import argparse
import math
import os
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("python3-pil is not installed", file=sys.stderr)
    sys.exit(3)


def arrow(pointing_right):
    image = Image.new("RGBA", (24, 48), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((0, 0, 23, 47), radius=6, fill=(40, 44, 48, 200))
    if pointing_right:
        points = [(8, 12), (17, 24), (8, 36)]
    else:
        points = [(15, 12), (6, 24), (15, 36)]
    draw.line(points, fill=(255, 255, 255, 255), width=3, joint="curve")
    return image


def badge(colour, mark):
    image = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse((1, 1, 30, 30), fill=colour, outline=(255, 255, 255, 255), width=2)
    white = (255, 255, 255, 255)
    if mark == "tick":
        draw.line([(9, 16), (14, 21), (23, 10)], fill=white, width=3)
    elif mark == "bang":
        draw.rectangle((14, 7, 17, 19), fill=white)
        draw.rectangle((14, 22, 17, 25), fill=white)
    else:
        draw.line([(10, 10), (21, 21)], fill=white, width=3)
        draw.line([(21, 10), (10, 21)], fill=white, width=3)
    return image


def map_pin():
    image = Image.new("RGBA", (32, 40), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    green = (30, 150, 80, 255)
    draw.polygon([(5, 20), (16, 39), (27, 20)], fill=green)
    draw.ellipse((3, 3, 28, 28), fill=green, outline=(255, 255, 255, 255), width=2)
    draw.ellipse((11, 11, 20, 20), fill=(255, 255, 255, 255))
    return image


def recorder():
    image = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((48, 24, 207, 231), radius=18, fill=(120, 124, 130, 255), outline=(60, 62, 66, 255),
                           width=4)
    draw.ellipse((88, 48, 167, 127), fill=(40, 42, 46, 255))
    for row in range(5):
        for column in range(5):
            x, y = 100 + column * 14, 60 + row * 14
            if (x - 128) ** 2 + (y - 88) ** 2 < 34 ** 2:
                draw.ellipse((x - 3, y - 3, x + 3, y + 3), fill=(150, 150, 150, 255))
    draw.rectangle((80, 160, 175, 190), fill=(30, 90, 60, 255))
    return image


def array():
    image = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse((8, 8, 247, 247), fill=(38, 40, 44, 255), outline=(90, 94, 100, 255), width=6)
    for i in range(48):
        radius = 20 + 96 * i / 47
        angle = i * 2.39996
        x = 128 + radius * math.cos(angle)
        y = 128 + radius * math.sin(angle)
        draw.ellipse((x - 4, y - 4, x + 4, y + 4), fill=(210, 190, 60, 255))
    draw.ellipse((116, 116, 139, 139), fill=(10, 10, 12, 255), outline=(160, 160, 170, 255), width=3)
    return image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    avatars = os.path.join(args.output, "ArrayAvatars_gfx")
    os.makedirs(avatars, exist_ok=True)
    arrow(True).save(os.path.join(args.output, "selectNextGroup.png"))
    arrow(False).save(os.path.join(args.output, "selectPreviousGroup.png"))
    badge((40, 160, 70, 255), "tick").save(os.path.join(args.output, "badge-good.png"))
    badge((230, 160, 20, 255), "bang").save(os.path.join(args.output, "badge-warn.png"))
    badge((200, 40, 40, 255), "cross").save(os.path.join(args.output, "badge-bad.png"))
    map_pin().save(os.path.join(args.output, "MapRecordingUnitOnline.png"))
    recorder().save(os.path.join(avatars, "MerrowRecordingUnitv2-front-256x256.png"))
    array().save(os.path.join(avatars, "GenericArray-front-256x256.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
