#!/usr/bin/env python3
"""Random linear-algebra cases with numpy's answers, for ZqMatrixNumpyTest.

Usage: numpy_reference.py GROUP OUTPUT SEED

Writes one case per block:
  case OP DTYPE PARAM...
  m ROWS COLUMNS VALUE...      operands, row by row (complex values as real imag)
  r ROWS COLUMNS VALUE...      numpy's results in double precision
  end
Inputs of single-precision types are drawn in single precision, so both sides start from
the same numbers; the references are computed in double precision from them.
"""

import sys

import numpy as np

NONE, TRANSPOSE, CONJUGATE_TRANSPOSE = 0, 1, 2
GENERAL, SYMMETRIC, HERMITIAN = 0, 1, 2
DTYPES = {
    "float": np.float32,
    "double": np.float64,
    "cfloat": np.complex64,
    "cdouble": np.complex128,
}
SIZES = [1, 2, 3, 5, 8, 17, 32]


def is_complex(dtype):
    return np.issubdtype(dtype, np.complexfloating)


def draw(rng, dtype, rows, columns):
    values = rng.uniform(-1.0, 1.0, (rows, columns))
    if is_complex(dtype):
        values = values + 1j * rng.uniform(-1.0, 1.0, (rows, columns))
    return values.astype(dtype)


def write_matrix(out, tag, m):
    m = np.atleast_2d(np.asarray(m))
    out.write(f"{tag} {m.shape[0]} {m.shape[1]}")
    for value in m.reshape(-1):
        value = complex(value)
        out.write(f" {value.real!r} {value.imag!r}")
    out.write("\n")


def write_case(out, op, dtype_name, params, operands, results):
    out.write(f"case {op} {dtype_name} {' '.join(str(p) for p in params)}\n")
    for m in operands:
        write_matrix(out, "m", m)
    for m in results:
        write_matrix(out, "r", m)
    out.write("end\n")


def wide(m):
    return m.astype(np.complex128) if is_complex(m.dtype) else m.astype(np.float64)


def apply_action(m, action):
    if action == TRANSPOSE:
        return m.T
    if action == CONJUGATE_TRANSPOSE:
        return m.conj().T
    return m


def hermitian_from_upper(a):
    return np.triu(a) + np.triu(a, 1).conj().T


def hermitian_from_lower(a):
    return np.tril(a) + np.tril(a, -1).conj().T


def well_conditioned(rng, dtype, n):
    return (draw(rng, dtype, n, n) + n * np.eye(n)).astype(dtype)


def positive_definite(rng, dtype, n):
    b = wide(draw(rng, dtype, n, n))
    h = (b @ b.conj().T + n * np.eye(n)).astype(dtype)
    h[np.diag_indices(n)] = h.diagonal().real
    return h


def products(out, rng):
    shapes = [(1, 1, 1), (1, 1, 5), (3, 1, 4), (1, 4, 3), (5, 7, 3), (8, 8, 8), (17, 1, 17), (17, 5, 32), (2, 3, 1)]
    for name, dtype in DTYPES.items():
        for m, n, k in shapes:
            for action_a in (NONE, TRANSPOSE, CONJUGATE_TRANSPOSE):
                for action_b in (NONE, TRANSPOSE, CONJUGATE_TRANSPOSE):
                    a = draw(rng, dtype, *((k, m) if action_a else (m, k)))
                    b = draw(rng, dtype, *((n, k) if action_b else (k, n)))
                    p = apply_action(wide(a), action_a) @ apply_action(wide(b), action_b)
                    write_case(out, "matmul", name, [action_a, action_b, GENERAL], [a, b], [p])
        if is_complex(dtype):
            # Hermitian-marked square matrices times one column read one triangle only.
            for n in SIZES:
                for action_a in (NONE, TRANSPOSE, CONJUGATE_TRANSPOSE):
                    for action_b in (NONE, TRANSPOSE, CONJUGATE_TRANSPOSE):
                        a = draw(rng, dtype, n, n)
                        a[np.diag_indices(n)] = a.diagonal().real
                        b = draw(rng, dtype, *((1, n) if action_b else (n, 1)))
                        h = hermitian_from_lower(wide(a)).T if action_a == TRANSPOSE else hermitian_from_upper(wide(a))
                        p = h @ apply_action(wide(b), action_b)
                        write_case(out, "matmul", name, [action_a, action_b, HERMITIAN], [a, b], [p])
        for n in SIZES:
            x = draw(rng, dtype, n, 1)
            y = draw(rng, dtype, 1, n + 2)
            write_case(out, "outer", name, [], [x, y], [np.outer(wide(x), wide(y))])


