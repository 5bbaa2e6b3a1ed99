// The compiled part of the lotwave package: info, read, write and physical over
// the toolset's reader and writer. The Python-facing names and documents live
// here; the work is in access.cpp.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include "access.h"
#include "common/calibration.h"
#include "platform/run_time_error.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using wavein::ReadOptions;

// Set at import: lotwave.errors.FormatError, a ValueError.
PyObject* format_error = nullptr;

// Runs before a file is opened, so a bad argument ends as a ValueError without touching the disk.
// Optional arguments become the plain numbers ReadOptions holds: None turns into -1 for the header
// words, 0.0 for the sample interval and 16 for the resolution.
ReadOptions read_options(std::optional<int> header_words, int headerless_channels, int channel,
                         const std::string& sequence, int repeat, int sample_offset, bool swap_bytes,
                         std::optional<double> sample_ms, std::optional<int> resolution, double range, double offset,
                         const std::string& units) {
  if (header_words && *header_words < 0) throw py::value_error("header_words must not be negative");
  if (headerless_channels < 1) throw py::value_error("headerless_channels must be at least 1");
  if (resolution && (*resolution < 1 || *resolution > 16)) throw py::value_error("resolution: 1 to 16 bits");
  ReadOptions o;
  // The check above keeps callers from passing -1 themselves, so here it means only that nothing
  // was given. An explicit 0 stays 0 and remains distinct from None.
  o.headerWords = header_words ? *header_words : -1;
  o.defaultChannels = headerless_channels;
  o.channel = channel;
  o.sequenceName = sequence;
  o.repeatFactor = repeat;
  o.sampleOffset = sample_offset;
  o.swapBytes = swap_bytes;
  o.defaultSampleMs = sample_ms ? *sample_ms : 0.0;
  // Words of a file that names no resolution are taken as 16-bit words, as /R:16 would.
  o.defaultResolution = resolution ? *resolution : 16;
  o.range = range;
  o.offset = offset;
  o.units = units;
  return o;
}

// Builds Python objects, so the caller must hold the interpreter lock. Both callers reach it only
// after their unlocked block has ended.
py::dict header_dict(const lotwave::Header& h) {
  const wavein::WaveInfo& i = h.info;
  py::list channels;
  for (std::size_t k = 0; k < h.channels.size(); ++k) {
    const auto& c = h.channels[k];
    // A channel with timing of its own shows its own interval, otherwise the recording's. The size
    // test lets a resolutions list shorter than the channels fall back to the recording's
    // resolution instead of reading past its end.
    channels.append(py::dict("number"_a = c.number, "label"_a = c.label, "range"_a = c.range, "offset"_a = c.offset,
                             "units"_a = c.units, "sample_ms"_a = c.timingGiven ? c.sampleMs : i.sampleMs,
                             "resolution"_a = k < h.resolutions.size() ? h.resolutions[k] : i.resolutionBits));
  }
  // The entry is present for uncompressed files too, as None, so Python code can test it without
  // first looking for the key.
  py::object compression = py::none();
  if (i.compressed) {
    compression = py::dict("nframe_compress"_a = i.compression.riceFrameLength,
                           "nblock"_a = i.compression.blockLength, "ncoef"_a = i.compression.predictorOrder,
                           "alpha"_a = i.compression.alpha, "log2_area_scale"_a = i.compression.logAreaScale);
  }
  py::list notes;
  for (const auto& n : i.notes) notes.append(n);
  // "channels" is the count in the file, while "channel_info" holds the list built above. The rate
  // follows from the interval in milliseconds: 0.5 ms gives 1000 / 0.5 = 2000 Hz, and an interval
  // of 0 gives 0.0 instead of a division by zero.
  return py::dict("path"_a = h.path, "format"_a = std::string(wavein::FormatKey(i.format)),
                  "format_name"_a = std::string(wavein::FormatName(i.format)), "channels"_a = i.fileChannels,
                  "channel"_a = i.channel, "frames"_a = i.frames, "sample_ms"_a = i.sampleMs,
                  "rate_hz"_a = i.sampleMs > 0.0 ? 1000.0 / i.sampleMs : 0.0, "start_ms"_a = i.startMs,
                  "stop_ms"_a = i.stopMs, "resolution"_a = i.resolutionBits, "range"_a = i.range,
                  "offset"_a = i.offset, "units"_a = i.units, "units_per_step"_a = i.unitsPerStep,
                  "channel_info"_a = channels, "compression"_a = compression, "notes"_a = notes);
}

