/*
 * Turns running totals into rates between samples and draws them as an SVG chart. Sample is called
 * with rising times and measures against the totals of the call before; Finish closes the run,
 * either with one more point or by recomputing the last one from the sample before it, which is
 * why two baselines are kept. Svg only reads the collected points, so it can be called at any
 * stage, even with no points.
 */
#include "cli/rate_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace trelvik::cli {

namespace {

// Sizes in SVG units. The margins leave a plot of 686 by 308 (800 - 90 - 24 and 420 - 48 - 64) and
// hold the title, the tick labels and the axis units.
constexpr double kWidth = 800;
constexpr double kHeight = 420;
constexpr double kLeft = 90;
constexpr double kRight = 24;
constexpr double kTop = 48;
constexpr double kBottom = 64;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};

// Serves both element text and attribute values; a single quote passes unchanged, so attributes
// must be put in double quotes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// 1, 2 or 5 times a power of ten, so that about `ticks` steps cover span.
double NiceStep(double span, int ticks) {
  // A span of 8300 in 5 ticks gives raw 1660 and power 1000; 1000 is too small, so the step is
  // 2000. The span must be above 0 for the logarithm, and the callers pass at least 1.
  const double raw = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

// 1500 -> "1.5k", 2000000 -> "2M".
std::string RateLabel(double value) {
  // %g keeps six significant digits, which hides the tiny errors of tick values made by repeated
  // adding. The time axis uses these labels too, so 1000 s reads 1k.
  char text[32];
  if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%gM", value / 1e6);
  } else if (value >= 1e3) {
    std::snprintf(text, sizeof text, "%gk", value / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%g", value);
  }
  return text;
}

}  // namespace

// The sizes come from names_, not from the parameter, which has been moved from; names_ must
// therefore stay declared before the other two.
RatePlot::RatePlot(std::vector<std::string> seriesNames)
    : names_(std::move(seriesNames)), rates_(names_.size()), lastTotals_(names_.size(), 0) {}

// With 100 at 0 s and 400 at 1.5 s the point at 1.5 is 300 / 1.5 = 200 per second. A call whose
// time has not moved on is ignored, so span is never 0 and its counts fall to the next sample.
void RatePlot::Sample(double seconds, const std::vector<std::uint64_t>& totals) {
  if (lastSeconds_ >= 0.0 && seconds > lastSeconds_) {
    const double span = seconds - lastSeconds_;
    times_.push_back(seconds);
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::uint64_t now = i < totals.size() ? totals[i] : 0;
      // A total that went backwards counts as no progress instead of wrapping to a huge rate.
      const std::uint64_t delta = now >= lastTotals_[i] ? now - lastTotals_[i] : 0;
      rates_[i].push_back(static_cast<double>(delta) / span);
    }
  }
  if (lastSeconds_ < 0.0 || seconds > lastSeconds_) {
    // Set after the rates are computed, as they need the old baseline. Finish measures from this
    // older one when it stretches the last point.
    previousSeconds_ = lastSeconds_;
    previousTotals_ = lastTotals_;
    lastSeconds_ = seconds;
    for (std::size_t i = 0; i < names_.size() && i < totals.size(); ++i) {
      lastTotals_[i] = totals[i];
    }
  }
}

// With totals 0, 1000 and 1900 at 0, 1 and 2 s, ending at 2.3 s with 2300 turns the last point
// into (2300 - 1000) / 1.3 = 1000 per second, placed at 2.3. Stretching needs an existing point,
// and that implies two samples, so previousTotals_ is filled by then.
void RatePlot::Finish(double seconds, const std::vector<std::uint64_t>& totals) {
  if (times_.empty() || seconds - lastSeconds_ >= 0.5) {
    Sample(seconds, totals);
    return;
  }
  if (seconds <= lastSeconds_) return;
  const double span = seconds - previousSeconds_;
  times_.back() = seconds;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::uint64_t now = i < totals.size() ? totals[i] : 0;
    const std::uint64_t delta = now >= previousTotals_[i] ? now - previousTotals_[i] : 0;
    rates_[i].back() = static_cast<double>(delta) / span;
    lastTotals_[i] = now;
  }
  lastSeconds_ = seconds;
}

