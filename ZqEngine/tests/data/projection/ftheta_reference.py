#!/usr/bin/python3
"""Lens positions of the destination pixels of a rectilinear view through an f-theta lens.

Arguments: W H panX panY zoom angle halfFov (angles in radians). For every destination pixel
(c, r), row by row, prints u and v: the plane point (-1 + 2c/W, H/W - 2r/W, d) with
d = 1 / tan(halfFov), scaled by 1/zoom in x and y, turned about y by the angle and moved by the
pan, then projected: theta = atan2(|(x, y)|, z), rho = theta / halfFov, (u, v) = rho (cos, sin)
of atan2(y, x).
"""
import sys

import numpy as np


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    pan_x, pan_y, zoom, angle, half_fov = (float(a) for a in sys.argv[3:8])
    d = 1.0 / np.tan(half_fov)
    c, r = np.meshgrid(np.arange(width, dtype=np.float64), np.arange(height, dtype=np.float64))
    x = (-1.0 + 2.0 * c / width) / zoom
    y = (height / width - 2.0 * r / width) / zoom
    z = np.full_like(x, d)
    x, z = x * np.cos(angle) + z * np.sin(angle), -x * np.sin(angle) + z * np.cos(angle)
    x, y = x + pan_x, y + pan_y
    theta = np.arctan2(np.hypot(x, y), z)
    rho = theta / half_fov
    phi = np.arctan2(y, x)
    u, v = rho * np.cos(phi), rho * np.sin(phi)
    for pair in np.stack([u.ravel(), v.ravel()], axis=1):
        print("%.9f %.9f" % (pair[0], pair[1]))


if __name__ == "__main__":
    main()
