#!/usr/bin/python3
"""Minimal-cost assignment of gated cost matrices by SciPy's linear_sum_assignment.

Input (stdin): "rows columns" and then the matrix row by row; a forbidden pair is written "x".
Forbidden pairs get a cost above every sum of allowed ones, so that the solver uses one only when
it must; such pairs are then dropped, as the gated assignment drops them. Output: the total
cost of the kept pairs (17 significant digits), then one "row column" line per kept pair.
"""
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment


def main():
    words = sys.stdin.read().split()
    rows, columns = int(words[0]), int(words[1])
    values = words[2:]
    forbidden = np.array([v == "x" for v in values]).reshape(rows, columns)
    costs = np.array([0.0 if v == "x" else float(v) for v in values]).reshape(rows, columns)
    big = 1.0 + costs.sum() * 2.0 + 1e6
    costs[forbidden] = big
    chosen_rows, chosen_columns = linear_sum_assignment(costs)
    kept = [(r, c) for r, c in zip(chosen_rows, chosen_columns) if not forbidden[r, c]]
    print("%.17g" % sum(costs[r, c] for r, c in kept))
    for r, c in kept:
        print(r, c)


if __name__ == "__main__":
    main()
