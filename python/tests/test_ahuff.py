"""The ahuff module: round trips and the programs' streams, pieces, the file
object, errors as exceptions, threads coding at once."""

import concurrent.futures
import io
import os
import random
import shutil
import subprocess

import pytest

import ahuff

TEXT = b"The code tree starts empty and is updated after every symbol, identically on both sides.\n"
ALL_VALUES = TEXT + bytes(range(256))

# name, keyword arguments, the program's command line, lossless
CODINGS = [
    ("bytes", {}, ["BYTECODER_PATH", "c"], True),
    ("bytes 100", {"alphabet": 100}, ["BYTECODER_PATH", "c100"], False),
    ("wide", {"coding": "wide"}, ["WIDECODER_PATH", "c"], True),
    ("wide 300", {"coding": "wide", "alphabet": 300}, ["WIDECODER_PATH", "c300"], False),
    ("conditioned", {"condition": TEXT}, ["CONDCODER_PATH", "c"], False),
    ("conditioned, every value", {"coding": "conditioned", "condition": ALL_VALUES}, ["CONDCODER_PATH", "c"], True),
]


def inputs():
    rng = random.Random(20)
    yield b"a"
    yield b"abc"
    yield b"\x00"
    yield b"A\x00"
    yield b"xy\x00\x80"
    yield TEXT * 40 + b"!"
    yield bytes(rng.randrange(256) for _ in range(5000))
    yield bytes(rng.choice(b"aaaabbc\x00\x80") for _ in range(70001))


def program(tmp_path, args, kwargs, mode, data):
    exe = os.environ[args[0]]
    src, dst = tmp_path / "in", tmp_path / "out"
    src.write_bytes(data)
    cmd = [exe, mode + args[1][1:], str(src), str(dst)]
    if "condition" in kwargs:
        (tmp_path / "cond").write_bytes(kwargs["condition"])
        cmd = [exe, mode, str(src), str(dst), str(tmp_path / "cond")]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return dst.read_bytes()


@pytest.mark.parametrize("name,kwargs,args,lossless", CODINGS, ids=[c[0] for c in CODINGS])
def test_streams_are_the_programs(tmp_path, name, kwargs, args, lossless):
    for data in inputs():
        z = ahuff.compress(data, **kwargs)
        assert z == program(tmp_path, args, kwargs, "c", data)
        if z:
            back = ahuff.decompress(z, **kwargs)
            assert back == program(tmp_path, args, kwargs, "d", z)
            if lossless:
                assert back == data
            # Any bytes are a stream, and decode as the program decodes them.
            assert ahuff.decompress(data, **kwargs) == program(tmp_path, args, kwargs, "d", data)


def test_known_streams():
    assert ahuff.compress(b"abc") == bytes.fromhex("864050")
    assert ahuff.compress(b"abracadabra", condition=b"abracadabra") == bytes.fromhex("7cd46c80")
    assert ahuff.decompress(bytes.fromhex("b8"), condition=b"abcabc") == b"cba"
    assert ahuff.compress(b"") == b""


def test_output_far_larger_than_input():
    # Decoded output many times the compressed size (a symbol takes one bit
    # at least: eight times at most), whole and in pieces.
    data = b"\x00" * 3000000 + b"end"
    z = ahuff.compress(data)
    assert len(z) * 6 < len(data)  # beyond the first guess of the output size
    assert ahuff.decompress(z) == data
    d = ahuff.Decompressor()
    assert b"".join([d.decompress(z[i:i + 5]) for i in range(0, len(z), 5)] + [d.flush()]) == data


def test_buffer_types_and_shared_codings():
    data = bytes(range(256)) * 10
    z = ahuff.compress(data)
    for like in (bytearray(data), memoryview(data), memoryview(bytearray(data))[0:]):
        assert ahuff.compress(like) == z
    coding = ahuff.Coding("conditioned", condition=ALL_VALUES)
    assert (coding.kind, coding.alphabet, coding.condition_size) == ("conditioned", 256, len(ALL_VALUES))
    assert ahuff.Coding().alphabet == 256 and ahuff.Coding("wide").alphabet == 65536
    for _ in range(3):
        assert ahuff.decompress(ahuff.compress(data, coding), coding) == data
    assert ahuff.compress(data, coding) == ahuff.compress(data, condition=ALL_VALUES)


