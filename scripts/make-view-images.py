#!/usr/bin/env python3
"""Writes the images that the camera view and its layers load by name, each as a 1x and a 2x
PNG ("<name>.png" and "<name>@2x.png"), drawn from shapes alone so that every run writes the
same pixels:

    make-view-images.py --output FOLDER [--webui FOLDER] [NAME ...]

Without names every image is written. With --webui the web interface's pictures are written
below that folder too. The images:
  videoIdle      the picture shown while no camera is connected: a camera on a dark frame
  Velmark_logo   the product's idle picture: a V in a ring on a transparent background
  beam-<type>, beam-<type>LineTile
                 the beam markers (110 x 92) and the tiles of their vertical bands (110 x 144)
                 for the point types RegularSteering, AutoNoiseCancelling, NoiseReferenceMain
                 and NoiseReferenceNoise, in white and greys so that a beam's colour tints them
  rotate..., video..., selectCameraTemplate
                 the buttons of the zoom, pan and rotation strip, 20 high, dark on clear; the
                 pressed ones on a dark disc
  timeline-handle, medium-handle
                 the two-grip and the single grip of the selectors' tracks
  plot-type-selector-wide, plot-type-selector-narrow, picture-preferences,
  auto-range-toggle-on, auto-range-toggle-off, plot-supression-on, plot-supression-off,
  plot-supression-disabled, supression-point
                 the buttons and the marker of the plot range and frequency range selectors
  exportTemplate the spectrogram window's export button (18 x 18): an arrow rising out of a
                 tray, white on clear with a faint fill in the tray
  destroyed-file-overlay, merrowRecPreview, no-video
                 the thumbnails (640 x 480, 1x only) of a movie file whose picture cannot be
                 read (a torn film frame), of an omni-audio recording (a microphone with
                 sound waves) and of a scene of a recording without video (a struck-out camera)
  scene, zqlfile the task list's row icons (32 x 32): a clapperboard over a sound map for the work of
                 scenes, a recording's file with a waveform for the work of recording files
The web interface's pictures:
  img/filebrowser/encryptedRecPreview.png
                 the thumbnail (640 x 480) of an encrypted recording: a padlock
"""
import argparse
import os
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("python3-pil is not installed", file=sys.stderr)
    sys.exit(3)


def video_idle(scale):
    width, height = 160 * scale, 120 * scale
    image = Image.new("RGBA", (width, height), (38, 38, 38, 255))
    draw = ImageDraw.Draw(image)
    s = scale
    draw.rectangle([4 * s, 4 * s, width - 4 * s - 1, height - 4 * s - 1], outline=(90, 90, 90, 255), width=2 * s)
    # Camera body, lens and viewfinder.
    draw.rectangle([44 * s, 42 * s, 104 * s - 1, 82 * s - 1], fill=(150, 150, 150, 255))
    draw.polygon([(104 * s, 52 * s), (120 * s, 44 * s), (120 * s, 80 * s), (104 * s, 72 * s)],
                 fill=(150, 150, 150, 255))
    draw.rectangle([56 * s, 50 * s, 72 * s - 1, 58 * s - 1], fill=(60, 60, 60, 255))
    # A red bar across: no video.
    draw.polygon([(36 * s, 92 * s), (40 * s, 96 * s), (128 * s, 32 * s), (124 * s, 28 * s)],
                 fill=(200, 40, 40, 255))
    return image


def velmark_logo(scale):
    width, height = 128 * scale, 64 * scale
    image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    s = scale
    draw.rectangle([2 * s, 2 * s, 62 * s - 1, 62 * s - 1], outline=(64, 128, 192, 255), width=4 * s)
    draw.polygon([(12 * s, 12 * s), (22 * s, 12 * s), (32 * s, 42 * s), (42 * s, 12 * s), (52 * s, 12 * s),
                  (36 * s, 54 * s), (28 * s, 54 * s)], fill=(255, 255, 255, 255))
    # Three bars of rising level, half transparent.
    for index, level in enumerate((20, 32, 44)):
        left = (72 + 18 * index) * s
        draw.rectangle([left, (56 - level) * s, left + 12 * s - 1, 56 * s - 1], fill=(64, 128, 192, 160))
    return image