def vectors(out, rng):
    for name, dtype in DTYPES.items():
        for n in [0] + SIZES + [100, 1000]:
            a = draw(rng, dtype, n, 1)
            b = draw(rng, dtype, n, 1)
            wa, wb = wide(a).reshape(-1), wide(b).reshape(-1)
            results = [np.dot(wa, wb), np.vdot(wa, wb), np.sum(wa)]
            if not is_complex(dtype):
                results.append(np.linalg.norm(wa))
            write_case(out, "vector", name, [], [a, b], results)


def inversion(out, rng):
    for name, dtype in DTYPES.items():
        for n in SIZES:
            a = well_conditioned(rng, dtype, n)
            write_case(out, "invert", name, [GENERAL], [a], [np.linalg.inv(wide(a))])
            if is_complex(dtype):
                h = positive_definite(rng, dtype, n)
                # Only the upper triangle is read and written; scribble over the lower one.
                lower = np.tril_indices(n, -1)
                h[lower] = draw(rng, dtype, n, n)[lower]
                write_case(out, "invert", name, [HERMITIAN], [h], [np.linalg.inv(hermitian_from_upper(wide(h)))])


def solving(out, rng):
    for name, dtype in DTYPES.items():
        for n in SIZES:
            for k in (1, 3):
                b = draw(rng, dtype, n, k)
                a = well_conditioned(rng, dtype, n)
                write_case(out, "solve", name, [GENERAL], [a, b], [np.linalg.solve(wide(a), wide(b))])
                s = well_conditioned(rng, dtype, n)
                upper = np.triu(wide(s))
                symmetric = upper + np.triu(wide(s), 1).T
                write_case(out, "solve", name, [SYMMETRIC], [s, b], [np.linalg.solve(symmetric, wide(b))])
                h = well_conditioned(rng, dtype, n)
                if is_complex(dtype):
                    h[np.diag_indices(n)] = h.diagonal().real
                    full = hermitian_from_upper(wide(h))
                else:
                    full = np.triu(wide(h)) + np.triu(wide(h), 1).T
                write_case(out, "solve", name, [HERMITIAN], [h, b], [np.linalg.solve(full, wide(b))])


def reductions(out, rng):
    shapes = [(1, 1), (1, 7), (7, 1), (3, 3), (5, 8), (8, 5), (17, 17), (32, 33), (100, 3)]
    for name, dtype in DTYPES.items():
        for rows, columns in shapes:
            m = draw(rng, dtype, rows, columns)
            w = wide(m)
            results = [w.T, w.sum(axis=0), w.sum(axis=1).reshape(-1, 1), w.sum()]
            if rows == columns:
                results.append(np.trace(w))
            if not is_complex(dtype):
                results += [w.min(), w.max()]
            write_case(out, "reduce", name, [], [m], results)


GROUPS = {
    "products": products,
    "vectors": vectors,
    "inversion": inversion,
    "solving": solving,
    "reductions": reductions,
}


def main():
    group, output, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = np.random.default_rng(seed)
    with open(output, "w") as out:
        GROUPS[group](out, rng)


if __name__ == "__main__":
    main()
