#ifndef TONVERA_FILE_KEYPLOT_H
#define TONVERA_FILE_KEYPLOT_H

#include <string>

#include <tonvera/file/keytext.h>
#include <tonvera/keyanalysis.h>

namespace TonveraFile {

// An SVG picture of the keys over time: the 24 keys (in wheel order, the
// relative major and minor side by side) against time, one column per
// window, each cell shaded by the key's score in that window relative to the
// window's best; the whole-file key and its confidence in the title. Columns
// are at least 2 pixels wide and the picture about 1000 wide, so a 2-minute
// song and a 2-hour set both read well; time is marked every 10 s to 30 min.
std::string keyPlot(const std::string& title, const Tonvera::StreamKeyResult& whole,
                    const Tonvera::StreamKeyResult& windows, Notation notation);

} // namespace TonveraFile

#endif
