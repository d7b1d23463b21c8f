/*
 * Turns the facts of a finished run into a JSON document and into a web page that draws it.
 * facts_json() builds the document; report_html() embeds the same document in a fixed page whose
 * script reads it back and draws one lane per module. The script finds values by their JSON keys,
 * so a key renamed in facts_json() must be renamed in the page as well. write_file() saves a
 * finished text and reports whether that worked.
 */
#include "engine/report.hpp"

#include <fstream>

#include <fmt/format.h>

namespace hc32sim::engine {

namespace {

using Json = nlohmann::ordered_json;

// Seconds with the timeline's resolution (a microsecond).
double seconds(SimTime t) { return static_cast<double>(t / kMicrosecond) / 1e6; }

// Two lowercase digits per byte with no separator, so 0x0a 0xff becomes "0aff". No bytes give an
// empty string, which the page shows as "no bytes".
std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

// The byte count is stored beside the text because the text is a printable rendering, whose length
// need not match. The page draws each burst from start_s to end_s and shows the text as its
// tooltip.
Json bursts(const std::vector<front::SerialBurst>& list) {
    Json out = Json::array();
    for (const front::SerialBurst& b : list) {
        out.push_back({{"start_s", seconds(b.first_start)},
                       {"end_s", seconds(b.last_end)},
                       {"bytes", b.bytes.size()},
                       {"text", front::printable(b.bytes)}});
    }
    return out;
}

}  // namespace

// Builds the whole document in memory, with keys in the order they are added. Times go through
// seconds(), which drops anything below a microsecond before dividing: 1.2345678 s is stored as
// 1.234567. Sections that need full_facts are still present without it, only empty, so a reader
// finds the same keys either way.
Json facts_json(const RunFacts& facts) {
    Json doc;
    doc["format"] = 1;
    doc["duration_s"] = seconds(facts.duration);
    doc["end_s"] = seconds(facts.end);
    doc["seed"] = facts.seed;
    doc["loss"] = facts.loss;
    // Follows the exit code, so it is false both when a module stopped and when an expectation
    // failed.
    doc["passed"] = facts.exit_code() == 0;
    // Lists start as explicit arrays so that an empty one is written as [] and not null; the
    // page's script calls forEach on them without checking.
    Json modules = Json::array();
    for (const ModuleFacts& m : facts.modules) {
        Json leds = Json::object();
        // The order must match the indexes of ModuleFacts::leds, and the page looks the lists up
        // by these two names.
        const char* names[] = {"LED1", "LED2"};
        for (size_t l = 0; l < 2; l++) {
            Json changes = Json::array();
            // Without full_facts there are no changes to list; the led1_toggles and led2_toggles
            // totals below still hold the counts.
            for (const Led::Change& c : m.leds[l]) {
                changes.push_back({{"t_s", seconds(c.time)}, {"on", c.on}});
            }
            leds[names[l]] = std::move(changes);
        }
        Json faults = Json::array();
        // A brown-out is listed with its configured length like the other faults. The page draws a
        // fault of zero length at least two pixels wide, so it stays visible.
        for (const FaultWindow& w : m.faults) {
            faults.push_back(
                {{"at_s", seconds(w.at)}, {"for_s", seconds(w.length)}, {"radio", fault_name(w.fault).name}});
        }
        // The JSON library makes an object from a braced list only if each item is a pair that
        // starts with a string; one item of another shape would turn the whole list into an array.
        // Values that may be absent, the stop reason and the stack figures, become null, so a
        // reader can tell "did not stop" from a reason.
        modules.push_back({
            {"name", m.name},
            {"image", m.image},
            {"xtal_hz", m.xtal_hz},
            {"xtal_given", m.xtal_given},
            {"power_on_s", seconds(m.power_on)},
            {"stopped", m.stopped.empty() ? Json(nullptr) : Json(m.stopped)},
            {"frames_sent", m.frames_sent},
            {"frames_delivered", m.frames_delivered},
            {"frames_collided", m.frames_collided},
            {"frames_lost", m.frames_lost},
            {"serial_in_bytes", m.serial_in_bytes},
            {"serial_out_bytes", m.serial_out_bytes},
            {"led1_toggles", m.led_toggles[0]},
            {"led2_toggles", m.led_toggles[1]},
            {"leds", std::move(leds)},
            {"serial_in", bursts(m.serial_in)},
            {"serial_out", bursts(m.serial_out)},
            {"faults", std::move(faults)},
            {"radio_warnings", m.radio_warnings},
            {"stack", m.stack ? Json{{"used_bytes", m.stack->used()},
                                     {"section_bytes", m.stack->section.size()},
                                     {"fits", m.stack->fits()},
                                     {"write_below", m.stack->below.has_value()}}
                              : Json(nullptr)},
        });
    }
    doc["modules"] = std::move(modules);
    Json frames = Json::array();
    // Radio ids are module indexes, which is how sender and receivers get their names; an id
    // without a module makes at() throw.
    for (const Medium::Record& r : facts.frames) {
        const Frame& f = r.frame;
        Json receptions = Json::object();
        // Receptions are keyed by module name, and the page finds lanes by name too, so names must
        // differ within a run. With equal names, the later reception would replace the earlier
        // one.
        for (const auto& [id, reception] : r.receptions) {
            receptions[facts.modules.at(static_cast<size_t>(id)).name] = to_string(reception);
        }
        // A frame still on air when the run ended has no end time and gets null; the page then
        // draws it up to the end of the run.
        frames.push_back({
            {"id", f.id},
            {"sender", facts.modules.at(static_cast<size_t>(f.sender)).name},
            {"start_s", seconds(f.start)},
            {"end_s", f.end == kNever ? Json(nullptr) : Json(seconds(f.end))},
            {"cut", f.cut},
            {"bytes", hex(f.bytes)},
            {"text", front::printable(f.bytes)},
            {"settled", r.settled},
            {"receptions", std::move(receptions)},
        });
    }
    doc["frames"] = std::move(frames);
    Json expectations = Json::array();
    // Each entry carries describe(), the same wording print_summary() uses, along with what was
    // actually seen. The page counts passes and failures from "passed".
    for (const ExpectationResult& e : facts.expectations) {
        expectations.push_back({{"expectation", e.expectation.describe()},
                                {"module", e.expectation.module},
                                {"passed", e.passed},
                                {"seen", e.detail}});
    }
    doc["expectations"] = std::move(expectations);
    Json timeline = Json::array();
    // Entries keep the order in which the timeline returned them; nothing is sorted here. A line
    // about the whole run, such as the closing "end: ran for" line, has an empty module name.
    for (const front::Timeline::Entry& e : facts.timeline) {
        timeline.push_back({{"t_s", seconds(e.t)}, {"module", e.module}, {"text", e.text}});
    }
    doc["timeline"] = std::move(timeline);
    return doc;
}

namespace {

// Draws the embedded document; kept in one piece so the page needs nothing else.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>hc32sim run</title>
<style>
body { font: 13px sans-serif; margin: 16px; color: #222; }
#errors { color: #b00; white-space: pre; }
.legend span { display: inline-block; margin-right: 14px; }
.legend i { display: inline-block; width: 12px; height: 12px; margin-right: 4px; vertical-align: -2px; }
svg text { font: 12px sans-serif; }
</style></head>
<body data-drawn="no">
<h1>hc32sim run</h1>
<p id="about"></p>
<div class="legend">
<span><i style="background:#2a9d3a"></i>delivered</span><span><i style="background:#d62828"></i>collided</span>
<span><i style="background:#f4a100"></i>lost</span><span><i style="background:#9aa0a6"></i>not listening / other</span>
<span><i style="background:#3a6ea5"></i>serial in</span><span><i style="background:#7b3fa0"></i>serial out</span>
<span><i style="background:rgba(214,40,40,0.25)"></i>radio fault</span></div>
<div id="chart"></div>
<div id="errors"></div>
<script id="facts" type="application/json">@FACTS@</script>
<script>
window.onerror = function (message) { document.getElementById('errors').textContent += message + '\n'; };
(function () {
  const facts = JSON.parse(document.getElementById('facts').textContent);
  const NS = 'http://www.w3.org/2000/svg';
  const left = 110, width = 1100, laneHeight = 64, top = 24;
  const span = Math.max(facts.end_s, 1e-6);
  const x = t => left + (Math.min(t, span) / span) * width;
  const colour = {delivered: '#2a9d3a', corrupted: '#2a9d3a', truncated: '#2a9d3a', 'RX FIFO overflow': '#2a9d3a',
                  collided: '#d62828', lost: '#f4a100'};
  const fateColour = fate => colour[fate] || '#9aa0a6';
  function el(name, attrs, parent, text) {
    const e = document.createElementNS(NS, name);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    parent.appendChild(e);
    return e;
  }
  const svg = el('svg', {width: left + width + 20, height: top + laneHeight * facts.modules.length + 30},
                 document.getElementById('chart'));
  const index = {};
  facts.modules.forEach((m, i) => { index[m.name] = i; });
  const laneTop = i => top + i * laneHeight;
  for (let s = 0; s <= 10; s++) {
    const t = span * s / 10;
    el('line', {x1: x(t), x2: x(t), y1: top - 4, y2: top + laneHeight * facts.modules.length, stroke: '#eee'}, svg);
    el('text', {x: x(t), y: top - 8, 'text-anchor': 'middle'}, svg, t.toFixed(1) + ' s');
  }
  facts.modules.forEach((m, i) => {
    const g = el('g', {class: 'lane', 'data-module': m.name}, svg);
    const y = laneTop(i);
    el('rect', {x: left, y: y, width: width, height: laneHeight - 4, fill: i % 2 ? '#fafafa' : '#f3f5f7'}, g);
    el('text', {x: 4, y: y + 20}, g, m.name);
    el('text', {x: 4, y: y + 36, fill: '#777'}, g, m.stopped ? 'stopped' : '');
    m.faults.forEach(f => {
      const r = el('rect', {class: 'fault', x: x(f.at_s), y: y, width: Math.max(2, x(f.at_s + f.for_s) - x(f.at_s)),
                            height: laneHeight - 4, fill: 'rgba(214,40,40,0.25)'}, g);
      el('title', {}, r, 'radio fault ' + f.radio + ' at ' + f.at_s + ' s for ' + f.for_s + ' s');
    });
    ['LED1', 'LED2'].forEach((led, k) => {
      let on = null;
      const row = y + 42 + k * 8;
      m.leds[led].concat([{t_s: span, on: false}]).forEach(c => {
        if (on !== null && c.t_s > on)
          el('rect', {class: 'led', x: x(on), y: row, width: Math.max(1, x(c.t_s) - x(on)), height: 6,
                      fill: k ? '#e9c46a' : '#52b788'}, g);
        on = c.on ? (on === null ? c.t_s : on) : null;
      });
    });
    [['serial_in', '#3a6ea5', 'in'], ['serial_out', '#7b3fa0', 'out']].forEach(([key, fill, word], k) => {
      m[key].forEach(b => {
        const r = el('rect', {class: 'serial-' + word, x: x(b.start_s), y: y + 28 + k * 6,
                              width: Math.max(2, x(b.end_s) - x(b.start_s)), height: 5, fill: fill}, g);
        el('title', {}, r, 'serial ' + word + ' at ' + b.start_s + ' s: "' + b.text + '"');
      });
    });
  });
  facts.frames.forEach(f => {
    const sender = index[f.sender];
    const end = f.end_s === null ? facts.end_s : f.end_s;
    const fates = Object.entries(f.receptions);
    const best = ['delivered', 'corrupted', 'truncated', 'RX FIFO overflow', 'collided', 'lost']
                   .find(k => fates.some(([, v]) => v === k));
    const about = f.sender + ' frame at ' + f.start_s + ' s: ' + (f.bytes || 'no bytes') + ' "' + f.text + '"\n' +
                  fates.map(([n, v]) => n + ': ' + v).join('\n');
    const r = el('rect', {class: 'frame', 'data-frame': f.id, x: x(f.start_s), y: laneTop(sender) + 4,
                          width: Math.max(2, x(end) - x(f.start_s)), height: 14, fill: fateColour(best)}, svg);
    el('title', {}, r, about);
    fates.forEach(([name, fate]) => {
      const t = el('rect', {class: 'reception', x: x(f.start_s), y: laneTop(index[name]) + 20,
                            width: Math.max(2, x(end) - x(f.start_s)), height: 6, fill: fateColour(fate),
                            opacity: fate === 'not listening' ? 0.35 : 1}, svg);
      el('title', {}, t, name + ' ' + fate + ': ' + about);
    });
  });
  const failed = facts.expectations.filter(e => !e.passed).length;
  document.getElementById('about').textContent = facts.modules.length + ' modules, ' + facts.frames.length +
      ' frames, ' + facts.end_s + ' s emulated (seed ' + facts.seed + '); expectations: ' +
      (facts.expectations.length - failed) + ' pass, ' + failed + ' fail';
  document.body.setAttribute('data-drawn', 'yes');
})();
</script>
</body></html>
)HTML";

}  // namespace

// Serialises the facts and places them inside the page's script element, which the page parses as
// JSON when it loads. dump() throws if a string is not valid UTF-8, so module names, paths and
// messages have to be.
std::string report_html(const RunFacts& facts) {
    // Inside a script element only "</" could end it early.
    std::string data = facts_json(facts).dump();
    // A "<" can occur only inside a JSON string, where "\/" is read as "/", so the parsed text is
    // unchanged: "</b>" is stored as "<\/b>". The replacement is three characters long, so the
    // search resumes just after it.
    for (size_t at = data.find("</"); at != std::string::npos; at = data.find("</", at + 3)) {
        data.replace(at, 2, "<\\/");
    }
    std::string page = kPage;
    // The marker is seven characters long and must be in the page, since replace() throws if
    // find() does not locate it. The search runs before the data goes in, so the same marker
    // inside the facts is left alone.
    page.replace(page.find("@FACTS@"), 7, data);
    return page;
}

// Replaces any file already at the path. Binary mode keeps line endings as they are on every
// platform. If the file cannot be opened, the write does nothing and the result is false.
bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing first pushes buffered text out, so a write that fails only at that point, as on a
    // full disk, still gives false.
    return static_cast<bool>(out.flush());
}

}  // namespace hc32sim::engine
