#ifndef TONVERA_KEYNOTATION_H
#define TONVERA_KEYNOTATION_H

#include <array>
#include <string>

#include <tonvera/keyclassifier.h>

namespace Tonvera {

// The ways a key number is written. Both wheels number the keys by fifths,
// and a minor key shares the number of its relative major.
struct KeyNotation {
  musical_key_t key;
  std::string name;         // "A minor", "B flat major", "C sharp minor"; "silence" for key 24
  std::string alphanumeric; // "8A": the wheel from G sharp minor / B major = 1, A minor, B major
  std::string openKey;      // "1m": the wheel from C major = 1d, m minor, d major
  std::string shortForm;    // "Am", "Bb", "C#m": the conventional form of a key tag (TKEY, INITIALKEY)
};

// The table of all 25 key numbers, in key-number order (entry k is key k);
// key 24, silence, has empty codes. Names and short forms are spelt as the
// key signature writes the key: with flats for D flat, E flat, A flat and
// B flat major and E flat and B flat minor, with sharps for F sharp major
// and C sharp, F sharp and G sharp minor. Built once; safe from several
// threads.
const std::array<KeyNotation, 25>& keyNotations();

// Entry key of the table; throws Exception "Key number must be 0 to 24"
// for any other number.
const KeyNotation& keyNotation(int key);

// The key a text names in any of the four forms, ignoring letter case,
// spaces, hyphens and underscores, and accepting either enharmonic spelling
// with the sign as a word, a letter or a symbol ("C# minor", "c#m", "D flat
// minor", "D♭m", "12A", "5m" all give C sharp minor); KEY_SILENCE when
// the text names no key.
musical_key_t findKey(const std::string& text);

} // namespace Tonvera

#endif
