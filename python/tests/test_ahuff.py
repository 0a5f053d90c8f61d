"""The ahuff module: round trips and the programs' streams, bare and framed,
pieces, the file object, errors as exceptions, threads coding at once."""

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


@pytest.mark.parametrize("format", ["raw", "ahz"])
def test_file_object_binary(tmp_path, format):
    path = tmp_path / "data.ahb"
    data = b"".join(b"line %d of the file\n" % i for i in range(5000))
    with ahuff.open(path, "wb", coding="wide", format=format) as f:
        assert f.writable() and not f.readable() and not f.seekable()
        for i in range(0, len(data), 1000):
            assert f.write(memoryview(data)[i:i + 1000]) == len(data[i:i + 1000])
    assert f.closed
    assert path.read_bytes() == ahuff.compress(data, coding="wide", format=format)
    with ahuff.open(str(path), coding="wide", format=format) as f:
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
        with ahuff.AhuffFile(raw, coding="wide", format=format) as f:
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
    assert (tmp_path / "raw.ahb").read_bytes() == ahuff.compress(raw, format="ahz")  # the default of files
    with pytest.raises(FileExistsError):
        ahuff.open(tmp_path / "raw.ahb", "x")

    stream = io.BytesIO()
    with ahuff.open(stream, "w") as f:
        f.write(b"into an open file object")
    assert not stream.closed  # a file object given is not ours to close
    assert ahuff.decompress(stream.getvalue(), format="ahz") == b"into an open file object"


def test_file_object_edges(tmp_path):
    empty = tmp_path / "empty"
    with ahuff.open(empty, "wb", format="raw"):
        pass
    assert empty.read_bytes() == b""
    for format in ("raw", "ahz"):  # an empty file holds no stream and no frame
        with ahuff.open(empty, format=format) as f:
            with pytest.raises(ahuff.error):
                f.read()
    with ahuff.open(empty, "wb"):  # an empty frame
        pass
    assert empty.read_bytes() == ahuff.compress(b"", format="ahz")
    with ahuff.open(empty) as f:
        assert f.read() == b""
    with pytest.raises(FileNotFoundError):
        ahuff.open(tmp_path / "missing")
    for mode in ("r+", "rw", "rbt"):
        with pytest.raises(ValueError):
            ahuff.open(tmp_path / "f", mode)
    for mode in ("a", "ab"):  # a raw stream after another is not their concatenation
        with pytest.raises(ValueError):
            ahuff.open(tmp_path / "f", mode, format="raw")
    with pytest.raises(ValueError):
        ahuff.open(tmp_path / "f", "wb", encoding="utf-8")
    with pytest.raises(TypeError):
        ahuff.open(42)


# ---- the framed format, against the ahuff program ----------------------------


