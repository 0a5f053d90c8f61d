// The Python module's native part: codings, one-shot calls and the
// streaming objects, over the C++ library. The file object and the
// argument conventions are in ahuff/__init__.py.
//
// Coding runs with the GIL released, on a view of the caller's buffer
// (which keeps a bytearray from being resized meanwhile). The streaming
// objects carry a lock of their own, taken after the GIL is let go, so that
// two threads sharing one object queue up instead of racing.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <optional>
#include <vector>

#include "ahuff/ahuff.hpp"
#include "ahuff/frame.hpp"

namespace py = pybind11;

namespace {

// The exception for data that cannot be coded (an empty compressed
// stream), and its subclasses for framed data refused (not a frame,
// damaged or truncated; the wrong condition) and for an input a frame
// would not give back exactly; bad arguments raise ValueError, as zlib
// and lzma do.
py::handle ahuff_error, frame_error, condition_error, not_exact_error;

[[noreturn]] void raise(const ahuff::error& e) {
    py::handle type = ahuff_error;
    switch (e.code()) {
    case ahuff::error::kind::bad_alphabet_size:
    case ahuff::error::kind::bad_condition:
    case ahuff::error::kind::finished: throw py::value_error(e.what());
    case ahuff::error::kind::empty_stream:
    case ahuff::error::kind::io: break;
    case ahuff::error::kind::bad_frame: type = frame_error; break;
    case ahuff::error::kind::wrong_condition: type = condition_error; break;
    case ahuff::error::kind::not_exact: type = not_exact_error; break;
    }
    PyErr_SetString(type.ptr(), e.what());
    throw py::error_already_set();
}

// A contiguous read-only view of any bytes-like object.
class view {
public:
    explicit view(const py::object& o) {
        if (PyObject_GetBuffer(o.ptr(), &buf_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    }
    view(const view&) = delete;
    view& operator=(const view&) = delete;
    ~view() { PyBuffer_Release(&buf_); }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(buf_.buf); }
    std::size_t size() const { return std::size_t(buf_.len); }

private:
    Py_buffer buf_;
};

// Output straight into a bytes object, made (with the GIL) at a guessed
// size before coding and written without the GIL, which is safe as nothing
// else can see it yet. What does not fit goes to an overflow buffer; at
// the end the object is cut to size (in place) or, after an overflow,
// joined with it once. Growing a vector instead and copying it into bytes
// cost a fifth of the decoder's speed on large buffers.
class bytes_sink final : public ahuff::byte_sink {
public:
    explicit bytes_sink(std::size_t guess) {
        first_ = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(guess));
        if (!first_) throw py::error_already_set();
        capacity_ = guess;
    }
    bytes_sink(const bytes_sink&) = delete;
    bytes_sink& operator=(const bytes_sink&) = delete;
    ~bytes_sink() { Py_XDECREF(first_); }

    void write(const std::uint8_t* data, std::size_t n) override {
        if (size_ < capacity_) {
            const std::size_t k = std::min(n, capacity_ - size_);
            std::memcpy(PyBytes_AS_STRING(first_) + size_, data, k);
            size_ += k;
            data += k;
            n -= k;
        }
        more_.insert(more_.end(), data, data + n);
    }

    // With the GIL held.
    py::bytes take() {
        if (more_.empty()) {
            if (_PyBytes_Resize(&first_, Py_ssize_t(size_)) != 0) throw py::error_already_set();  // frees on failure
            return py::reinterpret_steal<py::bytes>(std::exchange(first_, nullptr));
        }
        PyObject* all = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size_ + more_.size()));
        if (!all) throw py::error_already_set();
        std::memcpy(PyBytes_AS_STRING(all), PyBytes_AS_STRING(first_), size_);
        std::memcpy(PyBytes_AS_STRING(all) + size_, more_.data(), more_.size());
        return py::reinterpret_steal<py::bytes>(all);
    }

private:
    PyObject* first_ = nullptr;
    std::size_t capacity_ = 0, size_ = 0;
    std::vector<std::uint8_t> more_;
};

// First guesses of the output size: compressed data is rarely much larger
// than its input; decompressed data often a few times larger. Pages of the
// guess that are never written cost no memory.
std::size_t guess_compressed(std::size_t n) { return n + n / 8 + 64; }
std::size_t guess_decompressed(std::size_t n) {
    return std::min(4 * n, n + (std::size_t(1) << 28)) + (std::size_t(1) << 12);
}

template <class Coder>
std::size_t guess(std::size_t n) {
    constexpr bool compressing =
        std::is_same_v<Coder, ahuff::encoder> || std::is_same_v<Coder, ahuff::frame_encoder>;
    return compressing ? guess_compressed(n) : guess_decompressed(n);
}

// Runs f with the GIL released; library errors become Python exceptions
// once it is held again.
template <class F>
void unlocked(F&& f) {
    std::optional<ahuff::error> failed;
    {
        py::gil_scoped_release nogil;
        try {
            f();
        } catch (const ahuff::error& e) {
            failed = e;
        }
    }
    if (failed) raise(*failed);
}

ahuff::coding make_coding(const std::string& kind, std::optional<std::uint32_t> alphabet, const py::object& condition) {
    try {
        if (kind != "conditioned" && !condition.is_none())
            throw py::value_error("only a conditioned coding takes a condition");
        if (kind == "bytes") return ahuff::coding::bytes(alphabet.value_or(256));
        if (kind == "wide") return ahuff::coding::wide(alphabet.value_or(65536));
        if (kind == "conditioned") {
            if (alphabet) throw py::value_error("a conditioned coding takes its alphabet from the condition");
            if (condition.is_none()) throw py::value_error("a conditioned coding needs a condition");
            view c(condition);
            std::vector<std::uint8_t> bytes(c.data(), c.data() + c.size());
            std::optional<ahuff::coding> made;
            unlocked([&] { made = ahuff::coding::conditioned(std::move(bytes)); });  // trains: may be long
            return *made;
        }
    } catch (const ahuff::error& e) {
        raise(e);
    }
    throw py::value_error("coding must be 'bytes', 'wide' or 'conditioned', not '" + kind + "'");
}