WHITE = (255, 255, 255, 255)
LIGHT = (215, 215, 215, 255)
GREY = (150, 150, 150, 255)
DARK = (40, 40, 40, 255)
SHADOW = (0, 0, 0, 110)


def box(x0, y0, x1, y1, s):
    """The pixels from (x0, y0) to (x1, y1) at 1x, both included, at scale s."""
    return [x0 * s, y0 * s, (x1 + 1) * s - 1, (y1 + 1) * s - 1]


def beam_marker(kind):
    def draw_marker(scale):
        s = scale
        image = Image.new("RGBA", (110 * s, 92 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        cx, cy = 55, 46
        draw.ellipse(box(cx - 31, cy - 31, cx + 31, cy + 31, s), outline=SHADOW, width=6 * s)
        draw.ellipse(box(cx - 30, cy - 30, cx + 30, cy + 30, s), outline=WHITE, width=4 * s)
        draw.ellipse(box(cx - 25, cy - 25, cx + 25, cy + 25, s), outline=GREY, width=1 * s)
        if kind == "RegularSteering":
            for x0, y0, x1, y1 in ((cx - 1, cy - 40, cx + 1, cy - 20), (cx - 1, cy + 20, cx + 1, cy + 40),
                                   (cx - 40, cy - 1, cx - 20, cy + 1), (cx + 20, cy - 1, cx + 40, cy + 1)):
                draw.rectangle(box(x0, y0, x1, y1, s), fill=WHITE)
            draw.ellipse(box(cx - 3, cy - 3, cx + 3, cy + 3, s), fill=WHITE)
        elif kind == "AutoNoiseCancelling":
            draw.ellipse(box(cx - 16, cy - 16, cx + 16, cy + 16, s), outline=LIGHT, width=3 * s)
            draw.polygon([(cx * s, (cy - 9) * s), ((cx + 8) * s, (cy + 7) * s), ((cx - 8) * s, (cy + 7) * s)],
                         fill=WHITE)
        elif kind == "NoiseReferenceMain":
            draw.ellipse(box(cx - 10, cy - 10, cx + 10, cy + 10, s), fill=WHITE)
            draw.ellipse(box(cx - 5, cy - 5, cx + 5, cy + 5, s), fill=GREY)
        else:
            for index in range(8):
                left = cx - 18 + 5 * index
                draw.rectangle(box(left, cy - 1, left + 2, cy + 1, s), fill=WHITE)
            draw.line([((cx - 12) * s, (cy - 12) * s), ((cx + 12) * s, (cy + 12) * s)], fill=LIGHT, width=3 * s)
            draw.line([((cx - 12) * s, (cy + 12) * s), ((cx + 12) * s, (cy - 12) * s)], fill=LIGHT, width=3 * s)
        return image
    return draw_marker


def beam_line_tile(kind):
    def draw_tile(scale):
        s = scale
        image = Image.new("RGBA", (110 * s, 144 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        draw.rectangle(box(49, 0, 60, 143, s), fill=SHADOW)
        draw.rectangle(box(51, 0, 58, 143, s), fill=WHITE)
        draw.rectangle(box(54, 0, 55, 143, s), fill=GREY)
        # Marks along the band: one kind of mark per point type.
        for top in (20, 92):
            if kind == "RegularSteering":
                draw.rectangle(box(41, top, 68, top + 3, s), fill=WHITE)
            elif kind == "AutoNoiseCancelling":
                draw.polygon([(55 * s, top * s), (63 * s, (top + 12) * s), (47 * s, (top + 12) * s)], fill=LIGHT)
            elif kind == "NoiseReferenceMain":
                draw.ellipse(box(47, top, 62, top + 15, s), fill=WHITE)
            else:
                draw.rectangle(box(43, top, 66, top + 1, s), fill=LIGHT)
                draw.rectangle(box(43, top + 6, 66, top + 7, s), fill=LIGHT)
        return image
    return draw_tile


def button(glyph, pressed=False, on=False, width=24):
    def draw_button(scale):
        s = scale
        image = Image.new("RGBA", (width * s, 20 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        ink = DARK
        if pressed or on:
            draw.ellipse(box(width // 2 - 9, 1, width // 2 + 8, 18, s), fill=(40, 40, 40, 200 if pressed else 255))
            ink = WHITE if pressed else (120, 200, 255, 255)
        glyph(draw, s, width // 2, 10, ink)
        return image
    return draw_button


def glyph_rotate(clockwise):
    def draw_glyph(draw, s, cx, cy, ink):
        draw.arc(box(cx - 6, cy - 6, cx + 6, cy + 6, s), 200 if clockwise else -20, 520 if clockwise else 300,
                 fill=ink, width=2 * s)
        tip = (cx + 6, cy - 4) if clockwise else (cx - 6, cy - 4)
        side = -1 if clockwise else 1
        draw.polygon([(tip[0] * s, (tip[1] - 4) * s), ((tip[0] + 4 * side) * s, tip[1] * s), (tip[0] * s, (tip[1] + 4) * s)],
                     fill=ink)
    return draw_glyph


def glyph_auto(draw, s, cx, cy, ink):
    draw.arc(box(cx - 6, cy - 6, cx + 6, cy + 6, s), 0, 360, fill=ink, width=2 * s)
    draw.rectangle(box(cx - 1, cy - 3, cx + 1, cy + 3, s), fill=ink)


def glyph_reset(draw, s, cx, cy, ink):
    draw.rectangle(box(cx - 6, cy - 5, cx + 6, cy + 5, s), outline=ink, width=2 * s)
    draw.rectangle(box(cx - 2, cy - 1, cx + 2, cy + 1, s), fill=ink)


def glyph_zoom(inward):
    def draw_glyph(draw, s, cx, cy, ink):
        draw.ellipse(box(cx - 7, cy - 7, cx + 3, cy + 3, s), outline=ink, width=2 * s)
        draw.line([((cx + 2) * s, (cy + 2) * s), ((cx + 7) * s, (cy + 7) * s)], fill=ink, width=3 * s)
        draw.rectangle(box(cx - 5, cy - 3, cx + 1, cy - 1, s), fill=ink)
        if inward:
            draw.rectangle(box(cx - 3, cy - 5, cx - 1, cy + 1, s), fill=ink)
    return draw_glyph


def glyph_camera(draw, s, cx, cy, ink):
    draw.rectangle(box(cx - 8, cy - 4, cx + 3, cy + 5, s), fill=ink)
    draw.polygon([((cx + 3) * s, (cy - 1) * s), ((cx + 8) * s, (cy - 4) * s), ((cx + 8) * s, (cy + 6) * s),
                  ((cx + 3) * s, (cy + 3) * s)], fill=ink)


def handle(width):
    def draw_handle(scale):
        s = scale
        image = Image.new("RGBA", (width * s, 20 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        half = (width - 1) // 2
        # The grips at both ends, a bar of one column between them (stretched along the track).
        draw.rectangle(box(0, 6, width - 1, 13, s), fill=LIGHT)
        draw.rounded_rectangle(box(0, 1, half - 1, 18, s), radius=4 * s, fill=WHITE, outline=GREY, width=s)
        draw.rounded_rectangle(box(half + 1, 1, width - 1, 18, s), radius=4 * s, fill=WHITE, outline=GREY, width=s)
        draw.rectangle(box(half - 3, 6, half - 2, 13, s), fill=GREY)
        draw.rectangle(box(half + 3, 6, half + 4, 13, s), fill=GREY)
        return image
    return draw_handle


def timeline_head(kind):
    # The timeline's marker handles: the play-head's triangle and the flags of the marker area
    # (the start flag points right from its line on the left, the end flag left from the right).
    def draw_head(scale):
        s = scale
        if kind == "cursor":
            image = Image.new("RGBA", (15 * s, 10 * s), (0, 0, 0, 0))
            ImageDraw.Draw(image).polygon([(0, 0), (15 * s - 1, 0), (7 * s, 10 * s - 1)], fill=WHITE, outline=GREY)
            return image
        image = Image.new("RGBA", (9 * s, 12 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        if kind == "start":
            draw.polygon([(0, 0), (9 * s - 1, 4 * s), (0, 8 * s)], fill=LIGHT, outline=GREY)
            draw.rectangle(box(0, 0, 0, 11, s), fill=WHITE)
        else:
            draw.polygon([(9 * s - 1, 0), (0, 4 * s), (9 * s - 1, 8 * s)], fill=LIGHT, outline=GREY)
            draw.rectangle(box(8, 0, 8, 11, s), fill=WHITE)
        return image
    return draw_head


def plot_type(narrow):
    def draw_selector(scale):
        s = scale
        image = Image.new("RGBA", (64 * s, 20 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        draw.rounded_rectangle(box(0, 0, 63, 19, s), radius=5 * s, fill=(60, 60, 60, 220), outline=GREY, width=s)
        draw.polygon([(6 * s, 10 * s), (12 * s, 5 * s), (12 * s, 15 * s)], fill=WHITE)
        draw.polygon([(57 * s, 10 * s), (51 * s, 5 * s), (51 * s, 15 * s)], fill=WHITE)
        if narrow:
            draw.rectangle(box(30, 4, 33, 15, s), fill=WHITE)
        else:
            draw.rectangle(box(20, 8, 43, 11, s), fill=WHITE)
            draw.rectangle(box(20, 4, 22, 15, s), fill=WHITE)
            draw.rectangle(box(41, 4, 43, 15, s), fill=WHITE)
        return image
    return draw_selector


def preferences(scale):
    s = scale
    image = Image.new("RGBA", (24 * s, 24 * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for x0, y0, x1, y1 in ((10, 1, 13, 22), (1, 10, 22, 13)):
        draw.rectangle(box(x0, y0, x1, y1, s), fill=LIGHT)
    draw.ellipse(box(4, 4, 19, 19, s), fill=WHITE, outline=GREY, width=s)
    draw.ellipse(box(8, 8, 15, 15, s), fill=(70, 70, 70, 255))
    return image


def toggle(on):
    def draw_toggle(scale):
        s = scale
        image = Image.new("RGBA", (40 * s, 16 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        draw.rounded_rectangle(box(0, 0, 39, 15, s), radius=7 * s,
                               fill=(64, 160, 230, 255) if on else (90, 90, 90, 255), outline=LIGHT, width=s)
        knob = 25 if on else 2
        draw.ellipse(box(knob, 2, knob + 11, 13, s), fill=WHITE)
        return image
    return draw_toggle


def suppression(state):
    def draw_button(scale):
        s = scale
        image = Image.new("RGBA", (28 * s, 28 * s), (0, 0, 0, 0))
        draw = ImageDraw.Draw(image)
        fill = {"on": (230, 90, 60, 255), "off": (90, 90, 90, 255), "disabled": (60, 60, 60, 140)}[state]
        ink = WHITE if state != "disabled" else (150, 150, 150, 140)
        draw.ellipse(box(1, 1, 26, 26, s), fill=fill, outline=ink, width=s)
        draw.line([(8 * s, 8 * s), (19 * s, 19 * s)], fill=ink, width=3 * s)
        draw.line([(8 * s, 19 * s), (19 * s, 8 * s)], fill=ink, width=3 * s)
        return image
    return draw_button


def suppression_point(scale):
    s = scale
    image = Image.new("RGBA", (24 * s, 24 * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse(box(2, 2, 21, 21, s), outline=(230, 90, 60, 255), width=2 * s)
    draw.rectangle(box(11, 0, 12, 23, s), fill=WHITE)
    draw.rectangle(box(0, 11, 23, 12, s), fill=WHITE)
    return image


THUMBNAIL_SIZE = (640, 480)


def export_template(scale):
    s = scale
    image = Image.new("RGBA", (18 * s, 18 * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    # The tray, open at the top, with a faint fill.
    draw.rectangle(box(3, 9, 14, 15, s), fill=(255, 255, 255, 70))
    draw.rectangle(box(2, 8, 3, 16, s), fill=WHITE)
    draw.rectangle(box(14, 8, 15, 16, s), fill=WHITE)
    draw.rectangle(box(2, 15, 15, 16, s), fill=WHITE)
    # The arrow out of it.
    draw.rectangle(box(8, 5, 9, 12, s), fill=WHITE)
    draw.polygon([(4 * s, 7 * s - 1), (8 * s, 2 * s), (10 * s - 1, 2 * s), (14 * s - 1, 7 * s - 1)], fill=WHITE)
    return image


def scene_icon(scale):
    s = scale
    image = Image.new("RGBA", (32 * s, 32 * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    # The board: a dark slate with a round sound map on it, red in its middle.
    draw.rounded_rectangle(box(2, 10, 29, 29, s), radius=2 * s, fill=(52, 58, 66, 255), outline=LIGHT, width=s)
    draw.ellipse(box(9, 13, 22, 26, s), fill=(60, 110, 200, 255))
    draw.ellipse(box(12, 16, 19, 23, s), fill=(240, 200, 60, 255))
    draw.ellipse(box(14, 18, 17, 21, s), fill=(220, 50, 40, 255))
    # The clapper above it, with its slanted stripes.
    draw.polygon([(2 * s, 9 * s), (28 * s, 3 * s), (29 * s, 7 * s), (3 * s, 13 * s)], fill=LIGHT)
    for x in (7, 13, 19, 25):
        draw.polygon([(x * s, (9 - (x - 2) * 6 // 26) * s), ((x + 3) * s, (8 - (x - 2) * 6 // 26) * s),
                      ((x + 1) * s, (12 - (x - 2) * 6 // 26) * s), ((x - 2) * s, (13 - (x - 2) * 6 // 26) * s)],
                     fill=DARK)
    return image


def zqlfile_icon(scale):
    s = scale
    image = Image.new("RGBA", (32 * s, 32 * s), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    # A page with its corner folded over.
    draw.polygon([(6 * s, 2 * s), (21 * s, 2 * s), (27 * s, 8 * s), (27 * s, 30 * s), (6 * s, 30 * s)],
                 fill=(235, 238, 242, 255), outline=GREY)
    draw.polygon([(21 * s, 2 * s), (21 * s, 8 * s), (27 * s, 8 * s)], fill=(190, 196, 204, 255), outline=GREY)
    # The recorded sound on it.
    heights = (2, 5, 9, 4, 11, 6, 8, 3, 2)
    for index, height in enumerate(heights):
        x = 9 + 2 * index
        draw.rectangle(box(x, 18 - height // 2 - 1, x, 18 + height // 2, s), fill=(40, 100, 190, 255))
    # A red dot: recorded.
    draw.ellipse(box(9, 24, 13, 28, s), fill=(210, 50, 40, 255))
    return image


def thumbnail_frame(background):
    image = Image.new("RGBA", THUMBNAIL_SIZE, background)
    draw = ImageDraw.Draw(image)
    draw.rectangle([8, 8, THUMBNAIL_SIZE[0] - 9, THUMBNAIL_SIZE[1] - 9], outline=(90, 90, 90, 255), width=4)
    return image, draw


def destroyed_file_overlay():
    image, draw = thumbnail_frame((34, 34, 34, 255))
    # A film frame with its sprocket holes, torn by a jagged red line.
    draw.rectangle([180, 130, 459, 349], outline=(170, 170, 170, 255), width=6)
    for y in range(150, 340, 40):
        draw.rectangle([150, y, 166, y + 20], fill=(170, 170, 170, 255))
        draw.rectangle([473, y, 489, y + 20], fill=(170, 170, 170, 255))
    draw.line([(200, 150), (260, 230), (300, 200), (360, 280), (400, 250), (440, 330)], fill=(210, 50, 40, 255),
              width=10)
    return image


def omni_audio_preview():
    image, draw = thumbnail_frame((28, 44, 70, 255))
    # A microphone on its stand, and sound waves on both sides.
    draw.rounded_rectangle([290, 120, 349, 259], radius=30, fill=(220, 220, 220, 255))
    draw.arc([265, 180, 374, 299], start=0, end=180, fill=(220, 220, 220, 255), width=8)
    draw.rectangle([316, 299, 323, 349], fill=(220, 220, 220, 255))
    draw.rectangle([280, 346, 359, 355], fill=(220, 220, 220, 255))
    for radius in (90, 130, 170):
        box_ = [320 - radius, 190 - radius, 320 + radius, 190 + radius]
        draw.arc(box_, start=-35, end=35, fill=(90, 160, 220, 255), width=6)
        draw.arc(box_, start=145, end=215, fill=(90, 160, 220, 255), width=6)
    return image


def no_video_preview():
    image, draw = thumbnail_frame((30, 30, 34, 255))
    # A camera body with its lens, struck out.
    draw.rounded_rectangle([200, 170, 439, 329], radius=14, outline=(170, 170, 170, 255), width=8)
    draw.rectangle([280, 145, 359, 170], fill=(170, 170, 170, 255))
    draw.ellipse([270, 200, 369, 299], outline=(170, 170, 170, 255), width=8)
    draw.line([(190, 360), (450, 130)], fill=(210, 50, 40, 255), width=10)
    return image


def encrypted_preview():
    image, draw = thumbnail_frame((40, 36, 30, 255))
    # A padlock: the shackle, the body and the keyhole.
    draw.arc([250, 110, 389, 259], start=180, end=360, fill=(200, 170, 60, 255), width=18)
    draw.rectangle([250, 180, 267, 230], fill=(200, 170, 60, 255))
    draw.rectangle([372, 180, 389, 230], fill=(200, 170, 60, 255))
    draw.rounded_rectangle([220, 220, 419, 379], radius=16, fill=(200, 170, 60, 255))
    draw.ellipse([305, 265, 334, 294], fill=(40, 36, 30, 255))
    draw.rectangle([314, 290, 325, 335], fill=(40, 36, 30, 255))
    return image


# Pictures written at their own size only.
THUMBNAILS = {"destroyed-file-overlay": destroyed_file_overlay, "merrowRecPreview": omni_audio_preview,
              "no-video": no_video_preview}
WEBUI_PICTURES = {"img/filebrowser/encryptedRecPreview.png": encrypted_preview}

IMAGES = {"videoIdle": video_idle, "Velmark_logo": velmark_logo}
for _kind in ("RegularSteering", "AutoNoiseCancelling", "NoiseReferenceMain", "NoiseReferenceNoise"):
    IMAGES["beam-" + _kind] = beam_marker(_kind)
    IMAGES["beam-" + _kind + "LineTile"] = beam_line_tile(_kind)
IMAGES.update({
    "rotateAutoOffTemplate": button(glyph_auto),
    "rotateAutoPressedTemplate": button(glyph_auto, pressed=True),
    "rotateAutoOnTemplate": button(glyph_auto, on=True),
    "videoResetTemplate": button(glyph_reset),
    "videoResetPressedTemplate": button(glyph_reset, pressed=True),
    "rotateCWTemplate": button(glyph_rotate(True)),
    "rotateCWPressedTemplate": button(glyph_rotate(True), pressed=True),
    "rotateCCWTemplate": button(glyph_rotate(False)),
    "rotateCCWPressedTemplate": button(glyph_rotate(False), pressed=True),
    "selectCameraTemplate": button(glyph_camera),
    "videoZoomInTemplate": button(glyph_zoom(True)),
    "videoZoomInPressedTemplate": button(glyph_zoom(True), pressed=True),
    "videoZoomOutTemplate": button(glyph_zoom(False)),
    "videoZoomOutPressedTemplate": button(glyph_zoom(False), pressed=True),
    "timeline-handle": handle(21),
    "medium-handle": handle(13),
    "timelineCursorHead": timeline_head("cursor"),
    "timelineSelectionStartHead": timeline_head("start"),
    "timelineSelectionEndHead": timeline_head("end"),
    "plot-type-selector-wide": plot_type(False),
    "plot-type-selector-narrow": plot_type(True),
    "picture-preferences": preferences,
    "auto-range-toggle-on": toggle(True),
    "auto-range-toggle-off": toggle(False),
    "plot-supression-on": suppression("on"),
    "plot-supression-off": suppression("off"),
    "plot-supression-disabled": suppression("disabled"),
    "supression-point": suppression_point,
    "exportTemplate": export_template,
    "scene": scene_icon,
    "zqlfile": zqlfile_icon,
})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--webui")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    names = args.names or sorted(IMAGES) + sorted(THUMBNAILS)
    os.makedirs(args.output, exist_ok=True)
    for name in names:
        if name in THUMBNAILS:
            THUMBNAILS[name]().save(os.path.join(args.output, name + ".png"))
        elif name in IMAGES:
            IMAGES[name](1).save(os.path.join(args.output, name + ".png"))
            IMAGES[name](2).save(os.path.join(args.output, name + "@2x.png"))
        else:
            print(f"unknown image {name}", file=sys.stderr)
            return 2
    if args.webui:
        for path, draw in sorted(WEBUI_PICTURES.items()):
            target = os.path.join(args.webui, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            draw().save(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
