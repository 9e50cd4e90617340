/*
 * Draws a key-over-time picture as SVG text: one row per key in wheel order, time across, and each
 * analysis window shaded by its scores. Segment boundaries, key regions, a legend and time marks
 * go on top. Positions come from frame numbers scaled by the plot width over the file's frame
 * count, so windows, segments and regions line up whatever their lengths. Elements are written in
 * drawing order, later over earlier: background, titles, row labels, cells, boundaries, regions,
 * frame, axes, legend and marks.
 */
#include <tonvera/file/keyplot.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include <tonvera/keynotation.h>

namespace TonveraFile {

namespace {

// Makes text fit for XML content and attribute values; bytes 0x80 and up pass unchanged, so UTF-8
// stays as it is.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default:
      // Control characters have no place in XML text.
      if (static_cast<unsigned char>(c) < 0x20) out += "?";
      else out += c;
    }
  }
  return out;
}

// Key numbers from the top row down: the wheel 1B 1A 2B 2A ... 12B 12A.
std::vector<int> wheelOrder() {
  std::vector<int> order;
  // Each position and mode scans all 24 key numbers for the matching alphanumeric label, so a key
  // whose label matches none gets no row.
  for (int position = 1; position <= 12; ++position)
    for (const char mode : {'B', 'A'})
      for (int key = 0; key < 24; ++key)
        if (Tonvera::keyNotation(key).alphanumeric == std::to_string(position) + mode) order.push_back(key);
  return order;
}

std::string clock(double seconds) {
  // Rounds to the nearest second, then writes h:mm:ss from an hour on and m:ss below: 59.6 gives
  // 1:00 and 3725.4 gives 1:02:05.
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

} // namespace