std::string RatePlot::Svg(const std::string& title) const {
  const double plotWidth = kWidth - kLeft - kRight;
  const double plotHeight = kHeight - kTop - kBottom;
  const double endSeconds = std::max(1.0, times_.empty() ? 1.0 : times_.back());
  // Starting at 1 keeps the logarithm in NiceStep finite and yMax above 0 when all rates are 0.
  double top = 1.0;
  for (const auto& series : rates_) {
    for (const double rate : series) top = std::max(top, rate);
  }
  const double yStep = NiceStep(top, 5);
  // Rounded up to a whole number of steps, so the last grid line lies on the plot's edge: 8300
  // with a step of 2000 gives 10000.
  const double yMax = std::ceil(top / yStep) * yStep;
  const double xStep = std::max(1.0, NiceStep(endSeconds, 10));
  const double xMax = std::ceil(endSeconds / xStep) * xStep;
  const auto x = [&](double seconds) { return kLeft + seconds / xMax * plotWidth; };
  // SVG's y grows downwards: rate 0 lands at 356 and yMax at 48.
  const auto y = [&](double rate) { return kTop + plotHeight - rate / yMax * plotHeight; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
         Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + ' ' + Number(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + Escaped(title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg +=
      "<text x=\"" + Number(kLeft) + "\" y=\"24\" font-size=\"15\">" + Escaped(title) + "</text>\n";

  // Grid and tick labels.
  svg += "<g stroke=\"#dddddd\">\n";
  // The half step of slack keeps the last line when repeated adding has carried v slightly past
  // yMax.
  for (double v = 0; v <= yMax + yStep / 2; v += yStep) {
    svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(y(v)) + "\" x2=\"" +
           Number(kLeft + plotWidth) + "\" y2=\"" + Number(y(v)) + "\"/>\n";
  }
  svg += "</g>\n<g text-anchor=\"end\">\n";
  for (double v = 0; v <= yMax + yStep / 2; v += yStep) {
    svg += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y(v) + 4) + "\">" + RateLabel(v) +
           "</text>\n";
  }
  svg += "</g>\n<g text-anchor=\"middle\">\n";
  for (double s = 0; s <= xMax + xStep / 2; s += xStep) {
    svg += "<text x=\"" + Number(x(s)) + "\" y=\"" + Number(kTop + plotHeight + 18) + "\">" +
           RateLabel(s) + "</text>\n";
  }
  svg += "</g>\n";
  // Axes and their units.
  svg += "<path d=\"M" + Number(kLeft) + ' ' + Number(kTop) + " V" + Number(kTop + plotHeight) +
         " H" + Number(kLeft + plotWidth) + "\" fill=\"none\" stroke=\"black\"/>\n";
  svg += "<text x=\"" + Number(kLeft + plotWidth / 2) + "\" y=\"" + Number(kHeight - 14) +
         "\" text-anchor=\"middle\">time since the start (s)</text>\n";
  svg += "<text transform=\"translate(18 " + Number(kTop + plotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">datagrams per second (1/s)</text>\n";

  for (std::size_t i = 0; i < names_.size(); ++i) {
    const char* colour = kColours[i % std::size(kColours)];
    std::string points;
    // Each point added to times_ also adds one to every series, so k fits both.
    for (std::size_t k = 0; k < times_.size(); ++k) {
      if (!points.empty()) points += ' ';
      points += Number(x(times_[k])) + ',' + Number(y(rates_[i][k]));
    }
    svg += "<polyline data-series=\"" + Escaped(names_[i]) + "\" points=\"" + points +
           "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    // The legend sits inside the plot at its top right, one row of 18 units per series.
    const double legendX = kLeft + plotWidth - 150;
    const double legendY = kTop + 4 + 18.0 * static_cast<double>(i);
    svg += "<line x1=\"" + Number(legendX) + "\" y1=\"" + Number(legendY) + "\" x2=\"" +
           Number(legendX + 24) + "\" y2=\"" + Number(legendY) + "\" stroke=\"" + colour +
           "\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + Number(legendX + 30) + "\" y=\"" + Number(legendY + 4) + "\">" +
           Escaped(names_[i]) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace trelvik::cli
