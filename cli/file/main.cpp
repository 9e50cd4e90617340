// tonvera-file: the key of audio files, for everyday use.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <tonvera/exception.h>
#include <tonvera/keynotation.h>

#include <tonvera/file/fileanalysis.h>
#include <tonvera/file/filereport.h>
#include <tonvera/file/folderwalk.h>
#include <tonvera/file/frontendrules.h>
#include <tonvera/file/keyplot.h>
#include <tonvera/tag/safetagwriter.h>

namespace {

const char* const USAGE =
    "usage: tonvera-file [options] FILE...\n"
    "Estimates the musical key of each audio file (any format the FFmpeg libraries read)\n"
    "and prints one line per file: the key of the whole file in three notations and the\n"
    "key of every segment.\n"
    "\n"
    "  --segment SECONDS  segment length, 3 to 60, decimals allowed (default 30)\n"
    "  -j N               files analysed at once (default: the number of cores)\n"
    "  --json             one JSON object per line instead\n"
    "  --csv              a CSV table instead: a header, then a row per file\n"
    "  --regions          where the key changes instead: 0:00-0:45 D minor; 0:45-1:30 ...\n"
    "  --notation N       keys as name, alphanumeric (8A), openkey (1m), short (Am)\n"
    "                     or all (default)\n"
    "  --plot DIR         also draw each file's keys over time into DIR/NAME.svg\n"
    "  --write-tags       write the key into each file's key tag (TKEY, INITIALKEY,\n"
    "                     initialkey), safely: a tagged copy is checked, then renamed\n"
    "  --min-confidence C write a key only at this confidence or more, 0 to 1 (default:\n"
    "                     the harmonic method's high confidence; 0 for classic)\n"
    "  --tag-notation N   the tag's notation: short (Am, the default), name,\n"
    "                     alphanumeric or openkey\n"
    "  --touch            tagged files take the current time (default: keep theirs)\n"
    "  --overwrite        write over a key tag that holds another key (default: keep it)\n"
    "  --force            also replace files whose permissions forbid writing them\n"
    "  --dry-run          say what --write-tags would do, and write nothing\n"
    "  --special          also read FIFOs and devices named on the command line\n"
    "  --method M         harmonic (default) or classic (the stream filter's method)\n"
    "  --raw RATE         the files are headerless mono float32 at RATE Hz\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "  --                 every later argument is a file, even one starting with -\n"
    "\n"
    "Options with a value also take it as --option=VALUE (-jN for -j). A FILE of -\n"
    "is standard input; a folder gives the audio files under it, by name, hidden\n"
    "ones and files that are not audio left out.\n"
    "Exit status: 0 every file analysed, 1 some file failed, 2 wrong command line,\n"
    "130 or 143 interrupted (SIGINT, SIGTERM).\n";

// What became of a file's key tag, for its line and the batch's summary.
enum class TagOutcome { None, Tagged, Unchanged, Refused };

struct Options {
  TonveraFile::FileOptions file;
  unsigned jobs = 0;
  bool json = false;
  bool csv = false;
  bool regions = false;
  bool writeTags = false;
  // Below it a key is not written; unset: the method's default.
  std::optional<double> minConfidence;
  TonveraFile::TagWriteOptions tags;
  TonveraFile::Notation notation = TonveraFile::Notation::All;
  TonveraFile::Notation tagNotation = TonveraFile::Notation::Short;
  std::string plotDirectory;
  std::vector<std::string> paths;
};

bool parseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str() && *end == '\0' && value >= low && value <= high;
}

// A wrong command line gets its one message and a pointer to the usage,
// which would bury the message if printed whole.
int wrongCommandLine(const std::string& message) {
  std::cerr << "tonvera-file: " << message << "\ntry 'tonvera-file --help'\n";
  return 2;
}