std::string keyPlot(const std::string& title, const Tonvera::StreamKeyResult& whole, Notation notation) {
  const std::vector<Tonvera::SegmentKeyEstimate>& windows = whole.windows;
  const std::vector<int> rows = wheelOrder();
  const std::size_t columns = std::max<std::size_t>(1, windows.size());
  const double seconds = whole.frameRate ? static_cast<double>(whole.frameCount) / whole.frameRate : 0.0;
  // The plot is at least 960 pixels wide and grows to two pixels per window past 480 windows. The
  // height keeps 24 rows plus room below for the time axis and legend.
  const int left = 150, top = 60, rowHeight = 18, plotWidth = std::max<int>(2 * static_cast<int>(columns), 960);
  const int width = left + plotWidth + 20, height = top + 24 * rowHeight + 100;
  // Row labels use a single notation, with All falling back to names.
  const Notation labels = notation == Notation::All ? Notation::Name : notation;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  char confidence[16];
  std::snprintf(confidence, sizeof confidence, "%.2f", whole.whole.confidence);
  svg << "<text x=\"" << left << "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" << escaped(title) << "</text>\n";
  if (whole.whole.key == Tonvera::KEY_SILENCE)
    svg << "<text x=\"" << left << "\" y=\"44\">no key (" << Tonvera::noKeyReasonText(whole.whole.reason)
        << ")</text>\n";
  else
    svg << "<text x=\"" << left << "\" y=\"44\">" << escaped(keyText(whole.whole.key, notation)) << ", confidence "
        << confidence << " (" << Tonvera::keyMethodName(whole.method) << ")</text>\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int y = top + static_cast<int>(r) * rowHeight;
    // The whole file's key row is labelled in bold.
    const bool chosen = rows[r] == whole.whole.key;
    svg << "<text x=\"" << left - 8 << "\" y=\"" << y + rowHeight - 5 << "\" text-anchor=\"end\""
        << (chosen ? " font-weight=\"bold\"" : "") << ">" << escaped(keyText(rows[r], labels)) << "</text>\n";
  }
  // One column per window, where and as long as it lasts; shading relative
  // to the window's best score.
  const double pixelsPerFrame =
      whole.frameCount ? static_cast<double>(plotWidth) / static_cast<double>(whole.frameCount) : 0.0;
  // With plotWidth 960 and 4,410,000 frames, a window starting at frame 441,000 is drawn at x =
  // 150 + 96 = 246. A zero frame count makes every offset and width 0.
  for (std::size_t c = 0; c < windows.size(); ++c) {
    const Tonvera::KeyEstimate& e = windows[c].estimate;
    const double columnWidth = pixelsPerFrame * static_cast<double>(windows[c].frameCount);
    if (e.key == Tonvera::KEY_SILENCE) {
      // A window without a key is shown as such, not by scores it did not
      // answer with.
      svg << "<rect class=\"no-key\" x=\"" << left + pixelsPerFrame * static_cast<double>(windows[c].firstFrame)
          << "\" y=\"" << top << "\" width=\"" << columnWidth << "\" height=\"" << 24 * rowHeight
          << "\" fill=\"#dddddd\"/>\n";
      continue;
    }
    // Scores are stretched to the window's own range: the worst key gets shade 0 and the best gets
    // 1.
    const double best = *std::max_element(e.scores.begin(), e.scores.end());
    const double worst = *std::min_element(e.scores.begin(), e.scores.end());
    // When best and worst are equal there is no range to stretch, and the window is left blank.
    if (!(best > worst)) continue;
    const double x = left + pixelsPerFrame * static_cast<double>(windows[c].firstFrame);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const double shade = (e.scores[static_cast<std::size_t>(rows[r])] - worst) / (best - worst);
      // Cells under 2% of the range are not drawn.
      if (shade < 0.02) continue;
      svg << "<rect x=\"" << x << "\" y=\"" << top + static_cast<int>(r) * rowHeight << "\" width=\"" << columnWidth
          << "\" height=\"" << rowHeight << "\" fill=\"#1f4e99\" fill-opacity=\"" << shade << "\"/>\n";
    }
  }
  // Segment boundaries over the cells: where each segment's own key (the
  // text line's segments) starts, and where the last one ends when a short
  // tail only joined the whole file's key.
  std::vector<std::uint64_t> boundaries;
  // Each segment after the first adds a boundary at its start.
  for (std::size_t i = 1; i < whole.segments.size(); ++i) boundaries.push_back(whole.segments[i].firstFrame);
  if (!whole.segments.empty()) {
    const Tonvera::SegmentKeyEstimate& last = whole.segments.back();
    // A last segment that ends before the file does gets a line at its end, where the remaining
    // tail begins.
    if (last.firstFrame + last.frameCount < whole.frameCount) boundaries.push_back(last.firstFrame + last.frameCount);
  }
  for (const std::uint64_t frame : boundaries) {
    const double x = left + pixelsPerFrame * static_cast<double>(frame);
    svg << "<line class=\"segment-boundary\" x1=\"" << x << "\" y1=\"" << top << "\" x2=\"" << x << "\" y2=\""
        << top + 24 * rowHeight << "\" stroke=\"#c0392b\" stroke-width=\"1.5\" stroke-dasharray=\"5,3\"/>\n";
  }
  // Key regions: a frame around each region's key row for as long as it
  // lasts, and a solid line where the key changes.
  for (std::size_t i = 0; i < whole.regions.size(); ++i) {
    const Tonvera::KeyRegion& region = whole.regions[i];
    const double x = left + pixelsPerFrame * static_cast<double>(region.firstFrame);
    if (i > 0)
      svg << "<line class=\"region-boundary\" x1=\"" << x << "\" y1=\"" << top << "\" x2=\"" << x << "\" y2=\""
          << top + 24 * rowHeight << "\" stroke=\"#e67e22\" stroke-width=\"2\"/>\n";
    // A region whose key is not among the rows gets its change line but no frame.
    const auto row = std::find(rows.begin(), rows.end(), static_cast<int>(region.key));
    if (row == rows.end()) continue;
    svg << "<rect class=\"region\" x=\"" << x << "\" y=\"" << top + static_cast<int>(row - rows.begin()) * rowHeight
        << "\" width=\"" << pixelsPerFrame * static_cast<double>(region.frameCount) << "\" height=\"" << rowHeight
        << "\" fill=\"none\" stroke=\"#e67e22\" stroke-width=\"2\"/>\n";
  }
  svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotWidth << "\" height=\"" << 24 * rowHeight
      << "\" fill=\"none\" stroke=\"#888\"/>\n";
  // Axis titles.
  svg << "<text x=\"" << left + plotWidth / 2 << "\" y=\"" << top + 24 * rowHeight + 38
      << "\" text-anchor=\"middle\">time (minutes:seconds)</text>\n";
  // The rotated axis title names the label notation; labels is never All here, and any value not
  // named reads as short.
  svg << "<text transform=\"translate(18," << top + 12 * rowHeight << ") rotate(-90)\" text-anchor=\"middle\">key ("
      << (labels == Notation::Name ? "by name" : labels == Notation::Alphanumeric ? "alphanumeric"
                                               : labels == Notation::OpenKey    ? "Open Key"
                                                                                : "short")
      << ", in wheel order)</text>\n";
  // The colour scale: what a cell's shade says.
  const int scaleY = top + 24 * rowHeight + 58, scaleWidth = 200;
  // The gradient runs from transparent to full blue, the same colour and opacity range the cells
  // use.
  svg << "<defs><linearGradient id=\"scale\"><stop offset=\"0\" stop-color=\"#1f4e99\" stop-opacity=\"0\"/>"
      << "<stop offset=\"1\" stop-color=\"#1f4e99\" stop-opacity=\"1\"/></linearGradient></defs>\n";
  svg << "<text x=\"" << left << "\" y=\"" << scaleY + 10 << "\">score in its window:</text>\n";
  svg << "<text x=\"" << left + 135 << "\" y=\"" << scaleY + 10 << "\" text-anchor=\"end\">lowest</text>\n";
  svg << "<rect class=\"colour-scale\" x=\"" << left + 140 << "\" y=\"" << scaleY << "\" width=\"" << scaleWidth
      << "\" height=\"12\" fill=\"url(#scale)\" stroke=\"#888\"/>\n";
  svg << "<text x=\"" << left + 145 + scaleWidth << "\" y=\"" << scaleY + 10 << "\">best</text>\n";
  svg << "<line x1=\"" << left + 200 + scaleWidth << "\" y1=\"" << scaleY + 6 << "\" x2=\"" << left + 230 + scaleWidth
      << "\" y2=\"" << scaleY + 6 << "\" stroke=\"#c0392b\" stroke-width=\"1.5\" stroke-dasharray=\"5,3\"/>\n";
  svg << "<text x=\"" << left + 236 + scaleWidth << "\" y=\"" << scaleY + 10 << "\">segment boundary</text>\n";
  if (!whole.regions.empty()) {
    // The key region entry appears only when there are regions to draw.
    svg << "<line x1=\"" << left + 370 + scaleWidth << "\" y1=\"" << scaleY + 6 << "\" x2=\"" << left + 400 + scaleWidth
        << "\" y2=\"" << scaleY + 6 << "\" stroke=\"#e67e22\" stroke-width=\"2\"/>\n";
    svg << "<text x=\"" << left + 406 + scaleWidth << "\" y=\"" << scaleY + 10 << "\">key region (framed: its key)</text>\n";
  }
  // Time marks: the smallest step giving at most 12 of them.
  const double steps[] = {10, 30, 60, 120, 300, 600, 900, 1800, 3600};
  // Starting from the largest step means a piece over twelve hours still gets hourly marks, more
  // than twelve of them.
  double step = steps[8];
  for (const double s : steps)
    if (seconds / s <= 12) {
      step = s;
      break;
    }
  const int base = top + 24 * rowHeight;
  // A length of zero, as when the frame rate is 0, draws no marks.
  for (double t = 0; seconds > 0 && t <= seconds; t += step) {
    const double x = left + plotWidth * t / seconds;
    svg << "<line x1=\"" << x << "\" y1=\"" << base << "\" x2=\"" << x << "\" y2=\"" << base + 5 << "\" stroke=\"#444\"/>\n";
    svg << "<text x=\"" << x << "\" y=\"" << base + 18 << "\" text-anchor=\"middle\">" << clock(t) << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

} // namespace TonveraFile
