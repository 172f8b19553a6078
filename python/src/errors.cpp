// The package's exceptions. Every one derives from zivudurod.Error; those
// with a usual Python meaning also derive from the built-in class, so that
// `except FileNotFoundError` and `except IndexError` work as expected.
#include "common.h"

#include <cerrno>

namespace zvpy {
namespace {

struct Classes {
    py::object error, format, notFound, permission, os, folder, changed, range, limit, argument, noImage;
};
Classes* gClasses = nullptr; // lives as long as the interpreter

py::object makeClass(py::module_& m, const char* name, py::tuple bases, const char* doc) {
    py::dict ns;
    ns["__module__"] = "zivudurod";
    ns["__doc__"] = doc;
    py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, ns);
    m.attr(name) = cls;
    return cls;
}

const char* codeName(zd::Errc code) {
    switch (code) {
    case zd::Errc::io: return "io";
    case zd::Errc::not_found: return "not_found";
    case zd::Errc::permission: return "permission";
    case zd::Errc::not_regular: return "not_regular";
    case zd::Errc::format: return "format";
    case zd::Errc::changed: return "changed";
    case zd::Errc::out_of_range: return "out_of_range";
    case zd::Errc::limit: return "limit";
    case zd::Errc::buffer_too_small: return "buffer_too_small";
    case zd::Errc::invalid_argument: return "invalid_argument";
    case zd::Errc::no_image: return "no_image";
    }
    return "unknown";
}

void raise(const zd::Error& e) {
    const Classes& c = *gClasses;
    py::object cls;
    int osErrno = 0;
    switch (e.code()) {
    case zd::Errc::not_found: cls = c.notFound; osErrno = ENOENT; break;
    case zd::Errc::permission: cls = c.permission; osErrno = EACCES; break;
    case zd::Errc::io: cls = c.os; osErrno = e.sysError(); break;
    case zd::Errc::not_regular:
        cls = e.sysError() == EISDIR ? c.folder : c.os;
        osErrno = e.sysError();
        break;
    case zd::Errc::changed: cls = c.changed; break;
    case zd::Errc::format: cls = c.format; break;
    case zd::Errc::out_of_range: cls = c.range; break;
    case zd::Errc::limit: cls = c.limit; break;
    case zd::Errc::buffer_too_small:
    case zd::Errc::invalid_argument: cls = c.argument; break;
    case zd::Errc::no_image: cls = c.noImage; break;
    }
    if (!cls) cls = c.error;
    py::object exc = cls(e.what());
    exc.attr("code") = codeName(e.code());
    exc.attr("reason") = e.reason();
    exc.attr("path") = e.path().empty() ? py::none() : py::object(py::str(e.path()));
    exc.attr("frame") = e.frame() < 0 ? py::none() : py::object(py::int_(e.frame()));
    exc.attr("offset") = e.offset() < 0 ? py::none() : py::object(py::int_(e.offset()));
    if (PyObject_IsInstance(exc.ptr(), PyExc_OSError) == 1) {
        exc.attr("errno") = osErrno ? py::object(py::int_(osErrno)) : py::none();
        exc.attr("strerror") = e.reason();
        exc.attr("filename") = e.path().empty() ? py::none() : py::object(py::str(e.path()));
    }
    PyErr_SetObject(cls.ptr(), exc.ptr());
}

} // namespace

void registerErrors(py::module_& m) {
    gClasses = new Classes;
    Classes& c = *gClasses;
    auto builtin = [](PyObject* p) { return py::reinterpret_borrow<py::object>(p); };
    c.error = makeClass(m, "Error", py::make_tuple(builtin(PyExc_Exception)),
        "Base of every error zivudurod raises itself.\n\n"
        "str(e) is the whole message (file, frame, offset and reason where they apply);\n"
        "e.code names the kind ('format', 'not_found', ...), e.reason is the reason alone,\n"
        "e.path, e.frame (0-based) and e.offset are None when they do not apply.");
    c.format = makeClass(m, "FormatError", py::make_tuple(c.error),
        "Bytes that are not a recording, or a frame that does not decode.");
    c.notFound = makeClass(m, "NotFoundError", py::make_tuple(c.error, builtin(PyExc_FileNotFoundError)),
        "No such file; also a FileNotFoundError.");
    c.permission = makeClass(m, "PermissionDeniedError", py::make_tuple(c.error, builtin(PyExc_PermissionError)),
        "Not allowed to read the file; also a PermissionError.");
    c.os = makeClass(m, "ReadError", py::make_tuple(c.error, builtin(PyExc_OSError)),
        "The operating system refused a read, or the path is not a regular file; also an OSError\n"
        "with its errno (ESPIPE for a FIFO or socket, ENODEV for a device).");
    c.folder = makeClass(m, "FolderError", py::make_tuple(c.os, builtin(PyExc_IsADirectoryError)),
        "A folder where a recording file was expected; also an IsADirectoryError (errno EISDIR).");
    c.changed = makeClass(m, "ChangedError", py::make_tuple(c.os),
        "The file shrank or changed while it was open.");
    c.range = makeClass(m, "RangeError", py::make_tuple(c.error, builtin(PyExc_IndexError)),
        "A frame index, region or value outside what exists; also an IndexError.");
    c.limit = makeClass(m, "LimitError", py::make_tuple(c.error),
        "A frame or picture larger than the limits allow.");
    c.argument = makeClass(m, "ArgumentError", py::make_tuple(c.error, builtin(PyExc_ValueError)),
        "Malformed option text (palette, contrast, region, calibration) or an unusable argument;\n"
        "also a ValueError.");
    c.noImage = makeClass(m, "NoImageError", py::make_tuple(c.error),
        "No visible picture: not a fusion recording, or the frame's image block is missing.");

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const zd::Error& e) {
            raise(e);
        }
    });
}

BufferPin::~BufferPin() {
    if (held) {
        py::gil_scoped_acquire gil;
        PyBuffer_Release(&view);
    }
}

} // namespace zvpy
