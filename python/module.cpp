// The Python package's native part, tonvera._tonvera: the analysis layer and
// the file layer (decoding, the front-end rules, reports), with the
// interpreter's lock released while they work. No tag writing: the package
// never links TagLib.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tonvera/exception.h>
#include <tonvera/keyanalysis.h>
#include <tonvera/keynotation.h>
#include <tonvera/tonvera.h>

#include <tonvera/file/audiodecoder.h>
#include <tonvera/file/fileanalysis.h>
#include <tonvera/file/filereport.h>
#include <tonvera/file/folderwalk.h>
#include <tonvera/file/frontendrules.h>

namespace py = pybind11;

namespace {

// One facade for the process: its caches are safe to share between threads.
// Shared ownership, so that an analysis left running after Ctrl-C keeps it
// alive even past the interpreter's exit.
const std::shared_ptr<Tonvera::Tonvera>& sharedFacade() {
  static const std::shared_ptr<Tonvera::Tonvera> shared = std::make_shared<Tonvera::Tonvera>();
  return shared;
}
Tonvera::Tonvera& facade() { return *sharedFacade(); }

py::dict estimateOf(const Tonvera::KeyEstimate& e) {
  py::dict d;
  d["key"] = static_cast<int>(e.key);
  d["confidence"] = e.confidence;
  if (e.key == Tonvera::KEY_SILENCE) d["reason"] = Tonvera::noKeyReasonText(e.reason);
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
  py::list regions;
  for (const Tonvera::KeyRegion& k : r.regions) {
    py::dict region;
    region["start"] = static_cast<double>(k.firstFrame) / r.frameRate;
    region["end"] = static_cast<double>(k.firstFrame + k.frameCount) / r.frameRate;
    region["key"] = static_cast<int>(k.key);
    region["confidence"] = k.confidence;
    regions.append(region);
  }
  d["regions"] = regions;
  return d;
}

Tonvera::KeyMethod methodOf(const std::string& name) { return Tonvera::keyMethodOf(name); }

// The front-end rules' segment range, with the rules' own words.
void checkSegment(double seconds) {
  if (!TonveraFile::segmentSecondsAllowed(seconds))
    throw Tonvera::Exception((std::string("segment must be ") + TonveraFile::SEGMENT_RANGE).c_str());
}

// Raises KeyboardInterrupt (or whatever a signal handler raised) when a
// signal arrived; the interpreter's lock must be held.
void raiseOnSignal() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// How often an analysis working without the interpreter looks for Ctrl-C.
constexpr std::chrono::milliseconds SIGNAL_POLL{100};

// samples: a C-contiguous float32 array of shape (n,) or (n, channels),
// already checked by the package (dtype, shape, rate, segment).
py::dict analyse(py::array_t<float, py::array::c_style> samples, std::uint32_t rate, double segment,
                 const std::string& method) {
  const py::buffer_info info = samples.request();
  // The package checks shapes first; the native function must not trust it
  // (it can be called on its own), or a zero channel count divides by zero.
  if ((info.ndim != 1 && info.ndim != 2) || (info.ndim == 2 && info.shape[1] == 0))
    throw Tonvera::Exception("samples must have shape (n,) or (n, channels)");
  const std::uint32_t channels = info.ndim == 1 ? 1u : static_cast<std::uint32_t>(info.shape[1]);
  const std::size_t count = static_cast<std::size_t>(info.size);
  const float* data = static_cast<const float*>(info.ptr);
  checkSegment(segment);
  const std::string rateProblem = TonveraFile::rateProblem(rate);
  if (!rateProblem.empty()) throw Tonvera::Exception(rateProblem.c_str());
  // The file tool's rules: the same shortest length, and a sample that is
  // not finite named as what it is and where it is.
  const std::size_t frames = count / channels;
  if (frames < TonveraFile::framesOf(TonveraFile::SHORTEST_SECONDS, rate)) throw Tonvera::Exception("shorter than 3 seconds");
  std::size_t bad = count;
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isfinite(data[i])) {
        bad = i;
        break;
      }
  }
  if (bad < count) {
    const std::string what = std::isnan(data[bad]) ? "NaN" : "infinite";
    throw Tonvera::Exception(("holds " + what + " samples at " + TonveraFile::clockOf(bad / channels, rate)).c_str());
  }
  const Tonvera::KeyAnalysisOptions options = TonveraFile::analysisOptions(methodOf(method), segment, rate);
  Tonvera::KeyAnalysis analysis(facade(), rate, channels, options);
  // Blocks of whole frames, each analysed without the interpreter (the
  // caller's reference keeps the array alive); Ctrl-C is looked for between
  // them, about every 50 ms of work.
  const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 18) / channels) * channels;
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(count - at, block);
    {
      py::gil_scoped_release unlocked;
      analysis.addSamples(data + at, n);
    }
    at += n;
    raiseOnSignal();
  }
  Tonvera::StreamKeyResult result;
  {
    py::gil_scoped_release unlocked;
    result = analysis.finish();
  }
  return resultOf(result);
}

