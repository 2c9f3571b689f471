#!/usr/bin/env python3
"""Camera lens projections, placements and plotting quads computed with numpy in double
precision, for the lens tests. Reads commands from standard input, one per line, and prints
one answer line per query:

  lens ID fisheye OPENING_DEG OFFSET_X OFFSET_Y
  lens ID rectilinear OPENING_DEG OFFSET_X OFFSET_Y CORRECTION K3 K5 K7
  lens ID lut OPENING_DEG OFFSET_X OFFSET_Y MAX_ANGLE_DEG VALUE...
  place ID PX PY PZ OX OY OZ ROTATION_DEG AROUND_Y_DEG AROUND_X_DEG
  c2l ID X Y Z          -> c2l U V        camera point to lens point
  l2c ID U V            -> l2c X Y Z      lens point to the unit direction it sees
  a2c ID X Y Z          -> a2c X Y Z      array point to camera point
  quad ID DISTANCE X0 Y0 Z0 ... X3 Y3 Z3
                        -> quad X0 Y0 Z0 ... X3 Y3 Z3   the plotting quad in array coordinates

The formulas are the lens model's, written out independently: the rectilinear correction
y = g(r) / g(1), g(r) = r - k3 r^3 - k5 r^5 - k7 r^7, is evaluated directly and inverted with
numpy's polynomial roots instead of a table.
"""

import sys

import numpy as np


def rotation(axis, degrees):
    a = np.radians(degrees)
    c, s = np.cos(a), np.sin(a)
    if axis == "x":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


class Lens:
    def __init__(self, words):
        self.kind = words[0]
        # Opening angles are single-precision degrees times the lens model's factor.
        self.alpha = float(np.float32(words[1])) * float(np.float32(0.0174532942))
        self.offset = np.array([float(words[2]), float(words[3])])
        if self.kind == "rectilinear":
            self.correction = words[4] == "1"
            self.k3, self.k5, self.k7 = (float(w) for w in words[5:8])
        elif self.kind == "lut":
            self.max_angle = np.radians(float(words[4]))
            self.values = np.array([float(w) for w in words[5:]])
            self.angles = np.linspace(0.0, self.max_angle, len(self.values))
        self.position = np.zeros(3)
        self.placement = np.eye(3)
        self.mount = np.eye(3)

    def g(self, r):
        return r - self.k3 * r ** 3 - self.k5 * r ** 5 - self.k7 * r ** 7

    def corrected(self, r):
        return self.g(r) / self.g(1.0)

    def uncorrected(self, y):
        # The real root of g(r) / g(1) = y nearest y (the correction is small near the picture).
        coefficients = [-self.k7, 0.0, -self.k5, 0.0, -self.k3, 0.0, 1.0, -y * self.g(1.0)]
        roots = np.roots(coefficients)
        real = roots[np.abs(roots.imag) < 1e-9].real
        return real[np.argmin(np.abs(real - y))]

    def camera_to_lens(self, p):
        x, y, z = p
        r = np.hypot(x, y)
        phi = np.arctan2(y, x)
        if self.kind == "fisheye":
            rho = np.arctan2(r, z) / self.alpha
        elif self.kind == "lut":
            rho = np.interp(np.arctan2(r, z), self.angles, self.values)
        else:
            rho = r / (np.tan(self.alpha) * z)
            if self.correction:
                rho = self.corrected(rho)
        return np.array([rho * np.cos(phi), rho * np.sin(phi)]) - self.offset

    def lens_to_camera(self, q):
        u, v = q + self.offset
        rho = np.hypot(u, v)
        phi = np.arctan2(v, u)
        if self.kind == "fisheye":
            theta = rho * self.alpha
        elif self.kind == "lut":
            theta = np.interp(rho, self.values, self.angles)
        else:
            r = self.uncorrected(rho) if self.correction else rho
            theta = np.arctan(r * np.tan(self.alpha))
        d = np.array([np.cos(phi) * np.sin(theta), np.sin(phi) * np.sin(theta), np.cos(theta)])
        return d / np.linalg.norm(d)

    def place(self, words):
        numbers = [float(w) for w in words]
        self.position = np.array(numbers[0:3])
        self.orientation = np.array(numbers[3:6])
        d = self.orientation
        beta = -np.degrees(np.arctan2(d[0], d[2]))
        gamma = np.degrees(np.arctan2(d[1], d[2]))
        self.placement = rotation("z", numbers[6]) @ rotation("y", beta) @ rotation("x", gamma)
        self.mount = rotation("y", numbers[7]) @ rotation("x", numbers[8])

    def array_to_camera(self, p):
        return self.mount @ (self.placement @ (p - self.position))

    def camera_to_array(self, q):
        return np.linalg.solve(self.placement, np.linalg.solve(self.mount, q)) + self.position

    def plotting_quad(self, distance, corners):
        o = self.orientation
        centre = self.camera_to_array(np.zeros(3))
        out = []
        for corner in corners:
            s = self.camera_to_array(corner)
            t = o @ (o * distance - centre) / (o @ (s - centre))
            out.append(centre + t * (s - centre))
        return out


def main():
    lenses = {}
    out = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, name, rest = words[0], words[1], words[2:]
        if command == "lens":
            lenses[name] = Lens(rest)
            continue
        lens = lenses[name]
        numbers = np.array([float(w) for w in rest])
        if command == "place":
            lens.place(rest)
            continue
        if command == "c2l":
            result = lens.camera_to_lens(numbers)
        elif command == "l2c":
            result = lens.lens_to_camera(numbers)
        elif command == "a2c":
            result = lens.array_to_camera(numbers)
        elif command == "quad":
            result = np.concatenate(lens.plotting_quad(numbers[0], numbers[1:].reshape(4, 3)))
        else:
            sys.exit("unknown command " + command)
        out.append(command + " " + " ".join("%.17g" % value for value in result))
    print("\n".join(out))


if __name__ == "__main__":
    main()
