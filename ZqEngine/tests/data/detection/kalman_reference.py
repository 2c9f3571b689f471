#!/usr/bin/python3
"""The constant-velocity Kalman filter of the placement filters, written out with numpy.

Input (stdin): "processNoise measurementNoise" on the first line, then one "x y" measurement per
line. Output: the corrected "x y" after each measurement, 9 significant digits.

State (x, y, vx, vy), one time step per measurement; the first measurement sets the state to
(x, y, 0, 0); error covariance starts at the identity.
"""
import sys

import numpy as np


def main():
    lines = [line.split() for line in sys.stdin if line.strip()]
    q, r = (float(v) for v in lines[0])
    measurements = [np.array([float(a), float(b)]) for a, b in lines[1:]]
    f = np.array([[1, 0, 1, 0], [0, 1, 0, 1], [0, 0, 1, 0], [0, 0, 0, 1]], dtype=float)
    h = np.array([[1, 0, 0, 0], [0, 1, 0, 0]], dtype=float)
    process = q * np.eye(4)
    noise = r * np.eye(2)
    p = np.eye(4)
    x = None
    for z in measurements:
        if x is None:
            x = np.array([z[0], z[1], 0.0, 0.0])
        # Predict.
        x = f @ x
        p = f @ p @ f.T + process
        # Correct.
        s = h @ p @ h.T + noise
        k = p @ h.T @ np.linalg.inv(s)
        x = x + k @ (z - h @ x)
        p = (np.eye(4) - k @ h) @ p
        print("%.9g %.9g" % (x[0], x[1]))


if __name__ == "__main__":
    main()
