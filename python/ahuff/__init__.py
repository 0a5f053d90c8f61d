"""Adaptive Huffman compression, shaped like zlib, bz2 and lzma.

Two formats:

    format="raw"  the bare stream, as bytecoder, widecoder and condcoder
                  write it: no header, table, length or end marker, so
                  decompress it with the coding that made it (the default
                  of compress, decompress, Compressor and Decompressor)
    format="ahz"  the checked frame, as the ahuff program writes it: it
                  records the coding (and a digest of the condition) and
                  the content's length and checksum, so damaged, truncated
                  or foreign data and the wrong condition raise an error
                  (the default of open, whose files ahuff -d restores)

The codings:

    coding="bytes"        one symbol per byte; alphabet N in 3..256 (default
                          256); bytes of N or more come back as 0
    coding="wide"         one symbol per pair of bytes, first byte low;
                          alphabet N in 3..65536 (default 65536)
    coding="conditioned"  the alphabet is the byte values of `condition`, and
                          the model starts trained on all of it; bytes that
                          do not occur in it are dropped when compressing

Every function also takes a Coding made once, which saves repeating the
training of a conditioned coding: Coding("conditioned", condition=c).

    z = ahuff.compress(data)
    data = ahuff.decompress(z)
    z = ahuff.compress(data, format="ahz")
    data = ahuff.decompress(z, format="ahz")
    with ahuff.open("notes.txt.ahz", "wt", encoding="utf-8") as f:
        f.write("text")

In the raw format every non-empty input decompresses to something: another
coding or damaged data decodes silently to other bytes. Decompressing an
empty input raises ahuff.error; framed data refused raises its subclasses
FrameError (not a frame, damaged, truncated) and ConditionError (without
its condition, or with another), and compressing into a frame an input the
coding would not give back raises NotExactError unless lossy=True. Coding
releases the GIL, so threads code side by side.
"""

import builtins
import io
import os

from ._ahuff import Coding, ConditionError, FrameError, NotExactError, error
from . import _ahuff

__all__ = ["Coding", "Compressor", "Decompressor", "AhuffFile", "compress", "decompress", "open", "error",
           "FrameError", "ConditionError", "NotExactError"]

_FORMATS = ("raw", "ahz")

_PIECE = 1 << 16


def _coding(coding, alphabet, condition):
    if isinstance(coding, Coding):
        if alphabet is not None or condition is not None:
            raise ValueError("alphabet and condition come with the Coding given")
        return coding
    if coding is None:
        coding = "bytes" if condition is None else "conditioned"
    if not isinstance(coding, str):
        raise TypeError("coding must be a str or a Coding, not %s" % type(coding).__name__)
    return Coding(coding, alphabet, condition)


def _format(format, lossy, compressing):
    if format not in _FORMATS:
        raise ValueError("format must be 'raw' or 'ahz', not %r" % (format,))
    if lossy and (format != "ahz" or not compressing):
        raise ValueError("lossy is for compressing in the ahz format")
    return format == "ahz"


def _frame_coding(coding, alphabet, condition):
    """For decoding frames: each records its coding, so only a condition
    (or a Coding holding one) is of use, and nothing need be given."""
    if coding is None and alphabet is None and condition is None:
        return None
    return _coding(coding, alphabet, condition)


def _compressor(coding, alphabet, condition, format, lossy):
    c = _coding(coding, alphabet, condition)
    return _ahuff.FrameCompressor(c, lossy) if _format(format, lossy, True) else _ahuff.Compressor(c)


def _decompressor(coding, alphabet, condition, format):
    if _format(format, False, False):
        return _ahuff.FrameDecompressor(_frame_coding(coding, alphabet, condition))
    return _ahuff.Decompressor(_coding(coding, alphabet, condition))


def compress(data, coding=None, alphabet=None, condition=None, *, format="raw", lossy=False):
    """Compresses a bytes-like object whole. In the raw format an empty one
    gives b""; in the ahz format one frame, and an input the coding would
    not give back exactly raises NotExactError unless lossy is true."""
    c = _coding(coding, alphabet, condition)
    if _format(format, lossy, True):
        return _ahuff.frame_compress(c, data, lossy)
    return _ahuff.compress(c, data)


def decompress(data, coding=None, alphabet=None, condition=None, *, format="raw"):
    """Decompresses a whole stream, or in the ahz format any number of
    frames one after another (which need only the condition, if any);
    raises ahuff.error when data is empty, and FrameError or
    ConditionError for framed data refused."""
    if _format(format, False, False):
        return _ahuff.frame_decompress(_frame_coding(coding, alphabet, condition), data)
    return _ahuff.decompress(_coding(coding, alphabet, condition), data)


class Compressor:
    """Compresses one stream given in pieces, as zlib.compressobj does.

    compress() returns what is settled so far (maybe b""); flush() ends the
    stream and returns the rest. The pieces together are compress() of the
    whole input, however it was cut. After flush() the object is done.
    format="ahz" makes one frame (lossy as for compress()).
    """

    def __init__(self, coding=None, alphabet=None, condition=None, *, format="raw", lossy=False):
        self._c = _compressor(coding, alphabet, condition, format, lossy)

    def compress(self, data):
        return self._c.compress(data)

    def flush(self):
        return self._c.flush()