// Returns 0 to go on, -1 to stop with status 0, or the exit status.
int parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "--name=value" and "-jN" carry their value; otherwise it is the next
    // argument.
    std::string name = arg;
    std::optional<std::string> attached;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      attached = arg.substr(arg.find('=') + 1);
    } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
      name = "-j";
      attached = arg.substr(2);
    }
    std::string text;
    auto value = [&]() {
      if (attached) text = *attached;
      else if (i + 1 < argc) text = argv[++i];
      else return false;
      return true;
    };
    auto flag = [&]() { return !attached; };
    const std::string shown = TonveraFile::safeName(name);
    long number = 0;
    if (name == "-h" || name == "--help") {
      if (!flag()) return wrongCommandLine(shown + " takes no value");
      std::cout << USAGE;
      return -1;
    } else if (name == "--version") {
      if (!flag()) return wrongCommandLine(shown + " takes no value");
      std::cout << "tonvera-file " << TONVERA_VERSION << "\n";
      return -1;
    } else if (name == "--json" || name == "--csv" || name == "--write-tags" || name == "--touch" ||
               name == "--special" || name == "--overwrite" || name == "--force" || name == "--dry-run" ||
               name == "--regions") {
      if (!flag()) return wrongCommandLine(shown + " takes no value");
      if (name == "--overwrite") options.tags.overwrite = true;
      else if (name == "--force") options.tags.force = true;
      else if (name == "--dry-run") options.tags.dryRun = true;
      else if (name == "--json") options.json = true;
      else if (name == "--csv") options.csv = true;
      else if (name == "--regions") options.regions = true;
      else if (name == "--write-tags") options.writeTags = true;
      else if (name == "--touch") options.tags.touch = true;
      else options.file.special = true;
    } else if (name == "--notation" || name == "--tag-notation") {
      TonveraFile::Notation n = TonveraFile::Notation::All;
      const bool tag = name == "--tag-notation";
      if (!value() || !TonveraFile::notationOf(text, n) || (tag && n == TonveraFile::Notation::All))
        return wrongCommandLine(name + " needs " +
                                (tag ? "short, name, alphanumeric or openkey" : "name, alphanumeric, openkey, short or all"));
      (tag ? options.tagNotation : options.notation) = n;
    } else if (name == "--plot") {
      if (!value() || text.empty()) return wrongCommandLine("--plot needs a folder");
      options.plotDirectory = text;
      options.file.windows = true;
    } else if (name == "--segment") {
      if (!value() || !TonveraFile::parseSegmentSeconds(text, options.file.segmentSeconds))
        return wrongCommandLine(std::string("--segment needs ") + TonveraFile::SEGMENT_RANGE);
    } else if (name == "-j") {
      if (!value() || !parseNumber(text, 1, 256, number)) return wrongCommandLine("-j needs a number from 1 to 256");
      options.jobs = static_cast<unsigned>(number);
    } else if (name == "--method") {
      try {
        if (!value()) throw Tonvera::Exception("no method");
        options.file.method = Tonvera::keyMethodOf(text);
      } catch (const Tonvera::Exception&) {
        return wrongCommandLine("--method needs harmonic or classic");
      }
    } else if (name == "--min-confidence") {
      char* end = nullptr;
      double c = -1.0;
      if (value() && !text.empty()) c = std::strtod(text.c_str(), &end);
      if (end == nullptr || end == text.c_str() || *end != '\0' || !(c >= 0.0 && c <= 1.0))
        return wrongCommandLine("--min-confidence needs a number from 0 to 1");
      options.minConfidence = c;
    } else if (name == "--raw") {
      if (!value() || !parseNumber(text, TonveraFile::SMALLEST_RATE, TonveraFile::LARGEST_RAW_RATE, number))
        return wrongCommandLine("--raw needs a number from " + std::to_string(TonveraFile::SMALLEST_RATE) + " to " +
                                std::to_string(TonveraFile::LARGEST_RAW_RATE));
      options.file.rawRate = static_cast<std::uint32_t>(number);
    } else if (arg == "--") {
      for (++i; i < argc; ++i) options.paths.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return wrongCommandLine("unknown option " + (name == "--" ? TonveraFile::safeName(arg) : shown));
    } else {
      options.paths.push_back(arg);
    }
  }
  if (options.json && options.csv) return wrongCommandLine("--json and --csv cannot be used together");
  if (options.regions && (options.json || options.csv))
    return wrongCommandLine("--regions cannot be used with --json or --csv");
  if (options.paths.empty()) return wrongCommandLine("no file given");
  return 0;
}

