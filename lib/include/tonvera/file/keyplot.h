#ifndef TONVERA_FILE_KEYPLOT_H
#define TONVERA_FILE_KEYPLOT_H

#include <string>

#include <tonvera/file/keytext.h>
#include <tonvera/keyanalysis.h>

namespace TonveraFile {

// An SVG picture of the keys over time: the 24 keys (in wheel order, the
// relative major and minor side by side) against time, one column per
// window of the result (KeyAnalysisOptions::windowFrames), placed at its
// time and as wide as it lasts, each cell shaded by the key's score in that
// window relative to the window's best; the whole-stream key and its
// confidence in the title; dashed lines at the segment boundaries, axis
// titles, and a colour scale saying what the shades mean. The picture is
// about 1000 pixels wide and a column at least 2, so a 2-minute song and a
// 2-hour set both read well; time is marked every 10 s to 30 min.
std::string keyPlot(const std::string& title, const Tonvera::StreamKeyResult& result, Notation notation);

} // namespace TonveraFile

#endif
