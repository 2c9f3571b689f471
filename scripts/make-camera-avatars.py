#!/usr/bin/env python3
"""Draws the pictures of the camera kinds from shapes alone, so that every run writes the same
pixels:

    make-camera-avatars.py --output FOLDER

Into FOLDER (camera descriptions read them from <resources>/ArrayAvatars_gfx), each in front
view at 64x64, 128x128 and 256x256:
  cam-net-axis-front-<size>.png     an Axis network camera: a dark box camera under a yellow hood
  cam-net-mobotix-front-<size>.png  a Mobotix network camera: a white dome with a red band
  cam-net-front-<size>.png          another network camera: a grey box camera with a network mark
  cam-usb-front-<size>.png          a USB camera: a small web camera on its clip with its cable
Every name carries its view, so that a kind whose name begins with another's (cam-net-axis,
cam-net) is never taken for the other.
"""
import argparse
import os
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("python3-pil is not installed", file=sys.stderr)
    sys.exit(3)

SCALE = 4  # drawn larger, then reduced, for smooth edges
SIZES = (64, 128, 256)


def lens(draw, centre, radius, big):
    x, y = centre
    draw.ellipse((x - radius, y - radius, x + radius, y + radius), fill=(14, 16, 20, 255),
                 outline=(120, 126, 134, 255), width=max(1, big // 96))
    inner = radius * 0.45
    draw.ellipse((x - inner, y - inner, x + inner, y + inner), fill=(40, 70, 110, 255))
    glint = radius * 0.18
    draw.ellipse((x - inner * 0.9, y - inner * 0.9, x - inner * 0.9 + glint * 2, y - inner * 0.9 + glint * 2),
                 fill=(210, 220, 235, 255))


def box_camera(big, body, hood, mark=False):
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((big * 0.12, big * 0.26, big * 0.88, big * 0.74), radius=big * 0.08, fill=body,
                           outline=(30, 32, 36, 255), width=max(1, big // 80))
    draw.rounded_rectangle((big * 0.08, big * 0.18, big * 0.92, big * 0.32), radius=big * 0.05, fill=hood)
    lens(draw, (big * 0.5, big * 0.52), big * 0.16, big)
    draw.rectangle((big * 0.46, big * 0.74, big * 0.54, big * 0.86), fill=(70, 74, 80, 255))
    draw.rounded_rectangle((big * 0.3, big * 0.84, big * 0.7, big * 0.9), radius=big * 0.02, fill=(70, 74, 80, 255))
    if mark:
        for index, width in enumerate((0.05, 0.09, 0.13)):
            reach = big * width
            x, y = big * 0.8, big * 0.66
            draw.arc((x - reach, y - reach, x + reach, y + reach), 200, 340, fill=(90, 200, 120, 255),
                     width=max(1, big // 64))
    return image


def dome_camera(big):
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((big * 0.1, big * 0.2, big * 0.9, big * 0.34), radius=big * 0.04, fill=(236, 238, 240, 255),
                           outline=(150, 154, 160, 255), width=max(1, big // 96))
    draw.rectangle((big * 0.1, big * 0.3, big * 0.9, big * 0.34), fill=(200, 30, 40, 255))
    draw.pieslice((big * 0.18, big * 0.1, big * 0.82, big * 0.9), 0, 180, fill=(245, 246, 248, 255),
                  outline=(150, 154, 160, 255), width=max(1, big // 96))
    lens(draw, (big * 0.5, big * 0.6), big * 0.14, big)
    return image


def usb_camera(big):
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((big * 0.2, big * 0.22, big * 0.8, big * 0.56), radius=big * 0.16, fill=(44, 46, 52, 255),
                           outline=(100, 104, 110, 255), width=max(1, big // 96))
    lens(draw, (big * 0.5, big * 0.39), big * 0.12, big)
    draw.polygon([(big * 0.42, big * 0.56), (big * 0.58, big * 0.56), (big * 0.66, big * 0.72),
                  (big * 0.34, big * 0.72)], fill=(70, 74, 80, 255))
    draw.line([(big * 0.5, big * 0.72), (big * 0.5, big * 0.82), (big * 0.74, big * 0.9)], fill=(30, 30, 34, 255),
              width=max(2, big // 40))
    draw.rectangle((big * 0.72, big * 0.86, big * 0.84, big * 0.94), fill=(150, 154, 160, 255))
    return image


KINDS = {
    "cam-net-axis": lambda big: box_camera(big, (52, 56, 62, 255), (250, 200, 30, 255)),
    "cam-net-mobotix": dome_camera,
    "cam-net": lambda big: box_camera(big, (150, 154, 160, 255), (110, 114, 120, 255), mark=True),
    "cam-usb": usb_camera,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    folder = parser.parse_args().output
    os.makedirs(folder, exist_ok=True)
    for kind, draw in KINDS.items():
        for size in SIZES:
            image = draw(size * SCALE).resize((size, size), Image.LANCZOS)
            image.save(os.path.join(folder, "%s-front-%dx%d.png" % (kind, size, size)), optimize=True)


if __name__ == "__main__":
    main()