// Writes DIR/NAME.svg for a file (NAME its base name, made unique within
// the run: a second file of the same name gets NAME-2.svg), by way of a
// temporary file of a name nobody else has, created here and never through
// a link someone left, renamed into place; target is where it went,
// renamed whether it took another name than NAME.svg. made: the mode new
// files get (0666 less the umask).
std::string writePlot(const std::string& directory, const std::string& path, const TonveraFile::FileResult& r,
                      TonveraFile::Notation notation, std::set<std::string>& used, std::string& target,
                      bool& renamed, mode_t made) {
  std::string base = path == "-" ? "stdin" : path.substr(path.rfind('/') + 1);
  if (base.empty()) base = "audio";
  std::string name = base + ".svg";
  for (int n = 2; used.count(name); ++n) name = base + "-" + std::to_string(n) + ".svg";
  used.insert(name);
  renamed = name != base + ".svg";
  target = (directory.back() == '/' ? directory : directory + "/") + name;
  std::string temporary = target.substr(0, target.rfind('/') + 1) + "." + name + ".tonvera-XXXXXX";
  {
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write its picture " + TonveraFile::safeName(target);
    const std::string svg = TonveraFile::keyPlot(TonveraFile::safeName(path), r.result, notation);
    bool written = ::fchmod(fd, made) == 0;
    for (std::size_t done = 0; written && done < svg.size();) {
      const ssize_t put = ::write(fd, svg.data() + done, svg.size() - done);
      if (put < 0 && errno == EINTR) continue;
      written = put > 0;
      if (written) done += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) written = false;
    if (!written) {
      std::remove(temporary.c_str());
      return "cannot write its picture " + TonveraFile::safeName(target);
    }
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return "cannot write its picture " + TonveraFile::safeName(target);
  }
  return "";
}