// pybind11 hands over the pending C++ exception, which can be inspected only by throwing it again.
// A type not caught here leaves the function, and pybind11 then tries its other translators.
// Registered translators run before the built-in ones, which would turn RefusedFile into a plain
// RuntimeError.
void translate(std::exception_ptr pending) {
  try {
    if (pending) std::rethrow_exception(pending);
  } catch (const lotwave::RefusedFile& e) {
    // Calling the class builds the instance through its Python constructor, with the reason first
    // and the path second. The borrowed handle takes a reference for the call and gives it back,
    // so the global one is untouched.
    py::object error = py::reinterpret_borrow<py::object>(format_error)(e.reason, e.path);
    PyErr_SetObject(format_error, error.ptr());
  } catch (const lotwave::BadArgument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const platform::RunTimeError& e) {
    // strerror and OSError both work from errno values, so the platform's disk-full code is mapped
    // to ENOSPC first. Other codes pass unchanged.
    int code = e.code == platform::disk_full_code ? ENOSPC : e.code;
    // OSError(errno, text, name) becomes FileNotFoundError, IsADirectoryError ...
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        code, e.operation + ": " + std::strerror(code), e.path);
    // The instance may already belong to a subclass of OSError. Python keeps the instance's own
    // class, so an except clause for FileNotFoundError matches.
    PyErr_SetObject(PyExc_OSError, error.ptr());
  }
}

}  // namespace

