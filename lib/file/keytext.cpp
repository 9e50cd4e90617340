/*
 * Maps notation words to Notation values and writes a key in a chosen notation.
 */
#include <tonvera/file/keytext.h>

#include <tonvera/keynotation.h>

namespace TonveraFile {

bool notationOf(const std::string& text, Notation& notation) {
  // On an unknown word, notation is left as it was and false is returned.
  if (text == "name") notation = Notation::Name;
  else if (text == "alphanumeric") notation = Notation::Alphanumeric;
  else if (text == "openkey") notation = Notation::OpenKey;
  else if (text == "all") notation = Notation::All;
  else if (text == "short") notation = Notation::Short;
  else return false;
  return true;
}

std::string keyText(int key, Notation notation) {
  const Tonvera::KeyNotation& n = Tonvera::keyNotation(key);
  switch (notation) {
  case Notation::Name: return n.name;
  // A keyless value is written by its name in every notation.
  case Notation::Alphanumeric: return key == Tonvera::KEY_SILENCE ? n.name : n.alphanumeric;
  case Notation::OpenKey: return key == Tonvera::KEY_SILENCE ? n.name : n.openKey;
  case Notation::Short: return key == Tonvera::KEY_SILENCE ? n.name : n.shortForm;
  case Notation::All:
  default:
    // All, and any value not listed, gives the name followed by the alphanumeric and Open Key
    // forms in parentheses.
    return key == Tonvera::KEY_SILENCE ? n.name : n.name + " (" + n.alphanumeric + ", " + n.openKey + ")";
  }
}

} // namespace TonveraFile
