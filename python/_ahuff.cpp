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

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "ahuff/ahuff.hpp"

namespace py = pybind11;

namespace {

// The one exception for data that cannot be coded (an empty compressed
// stream); bad arguments raise ValueError, as zlib and lzma do.
py::handle ahuff_error;

[[noreturn]] void raise(const ahuff::error& e) {
    switch (e.code()) {
    case ahuff::error::kind::bad_alphabet_size:
    case ahuff::error::kind::bad_condition:
    case ahuff::error::kind::finished: throw py::value_error(e.what());
    case ahuff::error::kind::empty_stream:
    case ahuff::error::kind::io: break;
    }
    PyErr_SetString(ahuff_error.ptr(), e.what());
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

py::bytes to_bytes(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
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

template <class Coder>
py::bytes one_shot(const ahuff::coding& c, const py::object& data) {
    view in(data);
    std::vector<std::uint8_t> out;
    unlocked([&] {
        Coder coder(c);
        coder.feed(in.data(), in.size(), out);
        coder.finish(out);
    });
    return to_bytes(out);
}

// Compressor and Decompressor: one C++ encoder or decoder behind a lock.
template <class Coder>
class stream {
public:
    explicit stream(const ahuff::coding& c) : coder_(c) {}

    py::bytes feed(const py::object& data) {
        view in(data);
        std::vector<std::uint8_t> out;
        unlocked([&] {
            std::lock_guard<std::mutex> hold(lock_);
            coder_.feed(in.data(), in.size(), out);
        });
        return to_bytes(out);
    }
    py::bytes finish() {
        std::vector<std::uint8_t> out;
        unlocked([&] {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
            coder_.finish(out);
        });
        return to_bytes(out);
    }
    bool done() const { return done_; }

private:
    Coder coder_;
    std::mutex lock_;
    bool done_ = false;
};

using compressor = stream<ahuff::encoder>;
using decompressor = stream<ahuff::decoder>;

}  // namespace

PYBIND11_MODULE(_ahuff, m) {
    m.doc() = "Native part of the ahuff module; use the ahuff package.";
    static py::exception<ahuff::error> error(m, "error");
    ahuff_error = error;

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

    m.def("compress", &one_shot<ahuff::encoder>, py::arg("coding"), py::arg("data"));
    m.def("decompress", &one_shot<ahuff::decoder>, py::arg("coding"), py::arg("data"));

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
}