// A file's analysis on a thread of its own, while this one, holding the
// interpreter's lock only for a moment every SIGNAL_POLL, looks for Ctrl-C:
// on a signal the analysis is asked to stop (it abandons the file within a
// block) and the signal's exception is raised. An analysis waiting on input
// that does not come (standard input) is left to end on its own: what it
// shares lives as long as it does.
TonveraFile::FileResult analyseFileInterruptibly(const std::string& path, const TonveraFile::FileOptions& options,
                                                 std::string& line) {
  struct Shared {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    TonveraFile::FileResult analysed;
    std::string line;
    std::exception_ptr failure;
  };
  const auto shared = std::make_shared<Shared>();
  TonveraFile::FileOptions stoppable = options;
  stoppable.stop = &shared->stop;
  std::thread worker([shared, path, stoppable, owner = sharedFacade()] {
    try {
      shared->analysed = TonveraFile::analyseFile(*owner, path, stoppable);
      if (shared->analysed.error.empty())
        shared->line = TonveraFile::lineOf(path, shared->analysed, true, TonveraFile::Notation::All);
    } catch (...) {
      shared->failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done = true;
    shared->finished.notify_all();
  });
  for (;;) {
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (shared->finished.wait_for(lock, SIGNAL_POLL, [&] { return shared->done; })) break;
    }
    if (PyErr_CheckSignals() != 0) {
      shared->stop = true;
      bool done = false;
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(shared->mutex);
        done = shared->finished.wait_for(lock, std::chrono::seconds(1), [&] { return shared->done; });
      }
      if (done) worker.join();
      else worker.detach();
      throw py::error_already_set();
    }
  }
  worker.join();
  if (shared->failure) std::rethrow_exception(shared->failure);
  line = shared->line;
  return shared->analysed;
}

// (result, JSON line exactly as tonvera-file --json prints it), or raises.
// A damaged file's result carries its warning, as the tool prints it. The
// path is bytes, as the file system has it.
py::tuple analyseFile(const py::bytes& pathBytes, double segment, const std::string& method) {
  const std::string path = pathBytes;
  if (path.find('\0') != std::string::npos) throw Tonvera::Exception("a file name cannot hold a NUL character");
  checkSegment(segment);
  TonveraFile::FileOptions options;
  options.segmentSeconds = segment;
  options.method = methodOf(method);
  std::string line;
  const TonveraFile::FileResult analysed = analyseFileInterruptibly(path, options, line);
  if (!analysed.error.empty()) throw Tonvera::Exception(analysed.error.c_str());
  py::dict result = resultOf(analysed.result);
  if (!analysed.warning.empty()) result["warning"] = analysed.warning;
  return py::make_tuple(result, line);
}

// The file tool's walk of folders: (path, found in a folder, error) each.
py::list walk(const std::vector<py::bytes>& paths) {
  std::vector<std::string> given(paths.begin(), paths.end());
  for (const std::string& path : given)
    if (path.find('\0') != std::string::npos) throw Tonvera::Exception("a file name cannot hold a NUL character");
  std::vector<TonveraFile::WalkedPath> walked;
  {
    py::gil_scoped_release unlocked;
    walked = TonveraFile::walkPaths(given);
  }
  py::list out;
  for (const TonveraFile::WalkedPath& w : walked) out.append(py::make_tuple(py::bytes(w.path), w.found, w.error));
  return out;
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
  m.def("walk", &walk, py::arg("paths"));
  m.def("not_audio", &TonveraFile::notAudio, py::arg("error"));
  m.def("keys", &keys);
  m.def("check_segment", &checkSegment, py::arg("seconds"));
  m.def("parse_segment", [](const std::string& text) {
    double seconds = 0.0;
    if (!TonveraFile::parseSegmentSeconds(text, seconds))
      throw Tonvera::Exception((std::string("needs ") + TonveraFile::SEGMENT_RANGE).c_str());
    return seconds;
  }, py::arg("text"));
  m.def("safe_name", [](const py::bytes& text) { return TonveraFile::safeName(text); }, py::arg("text"));
  m.attr("VERSION") = TONVERA_VERSION;
  m.attr("LARGEST_RATE") = TonveraFile::LARGEST_RAW_RATE;
  m.attr("LARGEST_CHANNELS") = TonveraFile::LARGEST_CHANNELS;
  m.attr("HIGH_CONFIDENCE") = Tonvera::highKeyConfidence();
  m.attr("SMALLEST_RATE") = TonveraFile::SMALLEST_RATE;
  m.attr("SHORTEST_SECONDS") = TonveraFile::SHORTEST_SECONDS;
  m.attr("SHORTEST_SEGMENT_SECONDS") = TonveraFile::SHORTEST_SEGMENT_SECONDS;
  m.attr("LONGEST_SEGMENT_SECONDS") = TonveraFile::LONGEST_SEGMENT_SECONDS;
  m.attr("DEFAULT_SEGMENT_SECONDS") = TonveraFile::DEFAULT_SEGMENT_SECONDS;
}
