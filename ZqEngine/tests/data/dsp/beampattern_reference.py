#!/usr/bin/env python3
"""Opening angles of a delay-and-sum beam by numpy and scipy, as a reference for the engine.

Input (standard input): a line "frequencyHz soundSpeedMps levelDropDb depthM", then one line
"x y z weight" per microphone (metres, group frame). The beam is steered at (0, 0, depth); the
level is swept along the line at that depth in x (horizontal) and in y (vertical).

Output: the horizontal and the vertical opening angle in degrees: half the angular width between
the points on either side of the peak where the level has fallen by levelDropDb, each found as a
root of the continuous level by Brent's method; nan when the level does not fall that far
within 89 degrees.
"""
import sys

import numpy as np
from scipy.optimize import brentq


def main():
    lines = [line.split() for line in sys.stdin if line.strip()]
    frequency, speed, drop, depth = (float(v) for v in lines[0])
    mics = np.array([[float(v) for v in line] for line in lines[1:]])
    positions, weights = mics[:, :3], mics[:, 3]
    k = 2.0 * np.pi * frequency / speed
    steering = np.array([0.0, 0.0, depth])
    steering_distances = np.linalg.norm(steering - positions, axis=1)

    def power(point):
        phases = k * (np.linalg.norm(point - positions, axis=1) - steering_distances)
        return abs(np.sum(weights * np.exp(1j * phases))) ** 2

    peak = power(steering)
    angles = []
    for axis in (0, 1):
        def level(alpha):
            point = steering.copy()
            point[axis] = np.tan(alpha) * depth
            return 10.0 * np.log10(power(point) / peak) + drop

        edges = []
        for sign in (1.0, -1.0):
            step = np.radians(0.01)
            alpha = 0.0
            while alpha + step < np.radians(89.0) and level(sign * (alpha + step)) > 0.0:
                alpha += step
            if alpha + step >= np.radians(89.0):
                edges.append(np.nan)
            else:
                edges.append(brentq(lambda a: level(sign * a), alpha, alpha + step, xtol=1e-12))
        angles.append(np.degrees(0.5 * (edges[0] + edges[1])))
    print("%.6f %.6f" % tuple(angles))


if __name__ == "__main__":
    main()