def ahuff_program(tmp_path, kwargs, args, data, lossy=False):
    """What `ahuff` makes of data (args: -c or -dc and the like) with the
    coding of kwargs; None when it refuses with status 1."""
    src, cond = tmp_path / "in", tmp_path / "cond"
    src.write_bytes(data)
    cmd = [os.environ["AHUFF_PATH"]] + args
    if "condition" in kwargs:
        cond.write_bytes(kwargs["condition"])
        cmd += ["-D", str(cond)]
    elif "-c" in args:
        cmd += ["--coding=" + kwargs.get("coding", "bytes")]
        cmd += ["--alphabet=%d" % kwargs["alphabet"]] if "alphabet" in kwargs else []
    cmd += ["--lossy"] if lossy else []
    r = subprocess.run(cmd + [str(src)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode == 1:
        return None
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.mark.parametrize("name,kwargs,args,lossless", CODINGS, ids=[c[0] for c in CODINGS])
def test_frames_are_the_ahuff_programs(tmp_path, name, kwargs, args, lossless):
    for data in list(inputs()) + [b""]:
        want = ahuff_program(tmp_path, kwargs, ["-c"], data)
        lossy = want is None
        if lossy:
            # Refused by both, and coded by both when told to.
            assert not lossless
            with pytest.raises(ahuff.NotExactError):
                ahuff.compress(data, format="ahz", **kwargs)
            want = ahuff_program(tmp_path, kwargs, ["-c"], data, lossy=True)
        z = ahuff.compress(data, format="ahz", lossy=lossy, **kwargs)
        assert z == want
        c = ahuff.Compressor(format="ahz", lossy=lossy, **kwargs)
        assert b"".join(in_pieces(c.compress, data, [1, 7, 4096]) + [c.flush()]) == z
        # Decoding needs nothing but the condition: each frame records its coding.
        only = {"condition": kwargs["condition"]} if "condition" in kwargs else {}
        back = ahuff.decompress(z, format="ahz", **only)
        assert back == ahuff_program(tmp_path, kwargs, ["-dc"], z)
        assert lossy or back == data
        d = ahuff.Decompressor(format="ahz", **kwargs)
        assert b"".join(in_pieces(d.decompress, z, [1, 3, 1000]) + [d.flush()]) == back


def test_frames_follow_one_another(tmp_path):
    a, b = b"first frame\n", TEXT * 3
    cond = ahuff.Coding("conditioned", condition=TEXT)
    z = ahuff.compress(a, format="ahz") + ahuff.compress(b"", coding="wide", format="ahz") + ahuff.compress(
        b, cond, format="ahz")
    assert ahuff.decompress(z, cond, format="ahz") == a + b
    d = ahuff.Decompressor(cond, format="ahz")
    assert b"".join(in_pieces(d.decompress, z, [1]) + [d.flush()]) == a + b
    assert ahuff_program(tmp_path, {"condition": TEXT}, ["-dc"], z) == a + b


def _frame_cases():
    plain = ahuff.compress(b"some text to frame", format="ahz")
    framed_cond = ahuff.compress(b"the code", condition=TEXT, format="ahz")
    damaged = bytearray(plain)
    damaged[15 + 4] ^= 0x10
    later = bytearray(plain)
    later[4] = 2
    return [
        ("wrong magic", b"\x89AHX" + plain[4:], {}, ahuff.FrameError, "wrong magic"),
        ("a raw stream", ahuff.compress(b"some text"), {}, ahuff.FrameError, "not in the ahz format"),
        ("other bytes after", plain + b"x", {}, ahuff.FrameError, "trailing data"),
        ("damaged payload", bytes(damaged), {}, ahuff.FrameError, "damaged"),
        ("later version", bytes(later), {}, ahuff.FrameError, "version 2"),
        ("truncated", plain[:-1], {}, ahuff.FrameError, "truncated"),
        ("empty", b"", {}, ahuff.FrameError, "empty"),
        ("no condition", framed_cond, {}, ahuff.ConditionError, "needs the condition"),
        ("another condition", framed_cond, {"condition": ALL_VALUES}, ahuff.ConditionError, "another condition"),
    ]


@pytest.mark.parametrize("what,data,kwargs,exc,message", _frame_cases(), ids=[c[0] for c in _frame_cases()])
def test_frame_refusals_are_exceptions(tmp_path, what, data, kwargs, exc, message):
    assert issubclass(exc, ahuff.error)
    with pytest.raises(exc, match=message):
        ahuff.decompress(data, format="ahz", **kwargs)
    d = ahuff.Decompressor(format="ahz", **kwargs)
    with pytest.raises(exc, match=message):
        for i in range(len(data)):
            d.decompress(data[i:i + 1])
        d.flush()
    path = tmp_path / "refused.ahz"
    path.write_bytes(data)
    with pytest.raises(exc, match=message):
        with ahuff.open(path, **kwargs) as f:
            f.read()
    assert ahuff_program(tmp_path, kwargs, ["-dc"], data) is None  # ahuff refuses it too


def test_open_writes_what_ahuff_restores(tmp_path):
    text = "line %d, the default file format is the frame\n"
    data = "".join(text % i for i in range(3000)).encode()
    path = tmp_path / "notes.txt.ahz"
    with ahuff.open(path, "wb") as f:
        f.write(data)
    subprocess.run([os.environ["AHUFF_PATH"], "-d", str(path)], check=True)
    assert (tmp_path / "notes.txt").read_bytes() == data
    # And what ahuff writes, open reads; appending adds a frame.
    (tmp_path / "notes.txt").unlink()
    (tmp_path / "notes.txt").write_bytes(data)
    subprocess.run([os.environ["AHUFF_PATH"], "-f", "--coding=wide", str(tmp_path / "notes.txt")], check=True)
    with ahuff.open(path, "at", encoding="utf-8") as f:
        f.write("appended\n")
    with ahuff.open(path, "rt", encoding="utf-8") as f:
        assert f.read().encode() == data + b"appended\n"
    assert ahuff_program(tmp_path, {}, ["-dc"], path.read_bytes()) == data + b"appended\n"


def test_a_refused_write_ends_the_file(tmp_path):
    path = tmp_path / "small.ahz"
    with pytest.raises(ahuff.NotExactError, match="offset 3"):
        with ahuff.open(path, "wb", alphabet=100) as f:
            f.write(b"abc")
            f.write(b"\xc8")  # not below 100: refused, and close() adds no error of its own
    assert f.closed
    with pytest.raises(ahuff.FrameError):  # never a silent short file: no frame, or a cut one
        ahuff.decompress(path.read_bytes(), format="ahz")
    with ahuff.open(path, "wb", alphabet=100, lossy=True) as f:
        f.write(b"abc\xc8")
    assert ahuff.decompress(path.read_bytes(), format="ahz") == b"abc\x00"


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
    (lambda: ahuff.compress(b"x", format="gzip"), ValueError),
    (lambda: ahuff.compress(b"x", lossy=True), ValueError),
    (lambda: ahuff.Decompressor(format=None), ValueError),
    (lambda: ahuff.decompress(b"x", format="ahz", lossy=True), TypeError),
    (lambda: ahuff.open(os.devnull, "r", lossy=True), ValueError),
    (lambda: ahuff.compress(b"\xff", alphabet=100, format="ahz"), ahuff.NotExactError),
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
    serial = [(ahuff.compress(b), ahuff.compress(b, cond), ahuff.compress(b, coding="wide"),
               ahuff.compress(b, cond, format="ahz")) for b in blocks]

    def work(b):
        z = (ahuff.compress(b), ahuff.compress(b, cond), ahuff.compress(b, coding="wide"),
             ahuff.compress(b, cond, format="ahz"))
        assert ahuff.decompress(z[0]) == b and ahuff.decompress(z[1], cond) == b
        assert ahuff.decompress(z[3], cond, format="ahz") == b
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