def in_pieces(code, data, cuts):
    """code(piece) for the pieces of data cut at the sizes of cuts, in turn."""
    out, pos, i = [], 0, 0
    while pos < len(data):
        n = cuts[i % len(cuts)]
        out.append(code(data[pos:pos + n]))
        pos, i = pos + n, i + 1
    return out


@pytest.mark.parametrize("name,kwargs,args,lossless", CODINGS, ids=[c[0] for c in CODINGS])
def test_pieces_make_no_difference(name, kwargs, args, lossless):
    rng = random.Random(name)
    data = bytes(rng.choice(b"abcdefgh\x00\x80\xff") for _ in range(30001))
    z = ahuff.compress(data, **kwargs)
    for cuts in ([1] * 300, [0, 7, 1, 4096], [65536 * 2]):
        c = ahuff.Compressor(**kwargs)
        assert b"".join(in_pieces(c.compress, data, cuts) + [c.flush()]) == z
        d = ahuff.Decompressor(**kwargs)
        back = in_pieces(d.decompress, z, cuts)
        assert not d.eof
        back.append(d.flush())
        assert d.eof
        assert b"".join(back) == ahuff.decompress(z, **kwargs)


def test_file_object_binary(tmp_path):
    path = tmp_path / "data.ahb"
    data = b"".join(b"line %d of the file\n" % i for i in range(5000))
    with ahuff.open(path, "wb", coding="wide") as f:
        assert f.writable() and not f.readable() and not f.seekable()
        for i in range(0, len(data), 1000):
            assert f.write(memoryview(data)[i:i + 1000]) == len(data[i:i + 1000])
    assert f.closed
    assert path.read_bytes() == ahuff.compress(data, coding="wide")
    with ahuff.open(str(path), coding="wide") as f:
        assert f.read(10) == data[:10]
        assert f.peek(1)[:1] == data[10:11]
        assert f.readline() == data[10:data.index(b"\n") + 1]
        rest = list(f)
        assert b"".join(rest) == data[data.index(b"\n") + 1:]
        assert f.read() == b""
    with pytest.raises(ValueError):
        f.read()
    buf = bytearray(100)
    with open(path, "rb") as raw:
        with ahuff.AhuffFile(raw, coding="wide") as f:
            assert f.readinto(buf) == 100 and bytes(buf) == data[:100]
            with pytest.raises(io.UnsupportedOperation):
                f.write(b"x")
        assert not raw.closed  # a file object given is not ours to close


def test_file_object_text_and_copyfileobj(tmp_path):
    path = tmp_path / "notes.ahb"
    text = "Grüße, naïve café\nzweite Zeile\n" * 300
    with ahuff.open(path, "wt", encoding="utf-8") as f:
        f.write(text)
    with ahuff.open(path, "rt", encoding="utf-8") as f:
        assert f.readlines() == text.splitlines(keepends=True)
    with io.TextIOWrapper(ahuff.open(path), encoding="utf-8") as f:
        assert f.read() == text

    raw = os.urandom(200000)
    (tmp_path / "raw").write_bytes(raw)
    with open(tmp_path / "raw", "rb") as src, ahuff.open(tmp_path / "raw.ahb", "xb") as dst:
        shutil.copyfileobj(src, dst)
    with ahuff.open(tmp_path / "raw.ahb") as src, open(tmp_path / "back", "wb") as dst:
        shutil.copyfileobj(src, dst)
    assert (tmp_path / "back").read_bytes() == raw
    assert (tmp_path / "raw.ahb").read_bytes() == ahuff.compress(raw)
    with pytest.raises(FileExistsError):
        ahuff.open(tmp_path / "raw.ahb", "x")

    stream = io.BytesIO()
    with ahuff.open(stream, "w") as f:
        f.write(b"into an open file object")
    assert not stream.closed  # a file object given is not ours to close
    assert ahuff.decompress(stream.getvalue()) == b"into an open file object"


