#include <tonvera/keynotation.h>

#include <cctype>

#include <tonvera/exception.h>

namespace Tonvera {

namespace {

// Each key is spelt as its key signature writes it: the spelling with fewer
// sharps or flats (D flat major, 5 flats, not C sharp major, 7 sharps; G sharp
// minor, 5 sharps, not A flat minor, 7 flats). Of the two with six, E flat
// minor and F sharp major, as most scores and DJ software have them.
const char* const MAJOR_TONICS[12] = {"C", "D flat", "D", "E flat", "E", "F", "F sharp", "G", "A flat", "A", "B flat", "B"};
const char* const MINOR_TONICS[12] = {"C", "C sharp", "D", "E flat", "E", "F", "F sharp", "G", "G sharp", "A", "B flat", "B"};

// A tonic written with a sign: "C sharp" as "C#", "B flat" as "Bb".
std::string shortTonic(const std::string& tonic) {
  if (tonic.size() < 3) return tonic;
  return tonic.substr(0, 1) + (tonic.compare(2, 5, "sharp") == 0 ? "#" : "b");
}

std::array<KeyNotation, 25> buildTable() {
  std::array<KeyNotation, 25> table;
  for (int key = 0; key < 24; ++key) {
    const int minor = key % 2;
    const int tonic = (key / 2 + 9) % 12; // semitones above C
    const int major = minor ? (tonic + 3) % 12 : tonic;
    const int fifths = major * 7 % 12; // fifths above C
    KeyNotation& n = table[key];
    n.key = static_cast<musical_key_t>(key);
    const std::string tonicName = minor ? MINOR_TONICS[tonic] : MAJOR_TONICS[tonic];
    n.name = tonicName + (minor ? " minor" : " major");
    n.alphanumeric = std::to_string((fifths + 7) % 12 + 1) + (minor ? "A" : "B");
    n.openKey = std::to_string(fifths + 1) + (minor ? "m" : "d");
    n.shortForm = shortTonic(tonicName) + (minor ? "m" : "");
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
  // Every letter with every sign, so that a key is found under either of its
  // enharmonic spellings (and B sharp, C flat, E sharp, F flat too), with the
  // sign as a word or a symbol and the mode in any of its usual forms.
  static const int LETTERS[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
  static const struct {
    int shift;
    const char *sign, *word;
  } SIGNS[3] = {{0, "", ""}, {1, "#", "sharp"}, {-1, "b", "flat"}};
  for (int letter = 0; letter < 7; ++letter) {
    for (const auto& sign : SIGNS) {
      const int tonic = (LETTERS[letter] + sign.shift + 12) % 12;
      const std::string name(1, static_cast<char>('a' + letter));
      for (const std::string& spelt : {name + sign.sign, name + sign.word}) {
        if (wanted.compare(0, spelt.size(), spelt) != 0) continue;
        const std::string mode = wanted.substr(spelt.size());
        int minor = -1;
        if (mode.empty() || mode == "major" || mode == "maj") minor = 0;
        else if (mode == "m" || mode == "minor" || mode == "min") minor = 1;
        if (minor < 0) continue;
        return static_cast<musical_key_t>(2 * ((tonic + 3) % 12) + minor);
      }
    }
  }
  for (const KeyNotation& n : keyNotations())
    if (n.key != KEY_SILENCE && (normalised(n.alphanumeric) == wanted || normalised(n.openKey) == wanted)) return n.key;
  return KEY_SILENCE;
}

} // namespace Tonvera
