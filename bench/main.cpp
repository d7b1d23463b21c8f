// hc32bench --fw DIR: prints the benchmark table.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

#include <fmt/core.h>

#include "bench.hpp"

namespace hc32bench {
namespace {
// A function-local static is built on first use, so registrations made before main in other source
// files find the map ready whatever their order.
std::map<std::string, RowSource>& registry() {
    static std::map<std::string, RowSource> r;
    return r;
}
}  // namespace
// A name used twice keeps only the later source.
Registration::Registration(const char* name, RowSource source) { registry()[name] = source; }
}  // namespace hc32bench

int main(int argc, char** argv) {
    using namespace hc32bench;
    CLI::App app{"hc32bench: sizes of the images and speed of the emulated module"};
    std::string fw;
    app.add_option("--fw", fw, "firmware build directory")->required();
    CLI11_PARSE(app, argc, argv);
    if (!std::filesystem::is_directory(fw)) {
        std::fprintf(stderr, "hc32bench: %s: not a directory\n", fw.c_str());
        return 2;
    }
    Context ctx{fw};
    std::vector<Row> rows;
    int failures = 0;
    for (const auto& [name, source] : registry()) {
        try {
            // Rows are added only after the source returns, so a group that throws leaves just its
            // (failed) row and the groups after it still run.
            auto r = source(ctx);
            rows.insert(rows.end(), r.begin(), r.end());
        } catch (const std::exception& e) {
            rows.push_back({name, "(failed)", "-", "", e.what()});
            ++failures;
        }
    }
    Row header{"section", "item", "value", "unit", "note"};
    // Starting from the header keeps each column at least as wide as its title; the note comes
    // last and needs no width.
    size_t w[4] = {header.section.size(), header.item.size(), header.value.size(), header.unit.size()};
    for (const Row& r : rows) {
        w[0] = std::max(w[0], r.section.size());
        w[1] = std::max(w[1], r.item.size());
        w[2] = std::max(w[2], r.value.size());
        w[3] = std::max(w[3], r.unit.size());
    }
    auto line = [&](const Row& r) {
        // Each nested {} takes its width from the argument after the text, so the two must stay
        // paired.
        std::string s = fmt::format("{:<{}}  {:<{}}  {:>{}}  {:<{}}  {}", r.section, w[0], r.item, w[1], r.value, w[2],
                                    r.unit, w[3], r.note);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        std::puts(s.c_str());
    };
    line(header);
    line({std::string(w[0], '-'), std::string(w[1], '-'), std::string(w[2], '-'), std::string(w[3], '-'), "----"});
    for (const Row& r : rows) line(r);
    // The table is printed even when a group failed; only the exit status tells.
    return failures ? 1 : 0;
}