PYBIND11_MODULE(_lotwave, m) {
  m.doc() = "The compiled part of lotwave; use the names of the lotwave package.";
  // This runs while the module is still being imported and before its functions are defined, so
  // lotwave.errors must load without using them. It also has to come before the translator is
  // registered, which relies on the pointer.
  format_error = py::module_::import("lotwave.errors").attr("FormatError").ptr();
  // ptr() only lends the pointer. This reference is never given back, so the class stays alive for
  // as long as translate may be called.
  Py_INCREF(format_error);
  py::register_exception_translator(translate);

  py::tuple formats(std::size(lotwave::format_names));
  for (std::size_t i = 0; i < std::size(lotwave::format_names); ++i) formats[i] = lotwave::format_names[i];
  m.attr("FORMATS") = formats;

  m.def(
      "header",
      [](const std::string& path, std::optional<int> header_words, int headerless_channels, int channel,
         const std::string& sequence, int repeat, int sample_offset, bool swap_bytes,
         std::optional<double> sample_ms, std::optional<int> resolution, double range, double offset,
         const std::string& units) {
        ReadOptions o = read_options(header_words, headerless_channels, channel, sequence, repeat, sample_offset,
                                     swap_bytes, sample_ms, resolution, range, offset, units);
        lotwave::Header h;
        {
          // Other Python threads run during the file access, so nothing in this block may touch a
          // Python object. The path and options are C++ values and stay valid. The reader is
          // declared after the lock guard and therefore goes first, closing the file before the
          // lock is taken back.
          py::gil_scoped_release unlocked;
          auto reader = lotwave::open_reader(path, o);
          h = lotwave::header_of(path, o, reader);
        }
        return header_dict(h);
      },
      "path"_a, "header_words"_a = py::none(), "headerless_channels"_a = 1, "channel"_a = 1, "sequence"_a = "",
      "repeat"_a = 1, "sample_offset"_a = 0, "swap_bytes"_a = false, "sample_ms"_a = py::none(),
      "resolution"_a = py::none(), "range"_a = 20.0, "offset"_a = 0.0, "units"_a = "Volts",
      "The header as a dict; see lotwave.info.");

  m.def(
      "read",
      [](const std::string& path, std::optional<std::vector<int>> channels, std::int64_t start,
         std::optional<std::int64_t> frames, std::optional<int> header_words, int headerless_channels, int channel,
         const std::string& sequence, int repeat, int sample_offset, bool swap_bytes,
         std::optional<double> sample_ms, std::optional<int> resolution, double range, double offset,
         const std::string& units) {
        ReadOptions o = read_options(header_words, headerless_channels, channel, sequence, repeat, sample_offset,
                                     swap_bytes, sample_ms, resolution, range, offset, units);
        // A negative count means "no limit" to plan_read, so a caller's own -1 has to be refused
        // here.
        if (frames && *frames < 0) throw py::value_error("frames must not be negative");
        lotwave::Header h;
        lotwave::ReadPlan plan;
        // Declared outside both unlocked blocks so that the open file lasts from the planning to
        // the reading. Should the array allocation between them throw, the record's destructor
        // still closes it.
        std::unique_ptr<lotwave::OpenReader> reader;
        {
          py::gil_scoped_release unlocked;
          reader = lotwave::open_reader(path, o);
          h = lotwave::header_of(path, o, reader);
          // None and an empty channel list arrive alike, as an empty vector. Absent frames become
          // -1, which sets no limit.
          plan = lotwave::plan_read(h, o, channels.value_or(std::vector<int>{}), start, frames.value_or(-1));
        }
        const auto width = static_cast<py::ssize_t>(plan.channels.size());
        // Allocating needs the interpreter lock, hence the gap between the two unlocked blocks.
        // The array is row by row, as read_samples fills it, and its memory is not cleared.
        py::array_t<std::int16_t> samples({static_cast<py::ssize_t>(plan.capacity), width});
        std::int16_t* destination = samples.mutable_data();
        std::int64_t got = 0;
        {
          py::gil_scoped_release unlocked;
          got = lotwave::read_samples(path, o, plan, destination, std::move(reader));
        }
        // Rows after the delivered ones hold uninitialised memory and must not reach Python. With
        // a capacity of 1000 and 640 frames delivered, the shape becomes (640, width). Resizing
        // may move the data, so destination must not be used after it.
        if (got < plan.capacity) {
          // Fewer frames than the header announced: give the memory back.
          samples.resize({static_cast<py::ssize_t>(got), width}, false);
        }
        return py::make_tuple(samples, header_dict(h), plan.channels);
      },
      "path"_a, "channels"_a = py::none(), "start"_a = 0, "frames"_a = py::none(), "header_words"_a = py::none(),
      "headerless_channels"_a = 1, "channel"_a = 1, "sequence"_a = "", "repeat"_a = 1, "sample_offset"_a = 0,
      "swap_bytes"_a = false, "sample_ms"_a = py::none(), "resolution"_a = py::none(), "range"_a = 20.0,
      "offset"_a = 0.0, "units"_a = "Volts",
      "(samples, header dict, channel numbers); see lotwave.read.");

  m.def(
      "physical",
      [](py::array_t<std::int16_t, py::array::c_style | py::array::forcecast> samples,
         const std::vector<double>& steps, const std::vector<double>& offsets) {
        // A one-dimensional array counts as a single column. With zero columns the element count
        // is zero as well, so the loop below never takes a remainder by zero.
        const py::ssize_t width = samples.ndim() == 2 ? samples.shape(1) : 1;
        if (samples.ndim() > 2 || static_cast<py::ssize_t>(steps.size()) != width ||
            static_cast<py::ssize_t>(offsets.size()) != width) {
          throw py::value_error("one step and one offset per column");
        }
        std::vector<py::ssize_t> shape(samples.shape(), samples.shape() + samples.ndim());
        py::array_t<double> values(shape);
        const std::int16_t* from = samples.data();
        double* to = values.mutable_data();
        const py::ssize_t count = samples.size();
        {
          py::gil_scoped_release unlocked;
          for (py::ssize_t i = 0; i < count; ++i) {
            // The samples are contiguous in row order, so the remainder is the column: with width
            // 3, element 7 is row 2, column 1.
            const auto column = static_cast<std::size_t>(i % width);
            to[i] = common::physical_value(from[i], steps[column], offsets[column]);
          }
        }
        return values;
      },
      "samples"_a, "steps"_a, "offsets"_a);

  m.def("units_per_step", &common::units_per_step, "resolution"_a, "range"_a,
        "Units per sample step at that resolution and range: what lotrun answers to data_scale?.");

  m.def(
      "write",
      [](const std::string& path, py::array_t<std::int16_t, py::array::c_style> samples, const std::string& format,
         double sample_ms, double start_ms, const std::vector<double>& ranges, const std::vector<double>& offsets,
         const std::vector<std::string>& units, const std::vector<std::string>& labels, int resolution,
         int decimation) {
        // The samples argument is declared without forcecast, unlike the one of physical, so an
        // array that does not convert safely to 16-bit words, such as one of floats, is refused
        // with a TypeError instead of being cut down.
        if (samples.ndim() != 2) throw py::value_error("samples must be (frames, channels)");
        // The values are matched to the fields of WriteRequest by position. Ranges and offsets
        // have the same type, so a changed field order there would compile and swap them.
        lotwave::WriteRequest request{format,  sample_ms, start_ms,   ranges,    offsets,
                                      units,   labels,    resolution, decimation};
        const std::int64_t frames = samples.shape(0);
        const int channels = static_cast<int>(samples.shape(1));
        // Labels are left out of this check because they may be empty. What write_file itself
        // refuses with BadArgument also reaches Python as a ValueError, through translate.
        if (static_cast<int>(ranges.size()) != channels || static_cast<int>(offsets.size()) != channels ||
            static_cast<int>(units.size()) != channels) {
          throw py::value_error("one range, offset and units name per channel");
        }
        const std::int16_t* data = samples.data();
        // Holds until the lambda ends. Locals go before parameters, so the lock is back by the
        // time the samples array drops its reference.
        py::gil_scoped_release unlocked;
        lotwave::write_file(path, data, frames, channels, request);
      },
      "path"_a, "samples"_a, "format"_a, "sample_ms"_a, "start_ms"_a, "ranges"_a, "offsets"_a, "units"_a,
      "labels"_a, "resolution"_a, "decimation"_a);
}
