// The Python package's native part, tonvera._tonvera: the analysis layer and
// the file layer (decoding, the front-end rules, reports), with the
// interpreter's lock released while they work. No tag writing: the package
// never links TagLib.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tonvera/exception.h>
#include <tonvera/keyanalysis.h>
#include <tonvera/keynotation.h>
#include <tonvera/tonvera.h>

#include <tonvera/file/fileanalysis.h>
#include <tonvera/file/frontendrules.h>
#include <tonvera/file/filereport.h>

namespace py = pybind11;

namespace {

// One facade for the process: its caches are safe to share between threads.
Tonvera::Tonvera& facade() {
  static Tonvera::Tonvera shared;
  return shared;
}

py::dict estimateOf(const Tonvera::KeyEstimate& e) {
  py::dict d;
  d["key"] = static_cast<int>(e.key);
  d["confidence"] = e.confidence;
  d["scores"] = std::vector<double>(e.scores.begin(), e.scores.end());
  return d;
}

py::dict resultOf(const Tonvera::StreamKeyResult& r) {
  py::dict d = estimateOf(r.whole);
  d["method"] = Tonvera::keyMethodName(r.method);
  d["frame_rate"] = r.frameRate;
  d["frames"] = r.frameCount;
  py::list segments;
  for (const Tonvera::SegmentKeyEstimate& s : r.segments) {
    py::dict segment = estimateOf(s.estimate);
    segment["start"] = static_cast<double>(s.firstFrame) / r.frameRate;
    segments.append(segment);
  }
  d["segments"] = segments;
  return d;
}

Tonvera::KeyMethod methodOf(const std::string& name) { return Tonvera::keyMethodOf(name); }

// The front-end rules' segment range, with the rules' own words.
void checkSegment(double seconds) {
  if (!TonveraFile::segmentSecondsAllowed(seconds))
    throw Tonvera::Exception((std::string("segment must be ") + TonveraFile::SEGMENT_RANGE).c_str());
}

// samples: a C-contiguous float32 array of shape (n,) or (n, channels).
py::dict analyse(py::array_t<float, py::array::c_style> samples, std::uint32_t rate, double segment,
                 const std::string& method) {
  const py::buffer_info info = samples.request();
  const std::uint32_t channels = info.ndim == 1 ? 1u : static_cast<std::uint32_t>(info.shape[1]);
  const std::size_t count = static_cast<std::size_t>(info.size);
  const float* data = static_cast<const float*>(info.ptr);
  checkSegment(segment);
  const Tonvera::KeyAnalysisOptions options = TonveraFile::analysisOptions(methodOf(method), segment, rate);
  Tonvera::StreamKeyResult result;
  {
    // The array is kept alive by the caller's reference; the library reads
    // it without the interpreter.
    py::gil_scoped_release unlocked;
    Tonvera::KeyAnalysis analysis(facade(), rate, channels, options);
    for (std::size_t at = 0; at < count;) {
      const std::size_t n = std::min<std::size_t>(count - at, std::size_t{1} << 20);
      analysis.addSamples(data + at, n);
      at += n;
    }
    result = analysis.finish();
  }
  return resultOf(result);
}

// (result, JSON line exactly as tonvera-file --json prints it), or raises.
// A damaged file's result carries its warning, as the tool prints it.
py::tuple analyseFile(const std::string& path, double segment, const std::string& method) {
  checkSegment(segment);
  TonveraFile::FileOptions options;
  options.segmentSeconds = segment;
  options.method = methodOf(method);
  TonveraFile::FileResult analysed;
  std::string line;
  {
    py::gil_scoped_release unlocked;
    analysed = TonveraFile::analyseFile(facade(), path, options);
    if (analysed.error.empty()) line = TonveraFile::lineOf(path, analysed, true, TonveraFile::Notation::All);
  }
  if (!analysed.error.empty()) throw Tonvera::Exception(analysed.error.c_str());
  py::dict result = resultOf(analysed.result);
  if (!analysed.warning.empty()) result["warning"] = analysed.warning;
  return py::make_tuple(result, line);
}

py::list keys() {
  py::list table;
  for (const Tonvera::KeyNotation& n : Tonvera::keyNotations())
    table.append(py::make_tuple(static_cast<int>(n.key), n.name, n.alphanumeric, n.openKey, n.shortForm));
  return table;
}

} // namespace

PYBIND11_MODULE(_tonvera, m) {
  m.doc() = "Musical key estimation: the native part of the tonvera package";
  static py::exception<Tonvera::Exception> error(m, "TonveraError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Tonvera::Exception& e) {
      error(e.what());
    }
  });
  m.def("analyse", &analyse, py::arg("samples"), py::arg("rate"), py::arg("segment"), py::arg("method"));
  m.def("analyse_file", &analyseFile, py::arg("path"), py::arg("segment"), py::arg("method"));
  m.def("keys", &keys);
  m.def("check_segment", &checkSegment, py::arg("seconds"));
  m.def("parse_segment", [](const std::string& text) {
    double seconds = 0.0;
    if (!TonveraFile::parseSegmentSeconds(text, seconds))
      throw Tonvera::Exception((std::string("needs ") + TonveraFile::SEGMENT_RANGE).c_str());
    return seconds;
  }, py::arg("text"));
  m.def("safe_name", &TonveraFile::safeName, py::arg("text"));
  m.attr("SMALLEST_RATE") = TonveraFile::SMALLEST_RATE;
  m.attr("SHORTEST_SECONDS") = TonveraFile::SHORTEST_SECONDS;
  m.attr("SHORTEST_SEGMENT_SECONDS") = TonveraFile::SHORTEST_SEGMENT_SECONDS;
  m.attr("LONGEST_SEGMENT_SECONDS") = TonveraFile::LONGEST_SEGMENT_SECONDS;
  m.attr("DEFAULT_SEGMENT_SECONDS") = TonveraFile::DEFAULT_SEGMENT_SECONDS;
}
