/*
 * Turns a file's analysis result into report text: a one-line summary or a JSON object, a line of
 * key regions, and CSV rows. Strings pass through rewritten(), which walks them one UTF-8 sequence
 * at a time and lets a per-format escape replace single bytes. Invalid bytes and control
 * characters therefore come out as visible escapes, while valid multi-byte characters are kept
 * whole. A result without a key is written as "no key" with its reason in place of a key.
 */
#include <tonvera/file/filereport.h>

#include <cstdio>
#include <sstream>

#include <tonvera/file/audiodecoder.h>
#include <tonvera/keynotation.h>

namespace TonveraFile {

namespace {

// The length of the UTF-8 sequence starting at text[i], or 0 if none is.
std::size_t utf8Length(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: under 0x80 is one byte, 110xxxxx two, 1110xxxx three and
  // 11110xxx four. Anything else, such as a lone continuation byte 0x80, starts no sequence.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  // Overlong forms and surrogates are not UTF-8 either.
  const unsigned char d = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
  // For example, C0 80 passes the bit tests as two bytes but is rejected here because C0 is under
  // C2; C3 A9 is kept with length 2.
  if ((n == 2 && c < 0xc2) || (n == 3 && c == 0xe0 && d < 0xa0) || (n == 3 && c == 0xed && d >= 0xa0) ||
      (n == 4 && c == 0xf0 && d < 0x90) || (n == 4 && (c > 0xf4 || (c == 0xf4 && d >= 0x90))))
    return 0;
  return n;
}

// A byte as a prefix and two lower-case hex digits.
std::string byteEscape(const char* prefix, unsigned char c) {
  static const char* const HEX = "0123456789abcdef";
  // The high nibble comes first, then the low: 0x1f with prefix \x gives \x1f.
  return std::string(prefix) + HEX[c >> 4] + HEX[c & 15];
}

// The text with every byte for which escape(byte, begins valid UTF-8) gives a
// replacement written as that, and every other UTF-8 sequence kept whole.
template <typename Escape> std::string rewritten(const std::string& text, Escape escape) {
  std::string out;
  // The escape must give a non-empty replacement whenever utf8 is false, since n is then 0 and i
  // would not advance.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8Length(text, i);
    const std::string replacement = escape(static_cast<unsigned char>(text[i]), n != 0);
    if (!replacement.empty()) {
      out += replacement;
      ++i;
    } else {
      // A byte without a replacement starts a valid sequence, which is copied whole, so the escape
      // is asked only about lead bytes.
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

// A part's key as the reports write it: "no key" when it has none.
std::string partKey(Tonvera::musical_key_t key, Notation notation) {
  return key == Tonvera::KEY_SILENCE ? "no key" : keyText(key, notation);
}

std::string partName(Tonvera::musical_key_t key) {
  return key == Tonvera::KEY_SILENCE ? "no key" : Tonvera::keyNotation(key).name;
}

} // namespace

std::string jsonString(const std::string& text) {
  return "\"" + rewritten(text, [](unsigned char c, bool utf8) {
    if (!utf8) return byteEscape("\\udc", c);
    if (c == '"' || c == '\\') return std::string("\\") + static_cast<char>(c);
    if (c < 0x20 || c == 0x7f) return byteEscape("\\u00", c);
    return std::string();
  }) + "\"";
}

std::string safeName(const std::string& text) {
  return rewritten(text, [](unsigned char c, bool utf8) {
    // Backslash is escaped too, so any \x in the output stands for one escaped byte and never for
    // literal text.
    return !utf8 || c < 0x20 || c == 0x7f || c == '\\' ? byteEscape("\\x", c) : std::string();
  });
}

std::string lineOf(const std::string& path, const FileResult& analysed, bool json, Notation notation,
                   const std::string& plot) {
  const Tonvera::StreamKeyResult& r = analysed.result;
  const Tonvera::KeyNotation& key = Tonvera::keyNotation(r.whole.key);
  std::ostringstream out;
  if (json) {
    // The JSON form carries everything: the whole-file key as number and name, and a reason only
    // when there is no key. It also gives each segment and region with start times in seconds
    // (firstFrame 441000 at 44100 frames per second is 10), and the scores in key-number order.
    out << "{\"file\":" << jsonString(path) << ",\"key\":" << r.whole.key
        << ",\"name\":" << jsonString(partName(r.whole.key));
    if (r.whole.key == Tonvera::KEY_SILENCE)
      out << ",\"reason\":" << jsonString(Tonvera::noKeyReasonText(r.whole.reason));
    out << ",\"alphanumeric\":" << jsonString(key.alphanumeric) << ",\"openKey\":" << jsonString(key.openKey)
        << ",\"method\":" << jsonString(Tonvera::keyMethodName(r.method)) << ",\"confidence\":" << r.whole.confidence
        << ",\"segments\":[";
    for (std::size_t i = 0; i < r.segments.size(); ++i) {
      const Tonvera::SegmentKeyEstimate& segment = r.segments[i];
      out << (i ? "," : "") << "{\"start\":" << static_cast<double>(segment.firstFrame) / r.frameRate
          << ",\"key\":" << segment.estimate.key
          << ",\"name\":" << jsonString(partName(segment.estimate.key));
      if (segment.estimate.key == Tonvera::KEY_SILENCE)
        out << ",\"reason\":" << jsonString(Tonvera::noKeyReasonText(segment.estimate.reason));
      out << ",\"confidence\":" << segment.estimate.confidence << "}";
    }
    out << "],\"regions\":[";
    for (std::size_t i = 0; i < r.regions.size(); ++i) {
      const Tonvera::KeyRegion& region = r.regions[i];
      out << (i ? "," : "") << "{\"start\":" << static_cast<double>(region.firstFrame) / r.frameRate
          << ",\"end\":" << static_cast<double>(region.firstFrame + region.frameCount) / r.frameRate
          << ",\"key\":" << region.key << ",\"name\":" << jsonString(partName(region.key))
          << ",\"confidence\":" << region.confidence << "}";
    }
    out << "],\"scores\":[";
    for (std::size_t j = 0; j < r.whole.scores.size(); ++j) out << (j ? "," : "") << r.whole.scores[j];
    out << "]";
    // The plot, when given, is embedded as a single JSON string.
    if (!plot.empty()) out << ",\"plot\":" << jsonString(plot);
    out << "}";
  } else {
    char confidence[16];
    std::snprintf(confidence, sizeof confidence, "%.2f", r.whole.confidence);
    // Segment keys are listed in a single notation: All would repeat three forms per segment, so
    // it falls back to names.
    const Notation segments = notation == Notation::All ? Notation::Name : notation;
    bool anySegmentKey = false;
    for (const Tonvera::SegmentKeyEstimate& segment : r.segments)
      anySegmentKey = anySegmentKey || segment.estimate.key != Tonvera::KEY_SILENCE;
    if (r.whole.key == Tonvera::KEY_SILENCE) {
      // Nothing to be sure of: no confidence, and segments only when one of
      // them has a key.
      out << safeName(path) << ": no key (" << Tonvera::noKeyReasonText(r.whole.reason) << ")";
      // A keyless file whose segments are all keyless stops after the reason.
      if (!anySegmentKey) return out.str();
      out << "; segments:";
    } else {
      out << safeName(path) << ": " << keyText(r.whole.key, notation) << "; confidence " << confidence << " ("
          << Tonvera::keyMethodName(r.method) << "); segments:";
    }
    for (std::size_t i = 0; i < r.segments.size(); ++i)
      out << (i ? ", " : " ") << partKey(r.segments[i].estimate.key, segments);
  }
  return out.str();
}

std::string regionsLineOf(const std::string& path, const FileResult& analysed, Notation notation) {
  const Tonvera::StreamKeyResult& r = analysed.result;
  const Notation keys = notation == Notation::All ? Notation::Name : notation;
  std::ostringstream out;
  out << safeName(path) << ":";
  // An empty region list still names the method, so the line tells which method found none.
  if (r.regions.empty()) return out.str() + " no regions (" + Tonvera::keyMethodName(r.method) + ")";
  for (std::size_t i = 0; i < r.regions.size(); ++i) {
    const Tonvera::KeyRegion& region = r.regions[i];
    out << (i ? "; " : " ") << clockOf(region.firstFrame, r.frameRate) << "-"
        << clockOf(region.firstFrame + region.frameCount, r.frameRate) << " " << partKey(region.key, keys);
  }
  return out.str();
}

namespace {

std::string csvField(const std::string& text) {
  // Only fields holding a comma, quote, CR or LF are quoted, with each quote doubled: a"b becomes
  // "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

} // namespace

std::string csvHeader() { return "file,key,name,alphanumeric,openKey,short,method,confidence,segments"; }

std::string csvRow(const std::string& path, const FileResult& analysed) {
  const Tonvera::StreamKeyResult& r = analysed.result;
  const Tonvera::KeyNotation& key = Tonvera::keyNotation(r.whole.key);
  std::ostringstream segments;
  // All segments share one field, separated by semicolons, each written as its start in seconds, a
  // space and the key's short form.
  for (std::size_t i = 0; i < r.segments.size(); ++i)
    segments << (i ? ";" : "") << static_cast<double>(r.segments[i].firstFrame) / r.frameRate << " "
             << partKey(r.segments[i].estimate.key, Notation::Short);
  std::ostringstream out;
  out << csvField(path) << "," << r.whole.key << "," << csvField(partName(r.whole.key)) << "," << key.alphanumeric << ","
      << key.openKey << "," << key.shortForm << "," << Tonvera::keyMethodName(r.method) << "," << r.whole.confidence
      << "," << csvField(segments.str());
  return out.str();
}

} // namespace TonveraFile
