#ifndef TONVERA_FILE_FILEREPORT_H
#define TONVERA_FILE_FILEREPORT_H

#include <string>

#include <tonvera/file/fileanalysis.h>
#include <tonvera/file/keyplot.h>

namespace TonveraFile {

// A JSON string. A byte that is not part of valid UTF-8 is written as the
// escape \udcXX of its value XX (the "surrogate escape" convention, which
// Python's json module reads back into the same bytes with
// errors="surrogateescape"), so the text is always valid JSON.
std::string jsonString(const std::string& text);

// A file name for the terminal: control characters, backslashes and bytes
// that are not UTF-8 as \xNN, so a name can neither split a line nor reach
// the terminal as a command.
std::string safeName(const std::string& text);

// A file's line, without the newline: text in the given notation, or JSON
// (file, key, name, alphanumeric, openKey, method, confidence, segments with
// start, key, name and confidence, regions with start, end, key, name and
// confidence (none for the classic method), scores, and plot, where the file's
// picture went, when plot is not empty; the text line never names it).
// Shared by tonvera-file and the Python package, so both print the same.
std::string lineOf(const std::string& path, const FileResult& analysed, bool json, Notation notation,
                   const std::string& plot = "");

// A file's key regions as a text line, without the newline: "FILE: 0:00-0:45
// D minor; 0:45-1:30 A major" (keys in the notation, names for all), or
// "FILE: no regions (classic)" for a method that has none.
std::string regionsLineOf(const std::string& path, const FileResult& analysed, Notation notation);

// The header of a CSV report, without the newline: file, key, name,
// alphanumeric, openKey, short, method, confidence, segments.
std::string csvHeader();
// A file's CSV row, without the newline (RFC 4180: every field that needs it
// quoted, quotes doubled; the file name as given, byte for byte). Segments
// are "START KEY" pairs (seconds, short form) joined by semicolons.
std::string csvRow(const std::string& path, const FileResult& analysed);

} // namespace TonveraFile

#endif
