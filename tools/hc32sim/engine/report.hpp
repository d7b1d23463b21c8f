// The facts of a run as files: one JSON document (keys in docs/scenario.md)
// and one self-contained HTML page that draws the same document.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "engine/network.hpp"

namespace hc32sim::engine {

nlohmann::ordered_json facts_json(const RunFacts& facts);

// A page with a lane per module over time: LED states, frames on air
// coloured by their outcome, serial bursts, faults; a frame's bytes show on
// hovering. Inline SVG and script only. When its script has drawn the page
// it sets <body data-drawn="yes">; an error in it lands in #errors.
std::string report_html(const RunFacts& facts);

// Writes `text` to `path`; false when it cannot.
bool write_file(const std::string& path, const std::string& text);

}  // namespace hc32sim::engine