// Coders are made from `args`: a coding for the bare ones, a coding and
// frame_options for the framed encoder, a condition or none for the
// framed decoder.
template <class Coder, class... Args>
py::bytes one_shot(const py::object& data, const Args&... args) {
    view in(data);
    bytes_sink out(guess<Coder>(in.size()));
    unlocked([&] {
        Coder coder(args...);
        coder.feed(in.data(), in.size(), out);
        coder.finish(out);
    });
    return out.take();
}

// Compressor and Decompressor: one C++ encoder or decoder behind a lock.
template <class Coder>
class stream {
public:
    template <class... Args>
    explicit stream(const Args&... args) : coder_(args...) {}

    py::bytes feed(const py::object& data) {
        view in(data);
        bytes_sink out(guess<Coder>(in.size()));
        unlocked([&] {
            std::lock_guard<std::mutex> hold(lock_);
            coder_.feed(in.data(), in.size(), out);
        });
        return out.take();
    }
    // What is still held back: a few bytes or symbols.
    py::bytes finish() {
        bytes_sink out(256);
        unlocked([&] {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
            coder_.finish(out);
        });
        return out.take();
    }
    bool done() const { return done_; }

private:
    Coder coder_;
    std::mutex lock_;
    std::atomic<bool> done_{false};  // read without the lock, by .done
};

using compressor = stream<ahuff::encoder>;
using decompressor = stream<ahuff::decoder>;
using frame_compressor = stream<ahuff::frame_encoder>;
using frame_decompressor = stream<ahuff::frame_decoder>;

// Adds a subclass of ahuff.error to the module.
py::handle add_error(py::module_& m, const char* name, const char* doc) {
    const std::string full = std::string("ahuff._ahuff.") + name;
    PyObject* t = PyErr_NewExceptionWithDoc(full.c_str(), doc, ahuff_error.ptr(), nullptr);
    if (!t) throw py::error_already_set();
    m.add_object(name, py::handle(t));
    return t;
}

}  // namespace

PYBIND11_MODULE(_ahuff, m) {
    m.doc() = "Native part of the ahuff module; use the ahuff package.";
    static py::exception<ahuff::error> error(m, "error");
    ahuff_error = error;
    frame_error = add_error(m, "FrameError", "Framed data refused: not a frame, damaged or truncated.");
    condition_error = add_error(m, "ConditionError",
                                "A conditioned frame decoded without its condition, or with another.");
    not_exact_error = add_error(m, "NotExactError",
                                "An input the coding would not give back exactly, refused by the framed format.");

    py::class_<ahuff::coding>(m, "Coding")
        .def(py::init(&make_coding), py::arg("coding") = "bytes", py::arg("alphabet") = py::none(),
             py::arg("condition") = py::none())
        .def_property_readonly("kind",
                               [](const ahuff::coding& c) {
                                   switch (c.type()) {
                                   case ahuff::coding::kind::bytes: return "bytes";
                                   case ahuff::coding::kind::wide: return "wide";
                                   case ahuff::coding::kind::conditioned: break;
                                   }
                                   return "conditioned";
                               })
        .def_property_readonly("alphabet", &ahuff::coding::alphabet_size)
        .def_property_readonly("condition_size", &ahuff::coding::condition_size);

    m.def("compress", [](const ahuff::coding& c, const py::object& data) { return one_shot<ahuff::encoder>(data, c); },
          py::arg("coding"), py::arg("data"));
    m.def(
        "decompress",
        [](const ahuff::coding& c, const py::object& data) { return one_shot<ahuff::decoder>(data, c); },
        py::arg("coding"), py::arg("data"));
    m.def(
        "frame_compress",
        [](const ahuff::coding& c, const py::object& data, bool lossy) {
            return one_shot<ahuff::frame_encoder>(data, c, ahuff::frame_options{.lossy = lossy});
        },
        py::arg("coding"), py::arg("data"), py::arg("lossy") = false);
    m.def(
        "frame_decompress",
        [](std::optional<ahuff::coding> c, const py::object& data) { return one_shot<ahuff::frame_decoder>(data, c); },
        py::arg("coding"), py::arg("data"));

    py::class_<compressor>(m, "Compressor")
        .def(py::init<const ahuff::coding&>())
        .def("compress", &compressor::feed)
        .def("flush", &compressor::finish)
        .def_property_readonly("done", &compressor::done);
    py::class_<decompressor>(m, "Decompressor")
        .def(py::init<const ahuff::coding&>())
        .def("decompress", &decompressor::feed)
        .def("flush", &decompressor::finish)
        .def_property_readonly("done", &decompressor::done);
    py::class_<frame_compressor>(m, "FrameCompressor")
        .def(py::init([](const ahuff::coding& c, bool lossy) {
                 return new frame_compressor(c, ahuff::frame_options{.lossy = lossy});
             }),
             py::arg("coding"), py::arg("lossy") = false)
        .def("compress", &frame_compressor::feed)
        .def("flush", &frame_compressor::finish)
        .def_property_readonly("done", &frame_compressor::done);
    py::class_<frame_decompressor>(m, "FrameDecompressor")
        .def(py::init([](std::optional<ahuff::coding> c) { return new frame_decompressor(c); }), py::arg("coding"))
        .def("decompress", &frame_decompressor::feed)
        .def("flush", &frame_decompressor::finish)
        .def_property_readonly("done", &frame_decompressor::done);
}
