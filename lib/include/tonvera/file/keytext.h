#ifndef TONVERA_FILE_KEYTEXT_H
#define TONVERA_FILE_KEYTEXT_H

#include <string>

namespace TonveraFile {

// How keys are written: by name ("A minor"), on the alphanumeric wheel
// ("8A"), in Open Key ("1m"), or all three ("A minor (8A, 1m)"); the short
// form ("Am") is the tags' own.
enum class Notation { Name, Alphanumeric, OpenKey, All, Short };

// The notation of "name", "alphanumeric", "openkey", "all" or "short";
// returns false for any other text.
bool notationOf(const std::string& text, Notation& notation);
std::string keyText(int key, Notation notation);

} // namespace TonveraFile

#endif
