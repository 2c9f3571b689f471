#!/usr/bin/env python3
"""Reference results from SciPy for the geometry tests.

Usage: scipy_reference.py stats|assign|linkage < input

stats    one sequence of float32 values per line; prints per line the median, the mean, the
         population variance and the excess kurtosis.
assign   "rows columns" followed by the costs row by row, repeated; prints per matrix the
         total cost and the assigned (row, column) pairs.
linkage  "n t k" followed by the n x n distance matrix, repeated; prints per matrix the n - 1
         average-linkage merges (first, second, distance, count), then the flat cluster labels
         cut at distance t, then those for at most k clusters.
"""
import sys

import numpy as np


def stats(lines):
    from scipy.stats import kurtosis

    for line in lines:
        values = np.array([np.float32(w) for w in line.split()], dtype=np.float64)
        print(repr(float(np.median(values))), repr(float(np.mean(values))), repr(float(np.var(values))),
              repr(float(kurtosis(values, fisher=True, bias=True))))


def numbers(text):
    for word in text.split():
        yield float(word)


def assign(text):
    from scipy.optimize import linear_sum_assignment

    it = numbers(text)
    for rows in it:
        rows, columns = int(rows), int(next(it))
        costs = np.array([next(it) for _ in range(rows * columns)]).reshape(rows, columns)
        row_index, column_index = linear_sum_assignment(costs)
        print(repr(float(costs[row_index, column_index].sum())), len(row_index),
              " ".join(f"{r} {c}" for r, c in zip(row_index, column_index)))


def average_linkage(text):
    from scipy.cluster.hierarchy import fcluster, linkage
    from scipy.spatial.distance import squareform

    it = numbers(text)
    for n in it:
        n, threshold, clusters = int(n), next(it), int(next(it))
        distances = np.array([next(it) for _ in range(n * n)]).reshape(n, n)
        merges = linkage(squareform(distances, checks=False), method="average")
        for first, second, distance, count in merges:
            print(int(first), int(second), repr(float(distance)), int(count))
        print(" ".join(str(label) for label in fcluster(merges, threshold, criterion="distance")))
        print(" ".join(str(label) for label in fcluster(merges, clusters, criterion="maxclust")))


def main():
    mode = sys.argv[1]
    text = sys.stdin.read()
    if mode == "stats":
        stats([line for line in text.splitlines() if line.strip()])
    elif mode == "assign":
        assign(text)
    elif mode == "linkage":
        average_linkage(text)
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