// Waits for SIGINT and SIGTERM (blocked everywhere else) and asks the work
// to stop: files being tagged are finished or abandoned safely, never cut
// short by the signal itself.
class InterruptWatch {
public:
  InterruptWatch() {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
      watcher = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      // Without a thread of its own the signals keep their usual effect.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  }
  ~InterruptWatch() {
    done = true;
    if (watcher.joinable()) watcher.join();
  }
  const std::atomic<bool>& flag() const { return stop; }
  int signalNumber() const { return received.load(); }

private:
  void watch() {
    const struct timespec poll = {0, 50 * 1000 * 1000};
    while (!done) {
      const int number = sigtimedwait(&set, nullptr, &poll);
      if (number > 0) {
        received = number;
        stop = true;
      }
    }
  }
  sigset_t set;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<int> received{0};
  std::thread watcher;
};

} // namespace

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write, not a silent
  // death in the middle of a tag write.
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit must fail the write that meets it, not kill the
  // process between a copy and its removal.
  std::signal(SIGXFSZ, SIG_IGN);
  Options options;
  const int parsed = parse(argc, argv, options);
  if (parsed == -1) return 0;
  if (parsed != 0) return parsed;
  // Folders become the files under them; a file found there that is not
  // audio (a cover picture, a playlist) is skipped, not failed.
  const std::vector<TonveraFile::WalkedPath> batch = TonveraFile::walkPaths(options.paths);
  options.paths.clear();
  for (const TonveraFile::WalkedPath& walked : batch) options.paths.push_back(walked.path);
  InterruptWatch interrupts;
  options.file.stop = &interrupts.flag();
  options.tags.stop = &interrupts.flag();

  // The mode a plot gets, as any new file would; read before the threads.
  const mode_t creationMask = ::umask(022);
  ::umask(creationMask);
  const std::size_t total = options.paths.size();
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, total));
  const bool progress = total > 1 && isatty(2);

  // One facade for the batch; every file gets its own workspaces. Results are
  // printed in the order the files were given, whatever order they finish in.
  Tonvera::Tonvera facade;
  std::vector<std::optional<TonveraFile::FileResult>> results(total);
  std::atomic<std::size_t> next{0};
  std::mutex printing, tagging;
  // The originals this run replaced (device, inode): the same file named
  // again (twice, or through a link) holds the one that is gone.
  std::set<std::pair<std::uint64_t, std::uint64_t>> replaced;
  std::size_t printed = 0, failed = 0;
  // The batch's summary, beside failed above.
  std::size_t analysed = 0, noKey = 0, skipped = 0, tagged = 0, unchanged = 0;
  bool outputLost = false;
  std::set<std::string> plotNames;
  if (!options.plotDirectory.empty() && ::mkdir(options.plotDirectory.c_str(), 0777) != 0 && errno != EEXIST) {
    std::cerr << "tonvera-file: cannot make " << TonveraFile::safeName(options.plotDirectory) << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  if (options.csv) std::cout << TonveraFile::csvHeader() << "\n";
  std::vector<TagOutcome> tagOutcomes(total, TagOutcome::None);
  // What its line says of its key tag ("tagged", "kept existing Am"...), and
  // why it was not tagged.
  std::vector<std::string> tagWords(total), tagProblems(total);
  // Why a file's key was not written (no key, not sure enough), for its note.
  std::vector<std::string> notTagged(total);
  auto publish = [&](std::size_t index, TonveraFile::FileResult result, TagOutcome tagOutcome) {
    std::lock_guard<std::mutex> lock(printing);
    results[index] = std::move(result);
    tagOutcomes[index] = tagOutcome;
    while (printed < total && results[printed]) {
      const TonveraFile::FileResult& r = *results[printed];
      const std::string& path = options.paths[printed];
      if (progress) std::cerr << "\r\033[K";
      if (r.error.empty()) {
        // The picture first, so that the file's JSON line can say where it
        // went; a name another file of the batch took is noted on its own.
        std::string plot, plotProblem;
        if (!options.plotDirectory.empty()) {
          bool renamed = false;
          plotProblem = writePlot(options.plotDirectory, path, r, options.notation, plotNames, plot, renamed,
                                  static_cast<mode_t>(0666 & ~creationMask));
          if (!plotProblem.empty()) plot.clear();
          else if (renamed)
            std::cerr << "tonvera-file: " << TonveraFile::safeName(path) << ": its picture is "
                      << TonveraFile::safeName(plot) << " (another file of the batch has its name)\n";
        }
        if (!outputLost) {
          std::string line = options.csv       ? TonveraFile::csvRow(path, r)
                             : options.regions ? TonveraFile::regionsLineOf(path, r, options.notation)
                                               : TonveraFile::lineOf(path, r, options.json, options.notation, plot);
          const std::string& words = tagWords[printed];
          if (!words.empty() && options.json && !line.empty() && line.back() == '}')
            line.insert(line.size() - 1, ",\"tag\":" + TonveraFile::jsonString(words));
          else if (!words.empty() && !options.json && !options.csv)
            line += "; " + TonveraFile::safeName(words);
          std::cout << line << "\n" << std::flush;
          if (!std::cout) {
            outputLost = true;
            std::cerr << "tonvera-file: cannot write to standard output\n";
          }
        }
        if (!plotProblem.empty())
          std::cerr << "tonvera-file: " << TonveraFile::safeName(path) << ": " << plotProblem << "\n";
        if (!r.warning.empty())
          std::cerr << "tonvera-file: " << TonveraFile::safeName(path) << ": " << r.warning << "\n";
        if (!tagProblems[printed].empty())
          std::cerr << "tonvera-file: " << TonveraFile::safeName(path) << ": " << tagProblems[printed] << "\n";
        if (!notTagged[printed].empty())
          std::cerr << "tonvera-file: " << TonveraFile::safeName(path) << ": " << notTagged[printed] << "\n";
        // A file without a key was analysed all the same.
        if (!plotProblem.empty() || !r.warning.empty() || tagOutcomes[printed] == TagOutcome::Refused) ++failed;
        else if (r.result.whole.key == Tonvera::KEY_SILENCE) ++noKey;
        else ++analysed;
        if (tagOutcomes[printed] == TagOutcome::Tagged) ++tagged;
        if (tagOutcomes[printed] == TagOutcome::Unchanged) ++unchanged;
      } else if (batch[printed].found && TonveraFile::notAudio(r.error)) {
        ++skipped;
      } else {
        std::cerr << "tonvera-file: " << TonveraFile::safeName(path) << ": " << r.error << "\n";
        ++failed;
      }
      results[printed].reset();
      ++printed;
      if (progress && printed < total) std::cerr << "tonvera-file: " << printed << "/" << total << " files";
    }
  };

  auto work = [&] {
    for (std::size_t i = next++; i < total; i = next++) {
      TonveraFile::FileResult result;
      TagOutcome tagOutcome = TagOutcome::None;
      // A file to tag is analysed, checked and copied through one open
      // descriptor: a file put in its place meanwhile is not the one tagged.
      TonveraFile::HeldFile held;
      TonveraFile::FileOptions fileOptions = options.file;
      if (options.writeTags && options.paths[i] != "-" && batch[i].error.empty() && held.open(options.paths[i]))
        fileOptions.descriptor = held.descriptor();
      if (!batch[i].error.empty()) {
        result.error = batch[i].error;
      } else if (interrupts.flag().load()) {
        result.error = "interrupted; not analysed";
      } else {
        try {
          result = TonveraFile::analyseFile(facade, options.paths[i], fileOptions);
        } catch (const std::bad_alloc&) {
          result.error = "out of memory";
        } catch (const std::exception& e) {
          // Memory running out for one file must not end the batch.
          result.error = e.what();
        }
      }
      // Only a key the method is sure of is written; an existing tag stays.
      const double least = options.minConfidence ? *options.minConfidence
                           : options.file.method == Tonvera::KeyMethod::Harmonic ? Tonvera::highKeyConfidence()
                                                                                 : 0.0;
      bool sure = true;
      if (result.error.empty() && result.warning.empty() && options.writeTags) {
        const Tonvera::KeyEstimate& whole = result.result.whole;
        char text[96];
        if (whole.key == Tonvera::KEY_SILENCE) {
          notTagged[i] = "no key; its key tag left as it was";
          sure = false;
        } else if (whole.confidence < least) {
          // Rounded, 0.996 would read "1.00 below 1.00": cut to two places, a value below the
          // least never prints as reaching it.
          std::snprintf(text, sizeof text, "confidence %.2f below %.2f; its key tag left as it was",
                        std::floor(whole.confidence * 100.0) / 100.0, least);
          notTagged[i] = text;
          sure = false;
        }
      }
      // A damaged file's key is not written into it.
      if (result.error.empty() && result.warning.empty() && options.writeTags && sure) {
        const Tonvera::KeyNotation& key = Tonvera::keyNotation(result.result.whole.key);
        const std::string keyTag = TonveraFile::keyText(result.result.whole.key, options.tagNotation);
        std::string problem;
        TonveraFile::TagWriteResult written;
        if (options.paths[i] == "-") {
          problem = "cannot tag standard input";
        } else {
          std::lock_guard<std::mutex> lock(tagging);
          try {
            // The copy is checked against the audio just analysed, not the
            // original decoded again.
            TonveraFile::TagWriteOptions tagOptions = options.tags;
            tagOptions.audio = &result.digest;
            tagOptions.held = &held;
            const std::pair<std::uint64_t, std::uint64_t> identity{static_cast<std::uint64_t>(held.status().st_dev),
                                                                   static_cast<std::uint64_t>(held.status().st_ino)};
            // What stands at its name now is this run's tagged copy of the
            // same audio, which the check still compares against.
            if (held.descriptor() >= 0 && replaced.count(identity)) tagOptions.held = nullptr;
            written = TonveraFile::writeKeyTagSafely(options.paths[i], keyTag, tagOptions);
            problem = written.problem;
            if (held.descriptor() >= 0 && written.action == TonveraFile::TagAction::Written && !options.tags.dryRun)
              replaced.insert(identity);
          } catch (const std::exception& e) {
            problem = std::string("cannot tag: ") + e.what();
          }
        }
        // A refusal is the tag's outcome: the key found still has its line.
        if (!problem.empty()) {
          tagProblems[i] = "key found (" + key.name + ") but " + problem;
          tagWords[i] = "not tagged";
          tagOutcome = TagOutcome::Refused;
        } else if (written.action == TonveraFile::TagAction::Written) {
          tagWords[i] = options.tags.dryRun ? "would tag " + keyTag : "tagged";
          tagOutcome = TagOutcome::Tagged;
        } else if (written.action == TonveraFile::TagAction::AlreadyThere) {
          tagWords[i] = "unchanged";
          tagOutcome = TagOutcome::Unchanged;
        } else {
          tagWords[i] = "kept existing " + written.existing;
          tagOutcome = TagOutcome::Unchanged;
        }
      }
      publish(i, std::move(result), tagOutcome);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < jobs; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // The system has no more threads to give: the ones running (and this
      // one) share the files.
      break;
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (progress) std::cerr << "\r\033[K";
  std::cout.flush();
  if (total == 0) std::cerr << "tonvera-file: no file found\n";
  if (total > 1) {
    std::cerr << "tonvera-file: " << total << " files: " << analysed << " analysed, " << noKey << " no key, " << skipped
              << " skipped, " << failed << " failed";
    if (options.writeTags) std::cerr << ", " << tagged << " tagged, " << unchanged << " unchanged";
    std::cerr << "\n";
  }
  if (!std::cout && !outputLost) {
    std::cerr << "tonvera-file: cannot write to standard output\n";
    outputLost = true;
  }
  if (const int number = interrupts.signalNumber()) {
    std::cerr << "tonvera-file: interrupted; files not yet tagged were left as they were\n";
    return 128 + number;
  }
  return failed == 0 && !outputLost ? 0 : 1;
}
