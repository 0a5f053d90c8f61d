#!/usr/bin/python3
"""The Python module next to the program on the same buffer.

    bench/python_bench.py [-r ROUNDS] BINDIR FILE [CONDITION]

BINDIR holds the programs and the built module (BINDIR/python/ahuff). The
module codes FILE (read once into memory) with ahuff.compress and
ahuff.decompress; the program codes it from file to file, its whole run
timed (start-up included: that is what a user of the program waits for).
Rounds are interleaved and the fastest of each is shown. Each coding is
run: bytes, wide, and conditioned when CONDITION is given.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-r", "--rounds", type=int, default=5)
    ap.add_argument("bindir")
    ap.add_argument("file")
    ap.add_argument("condition", nargs="?")
    a = ap.parse_args()
    sys.path.insert(0, os.path.join(a.bindir, "python"))
    import ahuff

    data = open(a.file, "rb").read()
    codings = [("bytes", "bytecoder", {}, []), ("wide", "widecoder", {"coding": "wide"}, [])]
    if a.condition:
        cond = open(a.condition, "rb").read()
        codings.append(("conditioned", "condcoder", {"coding": ahuff.Coding("conditioned", condition=cond)},
                        [a.condition]))
    best = {}
    with tempfile.TemporaryDirectory() as tmp:
        z_path, back_path = os.path.join(tmp, "z"), os.path.join(tmp, "back")

        def keep(key, seconds):
            best[key] = min(best.get(key, 1e30), seconds)

        for r in range(a.rounds):
            for name, prog, kw, extra in codings:
                exe = os.path.join(a.bindir, prog)
                t = time.perf_counter()
                z = ahuff.compress(data, **kw)
                keep((name, "compress", "module"), time.perf_counter() - t)
                t = time.perf_counter()
                back = ahuff.decompress(z, **kw)
                keep((name, "decompress", "module"), time.perf_counter() - t)
                assert back == data
                t = time.perf_counter()
                subprocess.run([exe, "c", a.file, z_path] + extra, check=True, stdout=subprocess.DEVNULL)
                keep((name, "compress", "program"), time.perf_counter() - t)
                t = time.perf_counter()
                subprocess.run([exe, "d", z_path, back_path] + extra, check=True, stdout=subprocess.DEVNULL)
                keep((name, "decompress", "program"), time.perf_counter() - t)
                with open(z_path, "rb") as f:
                    assert f.read() == z
            print("round %d of %d done" % (r + 1, a.rounds), file=sys.stderr)
    mb = len(data) / 1e6
    print("| file | coding | direction | module MB/s | program MB/s | module vs program |")
    print("|---|---|---|---:|---:|---:|")
    for name, _, _, _ in codings:
        for d in ("compress", "decompress"):
            m, p = best[(name, d, "module")], best[(name, d, "program")]
            print("| %s %.0f MB | %s | %s | %.1f | %.1f | %+.1f%% |"
                  % (os.path.basename(a.file), mb, name, d, mb / m, mb / p, 100 * (p / m - 1)))


if __name__ == "__main__":
    main()
