/*
 * Formats an analysed file for output. jsonString and safeName escape arbitrary bytes, and both
 * use utf8Length so that only well-formed UTF-8 sequences pass through intact. lineOf builds a
 * file's one line, either as a JSON object or as plain text, from its whole-file key, confidence,
 * method and segment keys.
 */
#include "filereport.h"

#include <cstdio>
#include <sstream>

#include <tonvera/keynotation.h>

namespace TonveraFile {

namespace {

// The length of the UTF-8 sequence starting at text[i], or 0 if none is.
std::size_t utf8Length(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means 4. A
  // continuation byte or anything from 0xf8 up gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  // Overlong forms and surrogates are not UTF-8 either.
  const unsigned char d = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
  // For example, c0 80 is an overlong form, ed a0 80 encodes a surrogate, and f4 90 would go past
  // U+10FFFF.
  if ((n == 2 && c < 0xc2) || (n == 3 && c == 0xe0 && d < 0xa0) || (n == 3 && c == 0xed && d >= 0xa0) ||
      (n == 4 && c == 0xf0 && d < 0x90) || (n == 4 && (c > 0xf4 || (c == 0xf4 && d >= 0x90))))
    return 0;
  return n;
}

} // namespace

std::string jsonString(const std::string& text) {
  static const char* const HEX = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\\udc";
      out += HEX[c >> 4];
      out += HEX[c & 15];
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
      ++i;
    } else {
      // A valid multi-byte sequence is copied whole and skipped over as one unit.
      out.append(text, i, n);
      i += n;
    }
  }
  return out + "\"";
}

std::string safeName(const std::string& text) {
  static const char* const HEX = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8Length(text, i);
    // A backslash is escaped as well, so a literal "\x" in a name cannot be mistaken for an
    // escape; a tab becomes "\x09".
    if (n == 0 || c < 0x20 || c == 0x7f || c == '\\') {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

std::string lineOf(const std::string& path, const FileResult& analysed, bool json,
                   Notation notation) {
  const Tonvera::StreamKeyResult& r = analysed.result;
  const Tonvera::KeyNotation& key = Tonvera::keyNotation(r.whole.key);
  std::ostringstream out;
  if (json) {
    out << "{\"file\":" << jsonString(path) << ",\"key\":" << r.whole.key << ",\"name\":" << jsonString(key.name)
        << ",\"alphanumeric\":" << jsonString(key.alphanumeric) << ",\"openKey\":" << jsonString(key.openKey)
        << ",\"method\":" << jsonString(Tonvera::keyMethodName(r.method)) << ",\"confidence\":" << r.whole.confidence
        << ",\"segments\":[";
    for (std::size_t i = 0; i < r.segments.size(); ++i) {
      const Tonvera::SegmentKeyEstimate& segment = r.segments[i];
      // The start is given in seconds: frame 1323000 at 44100 Hz gives 30.
      out << (i ? "," : "") << "{\"start\":" << static_cast<double>(segment.firstFrame) / r.frameRate
          << ",\"key\":" << segment.estimate.key
          << ",\"name\":" << jsonString(Tonvera::keyNotation(segment.estimate.key).name)
          << ",\"confidence\":" << segment.estimate.confidence << "}";
    }
    out << "],\"scores\":[";
    for (std::size_t j = 0; j < r.whole.scores.size(); ++j) out << (j ? "," : "") << r.whole.scores[j];
    out << "]}";
  } else {
    char confidence[16];
    // snprintf fixes two decimals whatever precision the stream is set to.
    std::snprintf(confidence, sizeof confidence, "%.2f", r.whole.confidence);
    // In the segment list, All falls back to Name so that each segment shows a single notation.
    const Notation segments = notation == Notation::All ? Notation::Name : notation;
    out << safeName(path) << ": " << keyText(r.whole.key, notation) << "; confidence " << confidence << " ("
        << Tonvera::keyMethodName(r.method) << "); segments:";
    for (std::size_t i = 0; i < r.segments.size(); ++i)
      out << (i ? ", " : " ") << keyText(r.segments[i].estimate.key, segments);
  }
  return out.str();
}

} // namespace TonveraFile