class Decompressor:
    """Decompresses one stream given in pieces, as zlib.decompressobj does.

    A stream ends only where its input ends (its last bytes say where the
    last symbol lies), so decompress() may keep the last few symbols back
    and flush() gives them; eof is then true. flush() raises ahuff.error
    when no byte at all was given. format="ahz" decodes frames one after
    another; their errors come from decompress() or, for data cut short,
    from flush(). Output is given before a frame's checksum is compared:
    discard it when an error comes.
    """

    def __init__(self, coding=None, alphabet=None, condition=None, *, format="raw"):
        self._d = _decompressor(coding, alphabet, condition, format)

    def decompress(self, data):
        return self._d.decompress(data)

    def flush(self):
        return self._d.flush()

    @property
    def eof(self):
        return self._d.done


class _Reader(io.RawIOBase):
    """The decompressed bytes of a file object, for io.BufferedReader."""

    def __init__(self, fp, decompressor):
        self._fp = fp
        self._d = decompressor
        self._pending = memoryview(b"")
        self._ended = False

    def readable(self):
        return True

    def readinto(self, b):
        while not self._pending:
            if self._ended:
                return 0
            piece = self._fp.read(_PIECE)
            if piece:
                self._pending = memoryview(self._d.decompress(piece))
            else:
                self._ended = True
                self._pending = memoryview(self._d.flush())
        n = min(len(b), len(self._pending))
        b[:n] = self._pending[:n]
        self._pending = self._pending[n:]
        return n


_READ, _WRITE, _CLOSED = 1, 2, 3


class AhuffFile(io.BufferedIOBase):
    """A binary file object over a compressed file, as lzma.LZMAFile.

    filename is a path or a file object open in binary mode; mode is "r"
    (or "rb") to read, "w", "wb", "x" or "xb" to write, and in the ahz
    format "a" or "ab" to append a frame (a file of frames reads as their
    contents one after another). format is "ahz" (the default: the file
    ahuff -d restores; reading needs only the condition, if any) or "raw"
    (the bare stream, which has no append: a stream written after another
    does not decode as their concatenation). Not seekable.
    """

    def __init__(self, filename, mode="r", *, coding=None, alphabet=None, condition=None, format="ahz",
                 lossy=False):
        # Closed until everything is in place, so that a failure here leaves
        # nothing for close() (called again when the object is collected).
        self._mode, self._fp, self._close_fp = _CLOSED, None, False
        modes = ("r", "rb", "w", "wb", "x", "xb") + (("a", "ab") if format == "ahz" else ())
        if mode not in modes:
            raise ValueError("invalid mode: %r" % mode)
        mode = mode[0]
        reading = mode == "r"
        # The coder first, so that bad arguments leave no file behind.
        _format(format, lossy, not reading)
        if reading:
            coder = _decompressor(coding, alphabet, condition, format)
        else:
            coder = _compressor(coding, alphabet, condition, format, lossy)
        if isinstance(filename, (str, bytes, os.PathLike)):
            fp, close_fp = builtins.open(filename, mode + "b"), True
        elif hasattr(filename, "read" if reading else "write"):
            fp, close_fp = filename, False
        else:
            raise TypeError("filename must be a str, bytes, path or file object")
        if reading:
            self._buffer = io.BufferedReader(_Reader(fp, coder), _PIECE)
        else:
            # None once a write failed: the stream cannot be ended then.
            self._compressor = coder
        self._mode, self._fp, self._close_fp = (_READ if reading else _WRITE), fp, close_fp

    @property
    def closed(self):
        return self._mode == _CLOSED

    def close(self):
        if self._mode == _CLOSED:
            return
        try:
            if self._mode == _WRITE:
                if self._compressor is not None:
                    self._fp.write(self._compressor.flush())
                self._compressor = None
            else:
                self._buffer.close()
                self._buffer = None
        finally:
            try:
                if self._close_fp:
                    self._fp.close()
            finally:
                self._fp = None
                self._mode = _CLOSED

    def _check(self, mode):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        if self._mode != mode:
            raise io.UnsupportedOperation("not open for " + ("reading" if mode == _READ else "writing"))

    def readable(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        return self._mode == _READ

    def writable(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        return self._mode == _WRITE

    def seekable(self):
        if self._mode == _CLOSED:
            raise ValueError("I/O operation on closed file")
        return False

    def fileno(self):
        self._check(self._mode)
        return self._fp.fileno()

    def read(self, size=-1):
        self._check(_READ)
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check(_READ)
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check(_READ)
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check(_READ)
        return self._buffer.readline(size)

    def peek(self, size=0):
        self._check(_READ)
        return self._buffer.peek(size)

    def write(self, data):
        self._check(_WRITE)
        if self._compressor is None:
            raise ValueError("an earlier write failed: the stream cannot go on")
        with memoryview(data) as m:
            n = m.nbytes
            try:
                piece = self._compressor.compress(m)
            except BaseException:
                self._compressor = None
                raise
            self._fp.write(piece)
        return n


def open(filename, mode="rb", *, coding=None, alphabet=None, condition=None, format="ahz", lossy=False,
         encoding=None, errors=None, newline=None):
    """Opens a compressed file, as lzma.open: a binary AhuffFile for modes
    "r", "rb", "w", "wb", "x", "xb" (and "a", "ab" in the ahz format), and
    for "rt", "wt", "xt", "at" the same in an io.TextIOWrapper with the
    given encoding, errors and newline. The format is "ahz" unless told
    otherwise: the file that ahuff -d restores."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % mode)
    else:
        if encoding is not None:
            raise ValueError("encoding is for text mode only")
        if errors is not None:
            raise ValueError("errors is for text mode only")
        if newline is not None:
            raise ValueError("newline is for text mode only")
    f = AhuffFile(filename, mode.replace("t", ""), coding=coding, alphabet=alphabet, condition=condition,
                  format=format, lossy=lossy)
    if "t" in mode:
        return io.TextIOWrapper(f, io.text_encoding(encoding), errors, newline)
    return f