def test_file_object_edges(tmp_path):
    empty = tmp_path / "empty"
    with ahuff.open(empty, "wb"):
        pass
    assert empty.read_bytes() == b""
    with ahuff.open(empty) as f:
        with pytest.raises(ahuff.error):
            f.read()
    with pytest.raises(FileNotFoundError):
        ahuff.open(tmp_path / "missing")
    for mode in ("a", "ab", "r+", "rw", "rbt"):
        with pytest.raises(ValueError):
            ahuff.open(tmp_path / "f", mode)
    with pytest.raises(ValueError):
        ahuff.open(tmp_path / "f", "wb", encoding="utf-8")
    with pytest.raises(TypeError):
        ahuff.open(42)


ERRORS = [
    (lambda: ahuff.decompress(b""), ahuff.error),
    (lambda: ahuff.Decompressor().flush(), ahuff.error),
    (lambda: ahuff.compress(b"x", alphabet=2), ValueError),
    (lambda: ahuff.compress(b"x", alphabet=257), ValueError),
    (lambda: ahuff.compress(b"x", coding="wide", alphabet=65537), ValueError),
    (lambda: ahuff.compress(b"x", alphabet=-1), TypeError),
    (lambda: ahuff.compress(b"x", condition=b"abab"), ValueError),
    (lambda: ahuff.compress(b"x", coding="conditioned"), ValueError),
    (lambda: ahuff.compress(b"x", coding="conditioned", condition=b"abc", alphabet=3), ValueError),
    (lambda: ahuff.compress(b"x", coding="bytes", condition=b"abc"), ValueError),
    (lambda: ahuff.compress(b"x", coding="huffman"), ValueError),
    (lambda: ahuff.compress(b"x", coding=3), TypeError),
    (lambda: ahuff.compress(b"x", coding=ahuff.Coding(), alphabet=256), ValueError),
    (lambda: ahuff.compress("text"), TypeError),
    (lambda: ahuff.decompress(None), TypeError),
]


@pytest.mark.parametrize("call,exc", ERRORS)
def test_errors_are_exceptions(call, exc):
    with pytest.raises(exc):
        call()


def test_use_after_flush():
    c = ahuff.Compressor()
    assert c.compress(b"abc") + c.flush() == bytes.fromhex("864050")
    with pytest.raises(ValueError):
        c.compress(b"more")
    with pytest.raises(ValueError):
        c.flush()
    d = ahuff.Decompressor()
    with pytest.raises(ahuff.error):
        d.flush()
    with pytest.raises(ValueError):
        d.decompress(b"after a failure")


def test_threads_code_at_once():
    rng = random.Random(7)
    blocks = [bytes(rng.choice(b"abcdefghij" * k + bytes(range(256))) for _ in range(200000)) for k in range(1, 9)]
    cond = ahuff.Coding("conditioned", condition=ALL_VALUES)
    serial = [(ahuff.compress(b), ahuff.compress(b, cond), ahuff.compress(b, coding="wide")) for b in blocks]

    def work(b):
        z = (ahuff.compress(b), ahuff.compress(b, cond), ahuff.compress(b, coding="wide"))
        assert ahuff.decompress(z[0]) == b and ahuff.decompress(z[1], cond) == b
        return z

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        assert list(pool.map(work, blocks * 2)) == serial * 2

    # One Compressor shared by threads: the calls queue up on its lock
    # instead of racing (in which order is not told, so only that they all
    # complete is checked here).
    c = ahuff.Compressor(coding="wide")
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        pieces = list(pool.map(c.compress, [bytes(range(256)) * 400] * 16))
    assert all(isinstance(p, bytes) for p in pieces) and isinstance(c.flush(), bytes)
