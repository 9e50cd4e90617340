#include <tonvera/keynotation.h>

#include <cctype>

#include <tonvera/exception.h>

namespace Tonvera {

namespace {

const char* const TONICS[12] = {"C", "D flat", "D", "E flat", "E", "F", "G flat", "G", "A flat", "A", "B flat", "B"};
const char* const SHORT_TONICS[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
const char* const SHARP_TONICS[12] = {"B#", "C#", "", "D#", "", "E#", "F#", "", "G#", "", "A#", "Cb"};

std::array<KeyNotation, 25> buildTable() {
  std::array<KeyNotation, 25> table;
  for (int key = 0; key < 24; ++key) {
    const int minor = key % 2;
    const int tonic = (key / 2 + 9) % 12; // semitones above C
    const int major = minor ? (tonic + 3) % 12 : tonic;
    const int fifths = major * 7 % 12; // fifths above C
    KeyNotation& n = table[key];
    n.key = static_cast<musical_key_t>(key);
    n.name = std::string(TONICS[tonic]) + (minor ? " minor" : " major");
    n.alphanumeric = std::to_string((fifths + 7) % 12 + 1) + (minor ? "A" : "B");
    n.openKey = std::to_string(fifths + 1) + (minor ? "m" : "d");
    n.shortForm = std::string(SHORT_TONICS[tonic]) + (minor ? "m" : "");
  }
  table[24] = {KEY_SILENCE, "silence", "", "", ""};
  return table;
}

// Lower case, without spaces, hyphens and underscores; "♯" and "♭" as # and b.
std::string normalised(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (text.compare(i, 3, "\xe2\x99\xaf") == 0) {
      out += '#';
      i += 2;
    } else if (text.compare(i, 3, "\xe2\x99\xad") == 0) {
      out += 'b';
      i += 2;
    } else if (c != ' ' && c != '-' && c != '_' && c != '\t') {
      out += static_cast<char>(std::tolower(c));
    }
  }
  return out;
}

} // namespace

const std::array<KeyNotation, 25>& keyNotations() {
  static const std::array<KeyNotation, 25> table = buildTable();
  return table;
}

const KeyNotation& keyNotation(int key) {
  if (key < 0 || key > 24) throw Exception("Key number must be 0 to 24");
  return keyNotations()[static_cast<std::size_t>(key)];
}

musical_key_t findKey(const std::string& text) {
  const std::string wanted = normalised(text);
  if (wanted.empty()) return KEY_SILENCE;
  for (const KeyNotation& n : keyNotations()) {
    if (n.key == KEY_SILENCE) continue;
    const int minor = n.key % 2;
    const int tonic = (n.key / 2 + 9) % 12;
    const std::string mode = minor ? "minor" : "major";
    std::string forms[] = {n.name, n.alphanumeric, n.openKey, n.shortForm,
                           std::string(SHORT_TONICS[tonic]) + mode, std::string(SHORT_TONICS[tonic]) + (minor ? "min" : "maj"),
                           std::string(SHARP_TONICS[tonic]) + (minor ? "m" : ""),
                           std::string(SHARP_TONICS[tonic]) + mode,
                           std::string(SHARP_TONICS[tonic]) + (minor ? "min" : "maj")};
    for (std::string& form : forms) {
      if (form.empty() || form == "m" || form == mode || form == "min" || form == "maj") continue;
      if (normalised(form) == wanted) return n.key;
    }
  }
  return KEY_SILENCE;
}

} // namespace Tonvera
